#pragma once

#include <cstddef>
#include <string>

class CGatewayRequest;

// What a site's pages load from the gateway: the chat tag, the chat button, the monitoring
// script and its tracking request, the visitor's typing notice, and the texts of an agent's
// invitation and typing notice. A request without a handler's required parameters gets no answer.

// True for the agent console's own embedded browsers (the product word in the user agent, any
// case) and in a web-server process whose environment defines QUILLMERE.
bool IsConsoleRequest(CGatewayRequest& request);

// WGT (gid; evt leaves out the script element): an HTML page holding the chat tag.
void HandleChatTag(CGatewayRequest& request);
// IO (gid; qmvDEPT, imgurl): redirects to the online or offline button image.
void HandleChatButton(CGatewayRequest& request);
// VJS (gid; qmvDEPT): the monitoring script; sets the session cookie on a first visit.
void HandleMonitorScript(CGatewayRequest& request);
// QMVT (gid, sid, qmvPID): reports the page to the server ("VTCC"); the result image says what
// the script is to do next.
void HandleTracking(CGatewayRequest& request);
// VT (gid, qmsuid; sid): the visitor started typing ("TYPING"); result image 1.
void HandleTyping(CGatewayRequest& request);
// ATENG (sid, gid): a script calling QMUpdateMsg with the author and text of the invitation.
void HandleInvitationText(CGatewayRequest& request);
// ATMSG (sid, gid): the text saying who is typing.
void HandleTypingText(CGatewayRequest& request);

namespace qmvc {

// The longest value of a visitor's parameter (url, referrer, title, page, user agent, ...) that
// the gateway forwards to the server, so that a tracking request fits the pipe and no visitor
// makes the server keep more than a page needs.
inline constexpr size_t kMaxForwardedValue = 2048;

// The session id from the site's cookie when it is one the gateway could have made; "" for
// none or anything else (the cookie is the browser's to send and lands in pages and requests).
std::string SessionIdFromCookie(CGatewayRequest& request, const std::string& site);
// The chat user id of the browser's last chat window from its cookie (kChatWindowCookiePrefix),
// on the same terms.
std::string ChatWindowFromCookie(CGatewayRequest& request, const std::string& site);

// Before the visitor's parameters go to the server: drops REMOTE_ADDR, REMOTE_HOST and the
// prior chat window's id (only the gateway's own view of the request may say where it came from
// and which window the browser held) and caps every value at kMaxForwardedValue bytes.
void PrepareForwardedParams(CGatewayRequest& request);

}  // namespace qmvc
