#pragma once

// The feedback dialog without its window: the message it builds from its three fields, the form
// it posts to the gateway, and how it reads the answer.

#include <optional>
#include <string>

class CSettings;

namespace console::workspace {

inline constexpr char kFeedbackEmptyText[] =
    "Please enter your feedback.\n\nIf you do not want to send a message, choose 'Close'.";
inline constexpr char kFeedbackFailedText[] = "An error occured while sending the feedback.";
// The feedback field holds at most this many characters.
inline constexpr size_t kFeedbackMaxChars = 2048;
// The installation's support address, named in the failure box (no built-in value).
inline constexpr char kSupportEmailSetting[] = "SupportEmail";

// "FROM: <address>\r\nSUBJECT: <subject>\r\n\r\n<text>", with the placeholders for an empty
// address or subject.
std::string BuildFeedbackMessage(const std::string& subject, const std::string& address,
                                 const std::string& text);
// The form body: "gid=<site>&t=fb&feedback=<message>", each value percent-encoded for a form, so
// that an "&", "=" or "+" of the text stays in the text.
std::string BuildFeedbackBody(const std::string& siteId, const std::string& message);
// Only the exact answer "ok" means the gateway took it.
bool IsFeedbackAccepted(const std::optional<std::string>& response);
// The failure box: its first paragraph, then the request to mail the support address.
std::string FeedbackFailureText(const std::string& supportAddress);
// The text cut to the field's limit, never inside a character.
std::string LimitFeedbackText(const std::string& text);

}  // namespace console::workspace
