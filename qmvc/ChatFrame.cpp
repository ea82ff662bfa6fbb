/*
 * Turns the requests of an open chat window into one-line pipe commands and the replies into pages
 * or result images. Nothing is kept here between requests: the site, session and window
 * identifiers that come with a request tell the chat server which chat is meant. The transcript
 * handler has to succeed first, because its command opens the chat that the status, control,
 * message and end commands then refer to. Each handler checks its parameters before it sends a
 * command or writes output. The pages call functions of the surrounding chat window's script, so
 * both sides have to change together.
 */
#include "qmvc/ChatFrame.h"

#include <algorithm>
#include <ctime>

#include "common/Encoding.h"
#include "common/PipeArguments.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/pipe/Pipe.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayPipe.h"
#include "qmvc/GatewayRequest.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/GatewaySite.h"
#include "qmvc/Monitoring.h"
#include "qmvc/PageText.h"

namespace {

// A control reply carries this text where a field has no content. Without the comparison in
// ControlToken it would go on to the base64 decoder as if it were content.
constexpr const char* kEmptyPlaceholder = "<![CDATA[]]>";

// Leaves the header block open: callers append cookie lines and the page expiry, and have to
// finish with kEndOfHeaders before they write any of the page.
std::string HtmlHeaders() {
    return std::string(qmvc::kHtmlType) + qmvc::kPrivacyPolicy + qmvc::kNoCache;
}

// The 4th or 5th token of a control reply: trimmed, "" for the empty placeholder.
std::string ControlToken(std::string token) {
    // Trimming comes before the comparison, so that a placeholder with whitespace around it still
    // counts as empty.
    qm::Trim(token);
    return token == kEmptyPlaceholder ? std::string() : token;
}

// "CE 2 " or "CCS 2 " and the chat's identifiers; the reply says nothing the page needs.
void SendChatEnd(CGatewayRequest& request, const char* command, const std::string& gid,
                 const std::string& sid, const std::string& qmsuid) {
    // PipeTransact needs somewhere to put the reply, but it is not looked at: the browser gets
    // image 1 whatever came back.
    std::string reply;
    // The session id goes out twice, as the word after the count and again as the SID argument.
    // With "CE", site g1, session s1 and window w1 the line is "CE 2 s1 GID=g1&QMSUID=w1&SID=s1".
    qmvc::PipeTransact(
        std::string(command) + " 2 " + sid + " GID=" + gid + "&QMSUID=" + qmsuid + "&SID=" + sid,
        reply);
    request.SendResultGif(1);
}

// Whether the request comes from an address that the site has blocked: a blocked visitor opens
// no chat and writes into none, whichever page it calls.
bool FromBlockedAddress(CGatewayRequest& request, const char* gid) {
    const std::string address = request.GetVariable("REMOTE_ADDR");
    // Without an address there is nothing to look up, so the visitor counts as not blocked and no
    // database object is made.
    if (address.empty()) {
        return false;
    }
    CSqlServerDL db(qmvc::GetGatewayConnectionString());
    return qmvc::IsGatewayAddressBlocked(&db, gid, address);
}

}  // namespace

