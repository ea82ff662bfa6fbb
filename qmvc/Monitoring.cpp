/*
 * Serves the chat button, the monitoring script and the requests that follow from them. The tag
 * page links the button picture and the script; HandleMonitorScript settles the visitor's session
 * id and puts it into the script, which sends it back with each report. HandleTracking passes a
 * report through the pipe and turns the reply into a numbered GIF, and HandleInvitationText
 * delivers an agent's words as a call to the script's QMUpdateMsg. The handlers share no state of
 * their own: what links one request to the next is the site id, the session id and the cookies.
 */
#include "qmvc/Monitoring.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/Encoding.h"
#include "common/PipeArguments.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayPipe.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/GatewaySite.h"
#include "qmvc/PageTemplates.h"
#include "qmvc/PageText.h"

namespace {

// Must stay upper-case, because IsConsoleRequest searches an upper-cased user agent for it. It is
// also the name of the environment variable looked up there.
constexpr const char* kConsoleWord = "QUILLMERE";
constexpr const char* kDefaultInvitation = "Hello, how can I help you";
// This and kAuthorEnd must match the console's markup to the letter, since HandleInvitationText
// finds the author's name and the message by plain text comparison.
constexpr const char* kAgentPrefix = "<font class='Agent'>";
constexpr const char* kAuthorEnd = "</font><font class='AgentMsg'>";
// "</font><BR>", which ends every invitation the console writes.
constexpr size_t kMessageEndLength = 11;

// Values of the visitor's own parameters that would pass for the server's view of the request.
constexpr const char* kServerOwnedParams[] = {"REMOTE_ADDR", "REMOTE_HOST", qm::kPriorChatArgument};

// The host (and port) of an http or https address, lower-cased; "" for any other address and for
// one whose host part holds a user name or a backslash.
std::string WebHost(const std::string& address) {
    // Lower-casing the whole address makes both the scheme test and the later host comparison
    // ignore case.
    const std::string lower = qm::ToLower(address);
    size_t start;
    if (lower.rfind("http://", 0) == 0) {
        start = 7;
    } else if (lower.rfind("https://", 0) == 0) {
        start = 8;
    } else {
        return std::string();
    }
    // For https, host "shop:8443" and path "/a.gif", start is 8, the slash is at 17, and the 9
    // characters between are the host. Without a delimiter the search gives npos, and the length
    // left after subtracting start still reaches the end of the string. The port stays in, so the
    // same host on another port does not match.
    const std::string host = lower.substr(start, lower.find_first_of("/?#", start) - start);
    // Browsers take what follows "@" as the host and read a backslash as "/", so the text cut out
    // here would not be the host they go to.
    return host.find_first_of("@\\") == std::string::npos ? host : std::string();
}

// What a button image may be: a plain path in the gateway's own site, or an http or https
// address on a host that one of the site's settings names. Anything else ("javascript:",
// "//elsewhere", "/\elsewhere", a tab or line break the browser drops) would make the gateway
// redirect anywhere.
bool IsImageAddress(const std::string& address, const qm::SiteSettings& settings) {
    // Unsigned, because as negative values the bytes of non-ASCII UTF-8 characters would fall
    // below 0x20 and be refused.
    for (unsigned char c : address) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            return false;
        }
    }
    // An http address for which WebHost gives "" goes on to the checks below and fails at the last
    // one: its colon at 4 comes before its first slash at 5.
    if (const std::string host = WebHost(address); !host.empty()) {
        for (const auto& [key, value] : settings) {
            // Settings that are not web addresses give "", which cannot equal the host, as that is
            // not empty here.
            if (WebHost(qm::ToUtf8(value)) == host) {
                return true;
            }
        }
        return false;
    }
    if (address.rfind("//", 0) == 0) {
        return false;
    }
    const size_t colon = address.find(':');
    // A colon before any "/", "?" or "#" ends a scheme, while a later one is part of the path.
    // "imgs/a:b.gif" has its slash at 4 and its colon at 6 and passes; "javascript:x" has its
    // colon at 10 and no delimiter, so npos < 10 is false and it is refused.
    return colon == std::string::npos || address.find_first_of("/?#") < colon;
}

}  // namespace

