#pragma once

#include <string>

class CGatewayRequest;

// Offline messages by e-mail: a department's address and one mail through the SMTP server.
namespace qmvc {

// Settings of the console's feedback mail: where it goes (empty: feedback is not taken).
inline constexpr const char* kFeedbackAddressKey = "FeedbackAddress";

// The e-mail address of the site's department of that name (UTF-8); empty when either is
// missing, there is no such department or the query fails.
std::string GetDepartmentEmail(const char* site, const std::u16string& department);

// True for one plain address local@domain: printable ASCII without blanks, quotes, angle
// brackets, commas or control characters, one "@", a domain of letters, digits, "-" and ".".
bool IsValidMailAddress(const std::string& address);

// One plain-text mail (UTF-8 body, quoted-printable; a non-ASCII subject as an RFC 2047 word) to
// the comma-separated recipients through the server "host" or "host:port" (port 25 by default),
// with finite time-outs and no authentication. Every line end of the body goes out as CR LF, so
// that no relay reads a line of it as the end of the mail. replyTo, when given, is the
// Reply-To address. False, with the reason logged, when an address is not valid (nothing is
// sent), the server cannot be reached or refuses the sender, a recipient or the message.
bool SendOfflineMail(const std::string& body, const std::string& server, const std::string& sender,
                     const std::string& recipients, const std::string& subject,
                     const std::string& replyTo = std::string());

// The text with every line end (CR LF, a lone CR, a lone LF) written as CR LF.
std::string WithCrLfLineEnds(const std::string& text);

// How many mails (offline messages, feedback, test mails) one client address may have the
// gateway send within kMailWindowSeconds.
inline constexpr int kMailsPerAddress = 10;
inline constexpr int kMailWindowSeconds = 600;
// Whether the client address of the request may have one more mail sent now, which is then
// counted; false, with a WARNING now and then, once it has had its share.
bool TakeMailTurn(CGatewayRequest& request);

// "FB" posted by the console (gid, feedback): mailed to FeedbackAddress and answered "ok"; no
// answer when no address is configured or the mail fails.
void HandleFeedback(CGatewayRequest& request);

}  // namespace qmvc
