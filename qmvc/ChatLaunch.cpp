/*
 * Decides what a visitor who opens the chat gets to see and builds that page from a template.
 * HandleChatLaunch goes through the outcomes in a fixed order: offline answer, pre-chat survey,
 * chat window; each of the first two ends the request. The site's settings are loaded once per
 * request and steer both these choices and the look of the page. A page is filled in two passes,
 * first with the request's own values and then with the layout table. A new session id has to
 * travel both in the page or survey address and in the cookie line, so that the browser's next
 * request finds the same one.
 */
#include "qmvc/ChatLaunch.h"

#include <ctime>
#include <memory>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayPipe.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/GatewaySite.h"
#include "qmvc/Monitoring.h"
#include "qmvc/PageTemplates.h"
#include "qmvc/PageText.h"

namespace {

// A setting that is present but empty counts as absent: TX_X stored as "" still gives the table's
// "24". Callers can therefore not use an empty value to switch a default off.
std::string SettingOr(const qm::SiteSettings& settings, const std::u16string& key,
                      const std::u16string& fallback) {
    auto it = settings.find(key);
    return qm::ToUtf8(it != settings.end() && !it->second.empty() ? it->second : fallback);
}

// Absent and empty both come back as "", so a comparison with "1" or "URL" is simply false when
// the site has not set the option.
std::string Setting(const qm::SiteSettings& settings, const std::u16string& key) {
    return SettingOr(settings, key, std::u16string());
}

}  // namespace

// The two modes read different settings for the transcript's size and the background, but fill the
// same placeholders, so both templates can share their markup. %TX_HEIGHT% comes from TX_HEIGHT
// with 218 in the chat window, and from TX_HEIGHT_NON_CHAT with 294 in the survey frame. Positions
// and sizes are bare numbers, because the templates add "px" where a style needs it.
std::vector<LayoutEntry> BuildLayoutTable(LayoutMode mode) {
    const bool chat = mode == LayoutMode::Chat;
    return {
        {u"Chat ended", u"The chat has ended", "%CHATENDED%"},
        {u"FrameCSSLink", u"chat.css", "%CSS_TAG%"},
        {u"MAIN_FRM_X", u"0", "%MAIN_FRM_X%"},
        {u"MAIN_FRM_Y", u"0", "%MAIN_FRM_Y%"},
        {u"BANNER_X", u"356", "%BANNER_X%"},
        {u"BANNER_Y", u"178", "%BANNER_Y%"},
        {chat ? u"TX_HEIGHT" : u"TX_HEIGHT_NON_CHAT", chat ? u"218" : u"294", "%TX_HEIGHT%"},
        {chat ? u"TX_WIDTH" : u"TX_WIDTH_NON_CHAT", u"308", "%TX_WIDTH%"},
        {chat ? u"BackgroundImgURL" : u"SurveyBackgroundImgURL",
         chat ? u"rounded/rnd_bk.gif" : u"rounded/rnd_bk_svy.gif", "%BACKGROUND_IMG%"},
        {u"AGENT_X", u"367", "%AGENT_X%"},
        {u"AGENT_Y", u"77", "%AGENT_Y%"},
        {u"SEND_X", u"32", "%SEND_X%"},
        {u"SEND_Y", u"378", "%SEND_Y%"},
        {u"CLOSE_X", u"241", "%CLOSE_X%"},
        {u"CLOSE_Y", u"379", "%CLOSE_Y%"},
        {u"PRINT_X", u"136", "%PRINT_X%"},
        {u"PRINT_Y", u"379", "%PRINT_Y%"},
        {u"PRINT_VISIBLE", u"visible", "%PRINT_VISIBLE%"},
        {u"TX_X", u"24", "%TX_X%"},
        {u"TX_Y", u"63", "%TX_Y%"},
        {u"TYPING_X", u"24", "%TYPING_X%"},
        {u"TYPING_Y", u"293", "%TYPING_Y%"},
        {u"INPUT_X", u"24", "%INPUT_X%"},
        {u"INPUT_Y", u"318", "%INPUT_Y%"},
        {u"INPUT_HEIGHT", u"40", "%INPUT_HEIGHT%"},
        {u"INPUT_WIDTH", u"310", "%INPUT_WIDTH%"},
        {u"BannerImgURL", u"rounded/banner.gif", "%BANNER_IMG%"},
        {u"PreChatAgentImgURL", u"imgs/prechat.gif", "%PRE_CHAT_IMG%"},
        {u"SubmitImgURL", u"rounded/rnd_send.gif", "%SUBMIT_IMG%"},
        {u"CloseImgURL", u"rounded/rnd_close.gif", "%CLOSE_IMG%"},
        {u"PrintImgURL", u"rounded/rnd_print.gif", "%PRINT_IMG%"},
    };
}