// Either sign is enough, and the environment variable counts even when its value is empty.
// HandleMonitorScript and HandleTracking use this to keep the console's own page views from being
// reported as a visitor's.
bool IsConsoleRequest(CGatewayRequest& request) {
    return qm::ToUpper(request.GetVariable("HTTP_USER_AGENT")).find(kConsoleWord) !=
               std::string::npos ||
           std::getenv(kConsoleWord) != nullptr;
}

namespace qmvc {

// A cookie that fails the identifier check counts as no cookie, so HandleMonitorScript then makes
// a new id. That handler writes the id into the script without escaping, so the check has to stay
// in front of it.
std::string SessionIdFromCookie(CGatewayRequest& request, const std::string& site) {
    const std::string id = request.GetSessionCookie(site);
    return IsSafeIdentifier(id) ? id : std::string();
}

// The site is part of the cookie's name, so chats on different sites do not overwrite each other's
// window id. An id that fails the check reads as absent here too.
std::string ChatWindowFromCookie(CGatewayRequest& request, const std::string& site) {
    const std::string id = request.GetCookie(kChatWindowCookiePrefix + site);
    return IsSafeIdentifier(id) ? id : std::string();
}

// Changes the request's own parameters, so it must run before Serialize. Without the removal, a
// visitor's REMOTE_ADDR would travel beside the one HandleTracking takes from the server.
void PrepareForwardedParams(CGatewayRequest& request) {
    for (const char* name : kServerOwnedParams) {
        request.RemoveParam(name);
    }
    request.CapParams(kMaxForwardedValue);
}

}  // namespace qmvc

// Without a GID nothing is sent, not even headers. Otherwise the headers go out before the
// settings are read, so the page is written whatever the database yields, with default sizes if
// need be.
void HandleChatTag(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    if (gid == nullptr) {
        return;
    }
    request.SendHeaders(std::string(qmvc::kHtmlType) + qmvc::kEndOfHeaders);
    qm::SiteSettings settings;
    qmvc::LoadGatewaySiteData(gid, settings, qmvc::kSiteSettingsType);
    // The sizes land in a script string inside an attribute.
    const auto size = [&](const char16_t* key) {
        // The order matters: the browser first undoes the HTML references of the attribute and
        // then parses the result as script, so the script escaping has to be the inner layer.
        return qmvc::HtmlEscape(qmvc::JsStringEscape(qmvc::GetSiteSetting(settings, key)));
    };
    const std::string width = size(u"ChatWindowWidth");
    const std::string height = size(u"ChatWindowHeight");
    const std::string base = qmvc::HtmlEscape(qmvc::GetScriptUrl(request));
    const std::string site = gid;
    std::string tag = "<!-- Quillmere Chat Tag -->";
    // The link works without script through href and target. With script, onclick opens a window
    // of the configured size and returns false, so that the link is not followed as well. Both use
    // the window name "qmWnd" plus the site, as the monitoring script does, so a further click
    // reuses the open chat window.
    tag += "<a href=\"" + base + "?gid=" + site + "\" target=\"qmWnd" + site +
           "\" onclick=\"javascript:window.open('" + base + "?gid=" + site +
           "&page='+encodeURIComponent(document.location)+'&dt='+escape(new Date()), 'qmWnd" +
           site + "', 'toolbar=0,location=no,status=0,scrollbars=no,resizable=0,width=" + width +
           ",height=" + height + "'); return false;\" ><img src=\"" + base + "?gid=" + site +
           "&t=io\" alt='Quillmere Live Chat' border='0'></a>";
    // With an EVT parameter the page holds the button alone, and no monitoring starts from it.
    if (!request.HasParam("EVT")) {
        tag +=
            "<script language=\"javascript\" src=\"" + base + "?gid=" + site + "&t=vjs\"></script>";
    }
    request.Write("<html><head><title>Quillmere Live Chat</title></head>\r\n");
    request.Write(
        "<body style=\"margin:0px\"><div id=\"divMain\" style=\"width: 100%; height: 100%\">");
    request.Write(tag);
    request.Write("</div>");
    request.Write("</body></html>\r\n");
}

