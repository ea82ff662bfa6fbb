/*
 * Builds the feedback text and its form body, judges the gateway's answer and words the failure
 * box. The functions share no state: the message goes into the body, and the answer to that post
 * goes to the acceptance test.
 */
#include "console/workspace/Feedback.h"

#include "console/core/WorkspaceServices.h"

namespace console::workspace {

std::string BuildFeedbackMessage(const std::string& subject, const std::string& address,
                                 const std::string& text) {
    std::string message = "FROM: ";
    message += address.empty() ? "no e-mail specified" : address;
    message += "\r\nSUBJECT: ";
    message += subject.empty() ? "no subject specified" : subject;
    message += "\r\n\r\n";
    message += text;
    return message;
}

std::string BuildFeedbackBody(const std::string& siteId, const std::string& message) {
    // EscapeUrlText leaves only letters, digits and "-_.!~*'()", which a form decoder keeps as
    // they are.
    return "gid=" + EscapeUrlText(siteId) + "&t=fb&feedback=" + EscapeUrlText(message);
}

bool IsFeedbackAccepted(const std::optional<std::string>& response) {
    // No answer at all counts as a refusal, and the test for it must come first, since an empty
    // optional may not be dereferenced.
    return response && *response == "ok";
}

std::string FeedbackFailureText(const std::string& supportAddress) {
    std::string text = kFeedbackFailedText;
    text += "\n\nPlease send your feedback by e-mail to ";
    text += supportAddress.empty() ? "your support address" : supportAddress;
    text += ".";
    return text;
}

std::string LimitFeedbackText(const std::string& text) {
    size_t chars = 0;
    // The 2049th character start ends the text just before itself, so 2048 two-byte characters
    // pass whole as 4096 bytes.
    for (size_t i = 0; i < text.size(); ++i) {
        // A UTF-8 character starts at every byte that is no continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kFeedbackMaxChars) {
            return text.substr(0, i);
        }
    }
    return text;
}

}  // namespace console::workspace