// Collects all rows first and fills the page in one call. Rows whose placeholder the template
// lacks, such as the input field's in the survey frame, have nothing to replace.
void ApplyLayoutTable(std::string& page, LayoutMode mode, const qm::SiteSettings& settings) {
    qmvc::TemplateValues values;
    for (const LayoutEntry& entry : BuildLayoutTable(mode)) {
        // The values land in attributes and styles, so a quote in a setting must not end the
        // attribute it stands in.
        values.emplace_back(entry.Placeholder,
                            qmvc::HtmlEscape(SettingOr(settings, entry.Key, entry.Default)));
    }
    qmvc::FillTemplate(page, values);
}

// Serves both surveys; they differ only in the address and in whether a cookie line goes along.
void SendSurveyFrame(CGatewayRequest& request, const std::string& address,
                     const qm::SiteSettings& settings, const std::string& cookieLine) {
    const char* gid = request.GetParam("GID");
    if (gid == nullptr) {
        return;
    }
    std::string page = qmvc::kSurveyFrameTemplate;
    // The address is escaped because it becomes the frame's src attribute: "?t=oflsvy&gid=g1" is
    // written with "&amp;" and the browser turns it back.
    qmvc::FillTemplate(page, {{"%GID%", qmvc::HtmlEscape(gid)},
                              {"%SERVER%", qmvc::HtmlEscape(qmvc::GetScriptUrl(request))},
                              {"%URL%", qmvc::HtmlEscape(address)}});
    ApplyLayoutTable(page, LayoutMode::Survey, settings);
    // cookieLine brings its own line end and has to stand before kEndOfHeaders; after that it
    // would be part of the page.
    request.SendHeaders(std::string(qmvc::kHtmlType) + qmvc::kPrivacyPolicy + qmvc::kNoCache +
                        cookieLine + qmvc::kPageExpiry + qmvc::kEndOfHeaders);
    request.Write(page);
}