// Sends the opening command before any header, because the headers depend on its outcome: the
// window cookie goes out only when the chat has opened. After the common head the body is one of
// three: the opening text, the refusal or the error text.
void HandleTranscriptFrame(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* sid = request.GetParam("SID");
    const char* qmsuid = request.GetParam("QMSUID");
    if (gid == nullptr || sid == nullptr || qmsuid == nullptr) {
        return;
    }
    const std::string site = gid;
    const std::string visitorKey = sid;
    const std::string remoteAddress = request.GetVariable("REMOTE_ADDR");
    const std::string remoteHost = request.GetVariable("REMOTE_HOST");
    // The display name comes from the first source that has one: the cookie "DN" plus the site id,
    // then the remote host name, then "Visitor".
    std::string name = remoteHost;
    const std::string cookieName = request.GetCookie("DN" + site);
    if (!cookieName.empty()) {
        name = cookieName;
    }
    if (name.empty()) {
        name = "Visitor";
    }
    // The window the browser held before: it lets this window end that one's chat.
    const std::string priorWindow = qmvc::ChatWindowFromCookie(request, site);
    // Both calls change the request's parameters, so they have to run before Serialize writes the
    // parameters into the argument string.
    request.DropDateParam();
    qmvc::PrepareForwardedParams(request);
    // The name is encoded so that a character such as "&" cannot start another argument: "A&B"
    // goes out as "DN=A%26B".
    std::string arguments = "DN=" + qm::UrlEncode(name) + "&" + request.Serialize();
    if (!remoteAddress.empty()) {
        arguments += "&REMOTE_ADDR=" + remoteAddress;
    }
    if (!remoteHost.empty()) {
        arguments += "&REMOTE_HOST=" + remoteHost;
    }
    if (!priorWindow.empty()) {
        arguments += std::string("&") + qm::kPriorChatArgument + "=" + priorWindow;
    }
    // Checked before the pipe is used, so that no opening command goes out for a blocked visitor.
    // The reply then stays empty, which also makes opened false below.
    const bool blocked = FromBlockedAddress(request, gid);
    std::string reply;
    if (!blocked) {
        qmvc::PipeTransact("TXP 2 " + visitorKey + " " + qmvc::CleanPipeArgument(arguments), reply);
    }
    // The reply alone decides: an empty one, whether the command brought no text or was not sent
    // for a blocked visitor, and the word "error" both mean that there is no chat.
    const bool opened = !reply.empty() && reply != "error";
    // Read once, so that the cookie's value and its expiry are worked out from the same moment.
    const time_t now = time(nullptr);
    // Once its chat is open, this window is the one the browser holds.
    request.SendHeaders(HtmlHeaders() +
                        qmvc::MakeSetCookieHeader("LastChat" + site,
                                                  std::to_string(static_cast<long long>(now)),
                                                  qmvc::CookieExpiryText(now)) +
                        (opened ? qmvc::MakeChatWindowCookieHeader(site, qmsuid) : std::string()) +
                        qmvc::kPageExpiry + qmvc::kEndOfHeaders);
    request.Write("<html><head><title>Quillmere</title>");
    request.Write("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    request.Write("<link rel=\"stylesheet\" href=\"");
    request.Write("chat.css");
    request.Write("\">");
    // Init puts the cursor into the message field, which it reaches through the first form of the
    // parent window; parent.Activate is the chat window's own function. Moving another form in
    // front of that one would break the focus.
    request.Write(
        "<script Language=\"Javascript\">function Init() { "
        "window.parent.document.forms[0].qmmsgctrl.focus();} parent.Activate();</script>");
    request.Write(
        "</head><body OnLoad=\"Init();\" OnContextMenu=\"return false;\" LEFTMARGIN=4 "
        "TOPMARGIN=4 MARGINWIDTH=0 MARGINHEIGHT=0>");
    if (opened) {
        // The reply is base64 of wide text that is already markup, so it is decoded, turned into
        // UTF-8 and written without HTML escaping.
        request.Write(qm::ToUtf8(qm::Base64DecodeWide(reply)));
        request.Write(
            "<script "
            "Language=\"Javascript\">setTimeout(\"window.scrollTo(0,75000)\",10);</script>");
        request.Write("</body></html>");
        return;
    }
    // Has to come before the error text: opened is false for a blocked visitor too, and without
    // this branch the page would report a server error.
    if (blocked) {
        request.Write(qmvc::kChatRefusedLine);
        request.Write("</body></html>");
        return;
    }
    request.Write(
        "<p>Internal server error. The chat could not be started; please try again later, or "
        "contact the site's staff another way.");
    request.Write("</p></body></html>");
}

