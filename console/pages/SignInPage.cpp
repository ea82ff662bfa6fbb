/*
 * Builds the sign-in page's text from the settings and splits a typed user name into user and
 * site. BuildSignInPage escapes the values first and then has FillPlaceholders put them into
 * resource 255; the check boxes get the bare word "checked" or nothing. Filled values are never
 * scanned again, which keeps their own "%" signs literal.
 */
#include "console/pages/SignInPage.h"

#include <map>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/pages/HtmlResources.h"

namespace console::pages {

namespace {

// Replaces every "%NAME%" of the map in one pass over the text; other "%" stay.
std::string FillPlaceholders(const std::string& text,
                             const std::map<std::string, std::string>& values) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t start = text.find('%', pos);
        if (start == std::string::npos) {
            break;
        }
        const size_t end = text.find('%', start + 1);
        if (end == std::string::npos) {
            break;
        }
        auto value = values.find(text.substr(start + 1, end - start - 1));
        if (value == values.end()) {
            // Only the first "%" is passed over, since the second may open a real placeholder. In
            // "100% %UID%" the name between the first two signs is a space, so "100%" is copied
            // and the search then finds "%UID%".
            out.append(text, pos, start + 1 - pos);
            pos = start + 1;
            continue;
        }
        out.append(text, pos, start - pos);
        out += value->second;
        pos = end + 1;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace

std::string BuildSignInPage(CSettings& settings) {
    const std::string version = qm::UrlEncode(console::GetProgramFileVersion());
    const std::string base = settings.GetGatewayBaseUrl();
    const std::map<std::string, std::string> values = {
        {"GID", qm::HtmlEscape(settings.GetSwitchboard())},
        {"PWD", qm::HtmlEscape(settings.GetPwd())},
        {"UID", qm::HtmlEscape(settings.GetAgentID())},
        {"REGISTER", qm::HtmlEscape(base + "?t=rd&rq=reg&v=" + version)},
        {"LOST_PWD", qm::HtmlEscape(base + "?t=rd&rq=pwd&v=" + version)},
        {"REMEMBER_PWD", settings.GetSavePwd() != 0 ? "checked" : ""},
        {"AUTO_LOGIN", settings.GetAutoLogin() != 0 ? "checked" : ""},
    };
    return FillPlaceholders(LoadHtmlResource(255), values);
}

AgentName SplitAgentName(const std::string& typed, const std::string& storedSite) {
    const size_t at = typed.find('@');
    if (at == std::string::npos) {
        return {typed, storedSite};
    }
    // Later "@" signs stay in the site: "ann@a@b" gives "ann" and "a@b". "ann@" gives an empty
    // site, not the stored one.
    return {typed.substr(0, at), typed.substr(at + 1)};
}

}  // namespace console::pages