// Tries three sources in turn: the folder the page names in IMGURL, the site's setting for the
// online or offline state, and a built-in path. Each is used only when the one before left the
// address empty. The answer is a redirect, so the picture itself is fetched from wherever the
// address points.
void HandleChatButton(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    if (gid == nullptr) {
        return;
    }
    const bool online = qmvc::AgentsOnline(qm::FromUtf8(request.GetParamString("QMVDEPT")), gid);
    qm::SiteSettings settings;
    qmvc::LoadGatewaySiteData(gid, settings, qmvc::kSiteSettingsType);
    const std::string imageBase = request.GetParamString("IMGURL");
    std::string address;
    if (!imageBase.empty()) {
        address = imageBase;
        // Trailing slashes go so that exactly one stands before the file name: "pics//" gives
        // "pics/agentonline.gif", and "/" alone gives "/agentonline.gif".
        while (!address.empty() && address.back() == '/') {
            address.pop_back();
        }
        address += online ? "/agentonline.gif" : "/agentoffline.gif";
        // Checked with the file name already added, so the test sees the very address the browser
        // would get. A refused address falls back to the site's setting instead of failing the
        // request.
        if (!IsImageAddress(address, settings)) {
            address.clear();
        }
    }
    if (address.empty()) {
        address = qmvc::GetSiteSetting(settings, online ? u"OnlineImgURL" : u"OfflineImgURL");
    }
    if (address.empty()) {
        // Keeps the redirect from going out with an empty address when the setting gives nothing.
        address = "imgs/agentoffline.jpg";
    }
    request.Redirect(address);
}

// Builds the script for one page view: settings and ids go into a copy of the template, and the
// session cookie is set only when the visitor brought no usable one.
void HandleMonitorScript(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    if (gid == nullptr) {
        return;
    }
    // The console gets a one-line script in place of the template, so its page starts no timer and
    // sends no reports.
    if (IsConsoleRequest(request)) {
        request.SendHtmlHeaders();
        request.Write("var m_qmnMonitor=false;");
        return;
    }
    const std::string base = qmvc::GetGatewayFolderUrl(request);
    qm::SiteSettings settings;
    qmvc::LoadGatewaySiteData(gid, settings, qmvc::kSiteSettingsType);
    // A known id is used again, so a visitor keeps one session across the site's pages. This
    // handler then sends no cookie, and so does not extend the life of the one the browser holds.
    std::string sessionId = qmvc::SessionIdFromCookie(request, gid);
    const bool newSession = sessionId.empty();
    if (newSession) {
        sessionId = qmvc::NewSessionId();
    }
    // Each value lands in a quoted script string, hence the escaping. Passing base turns default
    // image paths into full addresses, as relative ones would be looked up on the site's own
    // server.
    const auto setting = [&](const char16_t* key) {
        return qmvc::JsStringEscape(qmvc::GetSiteSetting(settings, key, base));
    };
    // One reading of the clock serves both the %EPOCH% value, which the script returns as qmvDT,
    // and the cookie's expiry.
    const time_t now = time(nullptr);
    const std::string site = gid;
    std::string script = qmvc::kMonitorScriptTemplate;
    // The department is URL-encoded here because the script appends it to its query as it is; the
    // site id is only escaped for the string, since the script encodes it itself. The page id is
    // new for each script served, while the session id lasts from page to page.
    qmvc::FillTemplate(script,
                       {
                           {"%DEPARTMENT%", qm::UrlEncode(request.GetParamString("QMVDEPT"))},
                           {"%PAGEID%", qmvc::NewSessionId()},
                           {"%WINDOWTITLE%", qmvc::JsStringEscape(site)},
                           {"%EPOCH%", std::to_string(static_cast<long long>(now))},
                           {"%INVITE_OFF%", setting(u"InviteOffImgURL")},
                           {"%INVITE_ON%", setting(u"InviteImgURL")},
                           {"%CLOSE_ON%", setting(u"CloseInviteImgURL")},
                           {"%CLOSE_OFF%", setting(u"CloseInviteOffImgURL")},
                           {"%WND_WIDTH%", setting(u"ChatWindowWidth")},
                           {"%WND_HEIGHT%", setting(u"ChatWindowHeight")},
                           {"%GID%", qmvc::JsStringEscape(site)},
                           {"%BASE_URI%", qmvc::JsStringEscape(qmvc::GetScriptUrl(request))},
                           {"%SESSION_ID%", sessionId},
                           {"%INV_TX_WIDTH%", setting(u"INV_TX_WIDTH")},
                           {"%INV_TX_HEIGHT%", setting(u"INV_TX_HEIGHT")},
                           {"%INV_AGENT_X%", setting(u"INV_AGENT_X")},
                           {"%INV_AGENT_Y%", setting(u"INV_AGENT_Y")},
                           {"%INV_TX_X%", setting(u"INV_TX_X")},
                           {"%INV_TX_Y%", setting(u"INV_TX_Y")},
                           {"%INV_CLOSE_X%", setting(u"INV_CLOSE_X")},
                           {"%INV_CLOSE_Y%", setting(u"INV_CLOSE_Y")},
                           {"%INV_BACKGROUND_IMG%", setting(u"INV_BACKGROUND_IMG")},
                           {"%INV_CLOSE_IMG%", setting(u"INV_CLOSE_IMG")},
                           {"%PRE_CHAT_IMG%", setting(u"PreChatAgentImgURL")},
                       });
    std::string headers = std::string(qmvc::kPlainHtmlType) + qmvc::kPrivacyPolicy;
    // Sent together with the script that carries the same id, so that the next page's request
    // brings back the id already used in this page's reports.
    if (newSession) {
        headers += qmvc::MakeSetCookieHeader(qmvc::kSessionCookiePrefix + site, sessionId,
                                             qmvc::CookieExpiryText(now));
    }
    // kEndOfHeaders has to come last, after the optional cookie. Caching is turned off because a
    // stored copy would repeat its page id and time on later views.
    headers += std::string(qmvc::kNoCache) + qmvc::kScriptExpiry + qmvc::kEndOfHeaders;
    request.SendHeaders(headers);
    request.Write(script);
}

