// The gateway's code as a second extension for the end-to-end tests: besides every action of
// qmvc.so it answers a few probe actions that show the building blocks which later handlers use
// (result images, the session cookie, the agents-online query, the gateway's addresses, the
// redirect, the whole POST body, site data, blocked addresses and missed-chat events), so that
// they can be checked through the real host, the real server and a real database.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/isapi/Extension.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayPipe.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/GatewaySite.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void SendText(CGatewayRequest& request, const std::string& headers, const std::string& text) {
    request.SendHeaders(std::string(qmvc::kTextType) + headers + qmvc::kEndOfHeaders);
    request.Write(text);
}

// True when the action was a probe.
bool Probe(CGatewayRequest& request, const std::string& action) {
    const char* gid = request.GetParam("GID");
    if (action == "PROBEGIF") {
        request.SendResultGif(std::atoi(request.GetParamString("CODE").c_str()));
    } else if (action == "PROBESID" && gid != nullptr) {
        std::string sid = request.GetSessionCookie(gid);
        std::string cookie;
        if (sid.empty()) {
            sid = qmvc::NewSessionId();
            cookie = qmvc::MakeSetCookieHeader(qmvc::kSessionCookiePrefix + std::string(gid), sid,
                                               qmvc::CookieExpiryText(time(nullptr)));
        }
        SendText(request, cookie, sid);
    } else if (action == "PROBEONLINE" && gid != nullptr) {
        const bool online =
            qmvc::AgentsOnline(qm::FromUtf8(request.GetParamString("QMVDEPT")), gid);
        SendText(request, "", online ? "online" : "offline");
    } else if (action == "PROBEURLS") {
        SendText(request, "",
                 qmvc::GetSiteRoot(request) + "\n" + qmvc::GetScriptUrl(request) + "\n" +
                     qmvc::GetGatewayFolderUrl(request) + "\n");
    } else if (action == "PROBEREDIRECT") {
        request.Redirect(request.GetParam("TO"));
    } else if (action == "PROBEBODY") {
        SendText(request, "",
                 std::to_string(request.GetBody().size()) + " " + request.GetParamString("END"));
    } else if (action == "PROBESITE" && gid != nullptr) {
        qm::SiteSettings settings;
        qmvc::LoadGatewaySiteData(gid, settings, qmvc::kSiteSettingsType);
        CSqlServerDL db(qmvc::GetGatewayConnectionString());
        const std::string address = request.GetVariable("REMOTE_ADDR");
        const bool blocked = qmvc::IsGatewayAddressBlocked(&db, gid, address);
        if (blocked) {
            qmvc::WriteMissedChatEvent(gid, address.c_str(), &db);
        }
        SendText(request, "",
                 "OnlineImgURL=" + qmvc::GetSiteSetting(settings, u"OnlineImgURL") +
                     " blocked=" + (blocked ? "1" : "0"));
    } else {
        return false;
    }
    return true;
}

}  // namespace

PROBE_EXPORT bool AttachExtension() {
    qmvc::AttachGateway();
    return true;
}

PROBE_EXPORT bool GetExtensionVersion(platform::isapi::ExtensionVersion* version) {
    version->version = platform::isapi::kInterfaceVersion;
    std::strcpy(version->description, "gateway probe");
    return true;
}

PROBE_EXPORT uint32_t HttpExtensionProc(platform::isapi::ExtensionRequest* ecb) {
    CGatewayRequest request(ecb);
    std::string method;
    if (request.ReadParameters(method)) {
        const char* t = request.GetParam("T");
        if (t == nullptr || !Probe(request, qm::ToUpper(t))) {
            request.Dispatch();
        }
    }
    return platform::isapi::kRequestSuccess;
}

PROBE_EXPORT bool TerminateExtension(uint32_t) {
    return true;
}
