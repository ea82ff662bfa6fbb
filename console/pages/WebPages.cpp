#include "console/pages/WebPages.h"

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"

namespace console::pages {

std::optional<WebPage> WebPageForCommand(unsigned commandId, CSettings& settings,
                                         const std::string& siteId) {
    const std::string base = settings.GetGatewayBaseUrl();
    const std::string versionAndSite =
        "&v=" + qm::UrlEncode(console::GetProgramFileVersion()) + "&gid=" + siteId;
    // Sign up (32799) is the application's own (CQuillmereApp::OpenSignUpPage).
    switch (commandId) {
        case 32797:
            return WebPage{base + "?t=rd&rq=home"};
        case 32798:
            // The account cookie would carry the password into a store the default browser
            // reads; there is none on this desktop, and the password goes into no file.
            return WebPage{base + "?t=rd&rq=account"};
        case 32800:
            return WebPage{base + "?t=rd&rq=support"};
        case 32801:
            return WebPage{base + "?t=rd&rq=faq"};
        case 32897:
            return WebPage{base + "?t=rd&rq=gs" + versionAndSite, PageWindow::kHtmlDialog,
                           PictureId::kHeaderGettingStarted};
        default:
            return std::nullopt;
    }
}

std::string GetKnowledgeBaseUrl(CQuillmereApp& app, CSettings& settings) {
    const std::string site = settings.GetSiteID();
    if (app.GetKbUrl().empty()) {
        return settings.GetGatewayBaseUrl() + "?t=rd&rq=kb&gid=" + site;
    }
    std::string url = app.GetKbUrl();
    qm::ReplaceAll("%GID%", url, site);
    return url;
}

}  // namespace console::pages
