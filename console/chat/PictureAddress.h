#pragma once

#include <optional>
#include <string>

namespace chat {

// The gateway's address of an agent's picture (its "aiu" action): the base, then "?t=aiu&gid="
// and the agent's site (the part after "@", upper-cased) and "&id=" and the agent id, both
// URL-encoded. None for an empty id or one without a site.
std::optional<std::string> AgentPictureAddress(const std::string& gatewayBase,
                                               const std::string& agentId);

}  // namespace chat
