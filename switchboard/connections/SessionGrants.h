#pragma once

#include <string>

// Session keys the server handed to an agent: an agent may join a session connection only with a
// key it was given. Agent ids compare case-insensitively.
namespace switchboard {

void GrantSessionKey(const std::string& agentId, const std::string& key);
bool IsSessionKeyGranted(const std::string& agentId, const std::string& key);
// Forgets every key of the agent (its sign-in connection ended).
void RevokeAgentGrants(const std::string& agentId);

}  // namespace switchboard
