/*
 * Builds the picture address from two encoded parts of the agent id, or gives none when a part is
 * missing.
 */
#include "console/chat/PictureAddress.h"

#include "common/Encoding.h"
#include "common/StringUtil.h"

namespace chat {

std::optional<std::string> AgentPictureAddress(const std::string& gatewayBase,
                                               const std::string& agentId) {
    if (agentId.empty()) {
        return std::nullopt;
    }
    std::string site;
    qm::GetLoginSite(agentId, site);
    const std::string gid = qm::UrlEncode(site);
    const std::string id = qm::UrlEncode(agentId);
    if (site.empty() || gid.empty() || id.empty()) {
        return std::nullopt;
    }
    // The base is used as it stands, so it must not carry a query already.
    return gatewayBase + "?t=aiu&gid=" + gid + "&id=" + id;
}

}  // namespace chat