// Passes the whole query string on, so the chat server also sees the window's other polling
// arguments. C only has to be present here; its value is not read on its own.
void HandleChatStatus(CGatewayRequest& request) {
    const char* sid = request.GetParam("SID");
    if (request.GetParam("GID") == nullptr || sid == nullptr ||
        request.GetParam("QMSUID") == nullptr || request.GetParam("C") == nullptr) {
        return;
    }
    std::string reply;
    qmvc::PipeTransact(std::string("VCCSTATUS 2 ") + sid + " " +
                           qmvc::CleanPipeArgument(request.GetVariable("QUERY_STRING")),
                       reply);
    const std::vector<std::string> tokens = qmvc::SplitReply(reply);
    // Only a reply of exactly three tokens carries a status, in the third; the window's script
    // reads the code from the image's width. Any other reply gives 2, for which the script clears
    // its count of connection errors and changes nothing else. A third token of 4 makes it show
    // the typing line.
    request.SendResultGif(tokens.size() == 3 ? static_cast<int>(qmvc::ReplyNumber(tokens[2])) : 2);
}

// Fetches the waiting text and pushed address in one command and wraps them in a page for the
// hidden frame. The page goes out even when nothing is waiting, because the frame's loading is
// what calls the window's script.
void HandleChatControl(CGatewayRequest& request) {
    const char* sid = request.GetParam("SID");
    const std::string query = request.GetVariable("QUERY_STRING");
    if (request.GetParam("GID") == nullptr || sid == nullptr ||
        request.GetParam("QMSUID") == nullptr || query.empty()) {
        return;
    }
    std::string reply;
    qmvc::PipeTransact(std::string("VCCCTRL 2 ") + sid + " " + qmvc::CleanPipeArgument(query),
                       reply);
    // Both stay empty unless the reply has all five tokens, so a failed command gives an ordinary
    // page with no content.
    std::string html;
    std::string address;
    const std::vector<std::string> tokens = qmvc::SplitReply(reply);
    if (tokens.size() == 5) {
        const std::string text = ControlToken(tokens[3]);
        if (!text.empty()) {
            // The text is base64 of wide characters, while the pushed address below is base64 of
            // plain bytes; that is why the two use different decoders.
            html = qm::ToUtf8(qm::Base64DecodeWide(text));
        }
        const std::string pushed = ControlToken(tokens[4]);
        if (!pushed.empty()) {
            address = qm::TrimCopy(qm::Base64DecodeBuffer(pushed));
        }
    }
    request.SendHeaders(HtmlHeaders() + qmvc::kPageExpiry + qmvc::kEndOfHeaders);
    request.Write("<html><head><title>Live Chat</title>");
    request.Write("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    request.Write(
        "<script Language=\"Javascript\">function Init() { "
        "window.parent.ProcessDataHandler();}</script>");
    request.Write("</head>\r\n");
    request.Write("<script type=\"text/javascript\" language=\"Javascript\">");
    request.Write("\r\n<!-- \r\n");
    // The address lands inside a script string, so it is escaped for JavaScript and not for HTML.
    request.Write("var sJS = \"" + qmvc::JsStringEscape(address) + "\";\r\n");
    // A new id for each page lets the window's ProcessData, which runs every half second, tell a
    // fresh page from one it has already copied. With a fixed id, text after the first page would
    // not reach the transcript.
    request.Write("var sEID = \"" + qmvc::NewSessionId() + "\";");
    request.Write("\r\n//-->\r\n");
    request.Write("</script>");
    request.Write("<body OnLoad=\"Init();\" >");
    // Written as markup: the window's script reads the body's innerHTML and appends it to the
    // transcript.
    request.Write(html);
    request.Write("</body></html>");
}

namespace qmvc {

// Cuts the message greedily into the longest pieces that fit and encodes each on its own. An empty
// message gives no pieces. The head has to leave at least 4 bytes of room, enough for one unit: 4
// / 4 * 3 / 2 = 1.
std::vector<std::string> SplitMessageForPipe(const std::u16string& message,
                                             size_t requestHeadBytes) {
    // The line ends with CR LF; base64 turns every 3 bytes into 4 characters.
    const size_t room = platform::pipe::kMaxRequestSize - requestHeadBytes - 2;
    // Dividing first drops an incomplete group of 4 characters. A room of 103 gives 25 groups, 75
    // bytes and so 37 whole units; their 74 bytes encode to 100 characters, which fit.
    const size_t maxUnits = room / 4 * 3 / 2;
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < message.size()) {
        // The last piece takes whatever is left, which may be less than maxUnits.
        size_t length = std::min(maxUnits, message.size() - start);
        // A high surrogate at the end belongs with the low one after it.
        if (start + length < message.size() && length > 1 &&
            message[start + length - 1] >= 0xD800 && message[start + length - 1] <= 0xDBFF) {
            // The unit moves to the next piece. With maxUnits 3 and the units A, B, high, low, the
            // first piece shrinks to A, B and the second holds the pair. The length > 1 test above
            // keeps a piece from shrinking to nothing, which would stop the loop from advancing.
            --length;
        }
        pieces.push_back(qm::Base64EncodeWide(message.substr(start, length)));
        start += length;
    }
    return pieces;
}

}  // namespace qmvc

