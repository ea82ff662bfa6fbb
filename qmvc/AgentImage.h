#pragma once

#include <string>

class CGatewayRequest;

// The picture of an agent: the gateway finds its address and answers with a redirect to it.
namespace qmvc {

// The built-in picture in the gateway's folder.
inline constexpr const char* kDefaultAgentImage = "imgs/agentclient.jpg";

// The user's own picture (Users.VisitorClientImgURL), else the site's "DefaultAgentImgURL", else
// the built-in one. An empty user has no address ("").
std::string ResolveAgentImage(const std::string& user, const char* site);

// "AI" (gid, SID, QMSUID): the picture of the first agent of the visitor's chat.
void HandleAgentImage(CGatewayRequest& request);
// "AIE" (gid, SID): the picture of the agent who invited the visitor.
void HandleEngagedAgentImage(CGatewayRequest& request);
// "AIU" (gid, id user@site): the picture of that agent, for the console.
void HandleUserImage(CGatewayRequest& request);

}  // namespace qmvc
