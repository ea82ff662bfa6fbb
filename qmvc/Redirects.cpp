#include "qmvc/Redirects.h"

#include <string>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/GatewaySite.h"
#include "qmvc/LogoImage.h"
#include "qmvc/PageText.h"

namespace qmvc {

namespace {

constexpr const char* kNotFoundPage =
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>"
    "<body>File not found</body></html>";

const RedirectTarget* FindRedirect(const std::string& key) {
    for (size_t i = 0; i < kRedirectTargetCount; ++i) {
        if (key == kRedirectTargets[i].Request) {
            return &kRedirectTargets[i];
        }
    }
    return nullptr;
}

// "?gid=" and the site, encoded, when a site was given.
std::string SiteQuery(const char* gid) {
    return gid != nullptr ? "?gid=" + qm::UrlEncode(gid) : std::string();
}

// An optional sign, digits, then optionally a point and more digits.
bool IsDecimal(const char* text) {
    const char* c = text;
    if (*c == '+' || *c == '-') {
        ++c;
    }
    auto digits = [&c] {
        const char* start = c;
        while (*c >= '0' && *c <= '9') {
            ++c;
        }
        return c > start;
    };
    if (!digits()) {
        return false;
    }
    if (*c == '.') {
        ++c;
        if (!digits()) {
            return false;
        }
    }
    return *c == '\0';
}

}  // namespace

void HandleRedirect(CGatewayRequest& request) {
    const char* rq = request.GetParam("RQ");
    if (rq == nullptr) {
        return;
    }
    const char* gid = request.GetParam("GID");
    const std::string key = qm::ToLower(rq);
    if (key == "kb") {
        // From the configuration alone: the Host header is the client's to choose, so an
        // address built from it would send the browser wherever the request said. The path
        // stays on the host the browser asked, as the other keys' defaults do.
        const std::string configured = GetConfigValue(kKnowledgeBaseUrlKey);
        request.Redirect(!configured.empty()
                             ? configured
                             : GetConfigValue(kKnowledgeBasePathKey) + SiteQuery(gid));
        return;
    }
    const RedirectTarget* target = FindRedirect(key);
    const std::string address = target != nullptr ? GetConfigValue(target->Setting) : "";
    if (address.empty()) {
        request.SendHtmlHeaders();
        request.Write(kNotFoundPage);
        return;
    }
    const bool withSite = key == "gs" || key == "esgnup";
    request.Redirect(withSite ? address + SiteQuery(gid) : address);
}

void HandleMapPage(CGatewayRequest& request) {
    const char* lat = request.GetParam("LAT");
    const char* lon = request.GetParam("LONG");
    if (lat == nullptr || lon == nullptr || !IsDecimal(lat) || !IsDecimal(lon)) {
        return;
    }
    // The console shows this page without a base address: the script's address is absolute.
    const std::string script =
        HtmlEscape(AbsoluteGatewayAddress(request, GetConfigValue(kMapScriptUrlKey)));
    request.SendHtmlHeaders();
    request.Write(std::string("<html>") + "<head>" + "    <title></title>" +
                  "    <meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">" +
                  "    <script type=\"text/javascript\" src=\"" + script + "\"></script>" +
                  "    <script>" + "    var map = null;            " + "    function GetMap()" +
                  "    {" + "        map = new VEMap('myMap');" +
                  "        map.LoadMap(new VELatLong(" + lat + ", " + lon + "), 10 ,'h' , false);" +
                  "    }   " + "    </script>" + "</head>" + "<body onload=\"GetMap();\">" +
                  "    <div id='myMap' style=\"position: relative; width: 100%; height: 100%;\">" +
                  "    </div>" + "</body>" + "</html>");
}

void HandleLogo(CGatewayRequest& request) {
    const std::string headers = std::string(kImageType) +
                                "Content-Length: " + std::to_string(LogoImageSize()) + "\r\n" +
                                kPoweredBy + kEndOfHeaders;
    if (request.SendResponseHeader(kStatusOk, headers, true)) {
        request.WriteBinary(LogoImageSize(), LogoImage());
    }
}

}  // namespace qmvc
