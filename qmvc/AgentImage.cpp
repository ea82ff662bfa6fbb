/*
 * Answers requests for an agent's picture with a redirect to its address, not with image data. Two
 * handlers first ask the server over the pipe which agent is meant; the third takes the agent id
 * from the request. The id is then cut down to its user, whose own address is looked up before the
 * site's default, and an empty result is replaced by the built-in picture. A request that lacks a
 * parameter is left without a redirect.
 */
#include "qmvc/AgentImage.h"

#include "common/SiteSettings.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayPipe.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewaySite.h"

namespace qmvc {

namespace {

const std::u16string kSelectUserImage =
    u"SELECT u.VisitorClientImgURL FROM Users u JOIN Sites s ON u.SiteID = s.ID "
    u"WHERE s.Name = ? AND u.UserName = ?";

// The server's answer without its line end; "[QM_NULL]" means none.
std::string ServerAnswer(const std::string& request) {
    std::string reply;
    PipeTransact(request, reply);
    qm::Trim(reply);
    return reply == "[QM_NULL]" ? std::string() : reply;
}

std::string UserOf(const std::string& agentId) {
    std::string user;
    qm::GetLoginUser(agentId, user);
    return user;
}

// The agent's picture; an agent id without "@" (no user) gets the built-in one, since an empty
// redirect would be no answer at all.
void RedirectToAgentImage(CGatewayRequest& request, const std::string& agentId, const char* site) {
    const std::string address = ResolveAgentImage(UserOf(agentId), site);
    request.Redirect(address.empty() ? kDefaultAgentImage : address);
}

}  // namespace

std::string ResolveAgentImage(const std::string& user, const char* site) {
    if (user.empty() || site == nullptr) {
        return std::string();
    }
    CSqlServerDL db(GetGatewayConnectionString());
    std::u16string address;
    // The placeholders are filled in order, site before user. A user whose stored address is empty
    // counts as having none and falls through to the site's setting.
    if (db.QueryValue(kSelectUserImage, {qm::FromUtf8(site), qm::FromUtf8(user)}, address) &&
        !address.empty()) {
        return qm::ToUtf8(address);
    }
    qm::SiteSettings settings;
    LoadGatewaySiteData(site, settings, kSiteSettingsType);
    return GetSiteSetting(settings, u"DefaultAgentImgURL");
}

void HandleAgentImage(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* sid = request.GetParam("SID");
    const char* suid = request.GetParam("QMSUID");
    if (gid == nullptr || sid == nullptr || suid == nullptr) {
        return;
    }
    const std::string agents = ServerAnswer(std::string("AOC 2 ") + sid + " GID=" + gid +
                                            "&QMSUID=" + suid + "&SID=" + sid);
    if (agents.empty()) {
        request.Redirect(kDefaultAgentImage);
        return;
    }
    // The answer may list several agents separated by commas: "a@x,b@x" gives "a@x". Without a
    // comma find returns npos and substr keeps the whole answer.
    RedirectToAgentImage(request, agents.substr(0, agents.find(',')), gid);
}

void HandleEngagedAgentImage(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* sid = request.GetParam("SID");
    if (gid == nullptr || sid == nullptr) {
        return;
    }
    // Here gid comes before sid, while the request in HandleAgentImage leads with sid.
    const std::string agent = ServerAnswer(std::string("AENG 2 ") + gid + " " + sid);
    if (agent.empty()) {
        request.Redirect(kDefaultAgentImage);
        return;
    }
    RedirectToAgentImage(request, agent, gid);
}

void HandleUserImage(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* id = request.GetParam("ID");
    if (gid == nullptr || id == nullptr) {
        return;
    }
    // The caller names the agent, so no pipe request is needed; an id without a user still ends at
    // the built-in picture.
    RedirectToAgentImage(request, id, gid);
}

}  // namespace qmvc