// Each answer other than the chat window returns early, so the code below a branch can rely on its
// case being settled: past the offline check the visitor is not blocked and an agent is online,
// and past the survey check no survey is due.
void HandleChatLaunch(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    if (gid == nullptr) {
        return;
    }
    const std::string site = gid;
    const std::string department = request.GetParamString("QMVDEPT");
    // Starts with "&" so that it can be appended to any address that already has a query: "Sales"
    // gives "&qmvDEPT=Sales". Without a department it is empty and leaves the address as it was.
    const std::string departmentArgument =
        department.empty() ? std::string() : "&qmvDEPT=" + qm::UrlEncode(department);
    qm::SiteSettings settings;
    qmvc::LoadGatewaySiteData(gid, settings, qmvc::kSiteSettingsType);
    CSqlServerDL db(qmvc::GetGatewayConnectionString());
    const std::string scriptUrl = qmvc::GetScriptUrl(request);

    const std::string address = request.GetVariable("REMOTE_ADDR");
    const bool blocked = !address.empty() && qmvc::IsGatewayAddressBlocked(&db, gid, address);
    // For a blocked visitor the agents are not asked about at all. Both cases take the same path,
    // so a blocked visitor gets the same answer as one who comes when nobody is online.
    if (blocked || !qmvc::AgentsOnline(qm::FromUtf8(department), gid)) {
        // Recorded before the answer is chosen, so redirect and survey both count as a missed
        // chat. An unknown address is passed as null, not as an empty string.
        qmvc::WriteMissedChatEvent(gid, address.empty() ? nullptr : address.c_str(), &db);
        const std::string offlineUrl = Setting(settings, u"OfflineWebURL");
        // The redirect needs both settings; a site that chose "URL" without giving an address
        // falls back to the offline survey.
        if (Setting(settings, u"OfflineBehavior") == "URL" && !offlineUrl.empty()) {
            request.Redirect(offlineUrl);
        } else {
            SendSurveyFrame(request, scriptUrl + "?t=oflsvy&gid=" + site + departmentArgument,
                            settings);
        }
        return;
    }

    // Only the presence of G matters, not its value.
    const bool hasG = request.HasParam("G");
    // Empty when the browser sent no usable session cookie. Only then is an id made and cookieLine
    // filled; a browser that already has one gets no Set-Cookie line, so its cookie's expiry is
    // not moved.
    std::string sessionId = qmvc::SessionIdFromCookie(request, site);
    std::string cookieLine;
    if (sessionId.empty()) {
        sessionId = qmvc::NewSessionId();
        // The line carries no path: the cookie belongs to the gateway's folder.
        cookieLine = "Set-Cookie: " + std::string(qmvc::kSessionCookiePrefix) + site + "=" +
                     sessionId + "; " + "Expires=" + qmvc::CookieExpiryText(time(nullptr)) + "\r\n";
    }

    // Becomes true only inside the pre-chat branch below. With G present or the pre-chat survey
    // off, the chat server is not asked and the analytics name is the ordinary one.
    bool engaged = false;
    if (!hasG && Setting(settings, u"PrechatEnabled") == "1") {
        std::string reply;
        qmvc::PipeTransact("ENG 2 " + sessionId, reply);
        // The comparison includes the line end, so a bare "1" would not match. A match skips the
        // survey; otherwise the survey is shown unless the request carries SVY, whatever its
        // value.
        if (reply == "1\r\n") {
            engaged = true;
        } else if (request.GetParam("SVY") == nullptr) {
            // The survey's answers go to this id, so the browser keeps it from now on.
            SendSurveyFrame(
                request,
                scriptUrl + "?t=pcsvy&gid=" + site + "&sid=" + sessionId + departmentArgument,
                settings, cookieLine);
            // The window is not built yet: with the survey frame sent, a second set of headers
            // must not follow.
            return;
        }
    }

    std::string displayName;
    qmvc::PipeTransact("VNAME 2 " + sessionId, displayName);
    // When the chat server knows no name, the site's "Visitor Name" setting is used, and "Visitor"
    // when that is missing or empty too.
    if (displayName.empty()) {
        displayName = SettingOr(settings, u"Visitor Name", u"Visitor");
    }
    // Takes off whitespace around the name, such as a line end from the reply, before it goes into
    // the page's data-displayname attribute.
    qm::Trim(displayName);

    std::string analytics =
        qmvc::AnalyticsSnippet(settings, qmvc::IsHttps(request), engaged, department);
    if (analytics.empty()) {
        analytics = " ";
    }
    // Each value is encoded for its place: PAGE for a query string, the names and ids for
    // attributes, while the analytics snippet is markup and goes in as it is. SUID is new for
    // every launch, so two windows of one browser share the session id but can be told apart by
    // their window id.
    std::string page = qmvc::kChatWindowTemplate;
    // Identifiers are IsSafeIdentifier texts, safe as they stand in addresses and attributes.
    qmvc::FillTemplate(page, {
                                 {"%GID%", qmvc::HtmlEscape(site)},
                                 {"%SERVER%", qmvc::HtmlEscape(scriptUrl)},
                                 {"%PAGE%", qm::UrlEncode(request.GetParamString("PAGE"))},
                                 {"%DEPARTMENT%", qmvc::HtmlEscape(departmentArgument)},
                                 {"%CUSTOM_VARS%", ""},
                                 {"%DISPLAYNAME%", qmvc::HtmlEscape(displayName)},
                                 {"%SUID%", qmvc::NewSessionId()},
                                 {"%SID%", qmvc::HtmlEscape(sessionId)},
                                 {"%GOOGLE_ANALYTICS%", analytics},
                             });
    // Fills the placeholders that the first pass left, using the chat window's own size and
    // background settings.
    ApplyLayoutTable(page, LayoutMode::Chat, settings);

    const std::string headers = std::string(qmvc::kHtmlType) + qmvc::kPrivacyPolicy +
                                qmvc::kNoCache + cookieLine + qmvc::kPageExpiry +
                                qmvc::kEndOfHeaders;
    request.SendHeaders(headers);
    request.Write(page);
}

