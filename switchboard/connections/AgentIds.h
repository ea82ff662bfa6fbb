#pragma once

#include <string>

namespace switchboard {

// The upper-cased user and site parts of an agent id "user@site"; empty without an at sign.
std::string AgentUser(const std::string& agentId);
std::string AgentSite(const std::string& agentId);

// Agent ids compare without case.
bool SameAgentId(const std::string& a, const std::string& b);

}  // namespace switchboard