// Forwards one report of the monitoring script. Site, session and page id must all be there, or
// nothing is answered; the script's image then fails to load and it tries again at its next timer
// tick.
void HandleTracking(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* sid = request.GetParam("SID");
    if (gid == nullptr || sid == nullptr || request.GetParam("QMVPID") == nullptr) {
        return;
    }
    // The script has no branch for 2, so a console page that reports all the same sees no
    // invitation.
    if (IsConsoleRequest(request)) {
        request.SendResultGif(2);
        return;
    }
    // Copies, so that neither value depends on the parameters once the calls below have changed
    // them.
    const std::string site = gid;
    const std::string visitorKey = sid;
    // The address and host come from the server's variables; PrepareForwardedParams removes the
    // visitor's parameters of the same names before the rest is added.
    std::string arguments = "REMOTE_ADDR=" + request.GetVariable("REMOTE_ADDR") +
                            "&REMOTE_HOST=" + request.GetVariable("REMOTE_HOST");
    const std::string displayName = request.GetCookie("DN" + site);
    if (!displayName.empty()) {
        arguments += "&DisplayName=" + qm::UrlEncode(displayName);
    }
    // Both this and the next call must come before Serialize, which writes out whatever parameters
    // are left.
    request.DropDateParam();
    qmvc::PrepareForwardedParams(request);
    arguments += "&" + request.Serialize();
    std::string reply;
    qmvc::PipeTransact("VTCC 2 " + visitorKey + " " + qmvc::CleanPipeArgument(arguments), reply);
    const std::vector<std::string> tokens = qmvc::SplitReply(reply);
    // The third token of the reply is the number to show: "4", for instance, makes the script
    // fetch the agent's invitation. No reply, or one with another count of tokens, gives 5, which
    // the script ignores, so the page simply reports again later.
    request.SendResultGif(tokens.size() == 3 ? static_cast<int>(qmvc::ReplyNumber(tokens[2])) : 5);
}