namespace qmvc {

// Builds one of two script forms, chosen by the site's "newver" setting. Both report the same page
// name and key; they differ in where the choice between the plain and the secure script address is
// made.
std::string AnalyticsSnippet(const qm::SiteSettings& settings, bool https, bool engaged,
                             const std::string& department) {
    const std::string key = Setting(settings, u"googleanalyticskey");
    // Both are needed: a key alone does not switch the snippet on, and neither does the switch
    // without a key.
    if (key.empty() || Setting(settings, u"googleanalyticsenabled") != "1") {
        return std::string();
    }
    // The name tells invited visitors from others and keeps departments apart: an engaged visitor
    // for "Sales" is counted under "/Quillmere Chat Invite/Sales".
    std::string pageName = engaged ? "/Quillmere Chat Invite" : "/Quillmere Chat";
    if (!department.empty()) {
        pageName += "/" + department;
    }
    // Every value lands in a script string; the escaping writes "'" as "\'".
    pageName = JsStringEscape(pageName);
    const std::string jsKey = JsStringEscape(key);
    // This form ignores the https argument: both addresses go into the script and the browser
    // picks one by its own protocol. The tag it writes is percent-encoded, because a literal
    // closing script tag inside the string would end the surrounding script early.
    if (Setting(settings, u"googleanalyticsnewver") == "1") {
        return "<script type=\"text/javascript\">\r\n"
               "var qmGaHost = ((\"https:\" == document.location.protocol) ? \"" +
               JsStringEscape(GetConfigValue(kAnalyticsNewSecureScriptUrlKey)) + "\" : \"" +
               JsStringEscape(GetConfigValue(kAnalyticsNewScriptUrlKey)) +
               "\"); document.write(unescape(\"%3Cscript src='\" + qmGaHost + \"' "
               "type='text/javascript'%3E%3C/script%3E\"));\r\n"
               "</script>\r\n"
               "<script type=\"text/javascript\">\r\n"
               "var pageTracker = _gat._getTracker(\"" +
               jsKey +
               "\");\r\n"
               "pageTracker._setDomainName(\"none\");\r\n"
               "pageTracker._setAllowLinker(true); \r\n"
               "pageTracker._initData();\r\n"
               "pageTracker._trackPageview('" +
               pageName +
               "');\r\n"
               "</script>\r\n";
    }
    // The older form loads its script with a plain tag, so the server has to pick the address
    // itself from https.
    const std::string source =
        GetConfigValue(https ? kAnalyticsSecureScriptUrlKey : kAnalyticsScriptUrlKey);
    // The address stands in an attribute here and is escaped for HTML, unlike the key and page
    // name, which stand in script strings.
    return "<script src=\"" + HtmlEscape(source) +
           "\" type=\"text/javascript\">\r\n"
           "</script>"
           "<script type=\"text/javascript\">\r\n"
           "_uacct=\"" +
           jsKey +
           "\"\r\n"
           "_udn=\"none\";\r\n"
           "_ulink=1;\r\n"
           "urchinTracker('" +
           pageName +
           "');\r\n"
           "</script>";
}

}  // namespace qmvc