// Decides whether to refuse the message before the first piece goes out, then sends the pieces one
// command at a time. The answer loads into the window's hidden submit frame, so a failure shows
// only through the script in the failure page.
void HandleVisitorMessage(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* qmsuid = request.GetParam("QMSUID");
    const char* qmsid = request.GetParam("QMSID");
    if (gid == nullptr || qmsuid == nullptr || request.GetParam("QMMSG") == nullptr ||
        qmsid == nullptr) {
        return;
    }
    const std::string arguments =
        std::string("gid=") + gid + "&qmsuid=" + qmsuid + "&qmsid=" + qmsid;
    // Repeated in front of every piece. Its length is what SplitMessageForPipe takes off the room,
    // so anything added to the command line has to be added here and not at the call.
    const std::string head =
        std::string("VMSG 5 ") + qmsid + " " + qmvc::CleanPipeArgument(arguments) + " ";
    // The whole text, also past a NUL byte: a message is taken as it came or refused, never cut.
    const std::u16string message = qm::FromUtf8(qm::TrimCopy(request.GetParamBytes("QMMSG")));
    // The database lookup stands last, so a message already refused for its content costs no
    // query. The length is counted in UTF-16 units after trimming: 32768 units pass, 32769 do not,
    // and a character outside the basic plane counts as two.
    bool delivered = message.find(u'\0') == std::u16string::npos &&
                     message.size() <= qmvc::kMaxVisitorMessage &&
                     !FromBlockedAddress(request, gid);
    if (delivered) {
        // The pieces go in text order and the first failure stops the rest; those already sent are
        // not taken back. A message that is empty after trimming sends nothing and counts as
        // delivered.
        for (const std::string& piece : qmvc::SplitMessageForPipe(message, head.size())) {
            std::string reply;
            if (!qmvc::PipeTransact(head + qmvc::CleanPipeArgument(piece), reply) ||
                reply == "error") {
                delivered = false;
                break;
            }
        }
    }
    request.SendHeaders(std::string(qmvc::kPlainHtmlType) + qmvc::kPrivacyPolicy + qmvc::kNoCache +
                        qmvc::kPageExpiry + qmvc::kEndOfHeaders);
    // Success needs no content, because the window's script has already shown the text when the
    // form was submitted. The other page calls QMNotDelivered in the parent window.
    request.Write(delivered ? "<html><head></head><body></body></html>"
                            : qmvc::kMessageNotDeliveredPage);
}

void HandleChatExit(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* sid = request.GetParam("SID");
    const char* qmsuid = request.GetParam("QMSUID");
    if (gid == nullptr || sid == nullptr || qmsuid == nullptr) {
        return;
    }
    // The window's OnExit makes this request by fetch, or by an image when fetch is not there; the
    // result image answers either.
    SendChatEnd(request, "CE", gid, sid, qmsuid);
}

void HandleChatClose(CGatewayRequest& request) {
    const char* gid = request.GetParam("GID");
    const char* sid = request.GetParam("SID");
    const char* qmsuid = request.GetParam("QMSUID");
    // CCS only has to be present; its value is not used.
    if (gid == nullptr || sid == nullptr || request.GetParam("CCS") == nullptr ||
        qmsuid == nullptr) {
        return;
    }
    SendChatEnd(request, "CCS", gid, sid, qmsuid);
}