// Needs the site and the chat id; the session id is added only when the request has one.
void HandleTyping(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* qmsuid = request.GetParam("QMSUID");
    if (gid == nullptr || qmsuid == nullptr) {
        return;
    }
    // The visitor names the chat, so that only a chat that is there is announced.
    std::string arguments = std::string("GID=") + gid + "&QMSUID=" + qmsuid;
    if (const char* sid = request.GetParam("SID"); sid != nullptr) {
        arguments += std::string("&SID=") + sid;
    }
    std::string reply;
    qmvc::PipeTransact(std::string("TYPING 2 ") + qmsuid + " " + arguments, reply);
    // The reply is not looked at: the picture is 1 whether or not the pipe answered.
    request.SendResultGif(1);
}

namespace {

// The command for the visitor (sid) of the site (gid), then the headers of the content type:
// what the invitation and typing texts share. False, and nothing sent, without both parameters.
bool AskForVisitorText(CGatewayRequest& request, const char* command, const char* contentType,
                       std::string& reply) {
    const char* sid = request.GetParam("SID");
    const char* gid = request.GetParam("GID");
    if (sid == nullptr || gid == nullptr) {
        return false;
    }
    // Asked before any header goes out. A true result says only that the headers were sent, not
    // that a reply came, so both callers still have to check the reply.
    qmvc::PipeTransact(std::string(command) + " 2 " + sid + " " + gid, reply);
    request.SendHeaders(std::string(contentType) + qmvc::kNoCache + qmvc::kPageExpiry +
                        qmvc::kEndOfHeaders);
    return true;
}

}  // namespace

// Answers with a script that calls QMUpdateMsg on the visitor's page, the author and the message
// as separate strings.
void HandleInvitationText(CGatewayRequest& request) {
    std::string reply;
    if (!AskForVisitorText(request, "ENGAGEMSG", qmvc::kScriptType, reply)) {
        return;
    }
    const std::vector<std::string> tokens = qmvc::SplitReply(reply);
    // The headers are already out, so returning here delivers an empty script: QMUpdateMsg is not
    // called and no invitation opens.
    if (reply.empty() || tokens.size() != 3) {
        return;
    }
    std::string html = qm::ToUtf8(qm::Base64DecodeWide(tokens[2]));
    if (html.empty()) {
        html = kDefaultInvitation;
    }
    std::string author;
    std::string message;
    const std::string prefix = kAgentPrefix;
    // With kAgentPrefix, "Ann: ", kAuthorEnd, "Hi" and the 11-character ending, the author becomes
    // "Ann: ", the remaining text is 13 long and its first 2 characters are the message. Text
    // without the prefix or without kAuthorEnd leaves both empty; QMUpdateMsg skips empty values,
    // so the invitation opens with the words already in its box.
    if (html.rfind(prefix, 0) == 0) {
        const std::string rest = html.substr(prefix.size());
        const size_t end = rest.find(kAuthorEnd);
        if (end != std::string::npos) {
            author = rest.substr(0, end);
            const std::string text = rest.substr(end + std::string(kAuthorEnd).size());
            // The sizes are unsigned, so without this test a text shorter than the ending would
            // wrap round in the subtraction. A text that is no more than the ending leaves the
            // message empty.
            if (text.size() > kMessageEndLength) {
                message = text.substr(0, text.size() - kMessageEndLength);
            }
        }
    }
    // Both parts are HTML that the script assigns to innerHTML; the escaping here only keeps
    // quotes and the like from ending the script strings.
    request.Write("QMUpdateMsg({\"auth\": \"" + qmvc::JsStringEscape(author) + "\",\"qmmsg\": \"" +
                  qmvc::JsStringEscape(message) + "\"})");
}

// The body depends on the reply: none gives the fixed sentence, one of three tokens gives its
// third token decoded from Base64, and one of any other count leaves the body empty after the
// headers.
void HandleTypingText(CGatewayRequest& request) {
    std::string reply;
    if (!AskForVisitorText(request, "WHOSTYPING", qmvc::kXmlType, reply)) {
        return;
    }
    if (reply.empty()) {
        request.Write("The agent is typing");
        return;
    }
    const std::vector<std::string> tokens = qmvc::SplitReply(reply);
    if (tokens.size() == 3) {
        request.Write(qm::ToUtf8(qm::Base64DecodeWide(tokens[2])));
    }
}
