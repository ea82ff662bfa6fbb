#pragma once

#include <string>

// Session keys the server handed to an agent: an agent may open or join a session connection only
// with a key it was given. A visitor chat's key is given with the chat: to every agent the chat
// request rings (or its invitation's answer reaches), to an agent the visitor's information is
// sent to (how an agent learns of a chat to answer, supervise or join later), and to the agent
// another agent transfers the chat to. Agent ids compare case-insensitively; each agent keeps only
// its newest few thousand keys.
namespace switchboard {

void GrantSessionKey(const std::string& agentId, const std::string& key);
// The key to every agent connection of the site that this server holds: the ones its messages
// to the site reach.
void GrantSessionKeyToSite(const std::string& site, const std::string& key);
bool IsSessionKeyGranted(const std::string& agentId, const std::string& key);
// Forgets every key of the agent (its sign-in connection ended).
void RevokeAgentGrants(const std::string& agentId);

}  // namespace switchboard
