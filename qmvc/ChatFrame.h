#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CGatewayRequest;

// The requests of an open chat window: its transcript frame, which opens the chat; the status
// poll every second; the control frame that fetches new text and pushed addresses; the
// visitor's messages; and the end of the chat. A request without a handler's required
// parameters gets no answer.

// TRP (gid, sid, qmsuid): the transcript page with the chat's opening text ("TXP"); for a
// visitor at an address the site has blocked, kChatRefusedLine and no chat. The browser keeps the
// window whose chat opened in its chat window cookie.
void HandleTranscriptFrame(CGatewayRequest& request);
// VCC (gid, sid, qmsuid, c): the chat's status as a result image ("VCCSTATUS").
void HandleChatStatus(CGatewayRequest& request);
// VCCTL (gid, sid, qmsuid): the control page with the waiting text and pushed address
// ("VCCCTRL").
void HandleChatControl(CGatewayRequest& request);
// VMX, posted (gid, qmsuid, qmmsg, qmsid): the visitor's message ("VMSG", as many as it takes).
// A message from a blocked address, one with a NUL character and one longer than
// kMaxVisitorMessage are refused; the page then says the message was not delivered.
void HandleVisitorMessage(CGatewayRequest& request);
// CE (gid, sid, qmsuid): the visitor closed the chat window.
void HandleChatExit(CGatewayRequest& request);
// CSC (gid, sid, ccs, qmsuid): "CCS", which no page sends.
void HandleChatClose(CGatewayRequest& request);

namespace qmvc {

// The message split into pieces whose "VMSG" request lines, with the given text before the
// message (command, count, session and arguments, each followed by a blank), each fit the pipe:
// the base64 of each piece's UTF-16LE text, never splitting a surrogate pair.
std::vector<std::string> SplitMessageForPipe(const std::u16string& message,
                                             size_t requestHeadBytes);

// The longest message a visitor may send, in UTF-16 units; a longer one is refused as not
// delivered.
inline constexpr size_t kMaxVisitorMessage = 32 * 1024;

// The submit frame's page after a message that did not reach the server: it tells the chat
// window to say so.
inline constexpr const char* kMessageNotDeliveredPage =
    "<html><head><script type=\"text/javascript\">if (window.parent && "
    "window.parent.QMNotDelivered) { window.parent.QMNotDelivered(); }</script></head>"
    "<body></body></html>";

// The transcript frame's text for a visitor whose address the site has blocked: no chat opens.
inline constexpr const char* kChatRefusedLine =
    "<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;Your chat request cannot be "
    "accepted.</div><!-- Chat Ended -->";

}  // namespace qmvc
