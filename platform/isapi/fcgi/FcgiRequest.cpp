/*
 * Turns the response that the extension built into CGI output: a status line, headers, a blank
 * line and the body. The response's kind picks the form: a refusal or a redirect goes out without
 * the body, while the other kinds send it.
 */
#include "platform/isapi/fcgi/FcgiRequest.h"

#include <strings.h>

#include "common/Log.h"

namespace platform::isapi {

std::string EmptyOutput(const std::string& status) {
    return "Status: " + status + "\r\nContent-Length: 0\r\n\r\n";
}

std::string FcgiRequest::Output() const {
    switch (m_response.GetKind()) {
        case Response::Kind::Refused:
            FILE_LOG(logWARNING) << "The extension's response was refused: a header block or "
                                    "redirect address with CR, LF or NUL, or not a header at all";
            return EmptyOutput("500 Internal Server Error");
        case Response::Kind::Redirect:
            // A Location without a status would be a CGI local redirect.
            return "Status: 302 Found\r\nLocation: " + m_response.Location() +
                   "\r\nContent-Length: 0\r\n\r\n";
        case Response::Kind::None:
            // A body without headers of its own is still sent, with its size in bytes as the
            // length.
            return "Status: 200 OK\r\nContent-Length: " + std::to_string(m_response.Body().size()) +
                   "\r\n\r\n" + m_response.Body();
        case Response::Kind::Headers:
            break;
    }
    std::string output =
        "Status: " + std::to_string(m_response.StatusCode()) + " " + m_response.Reason() + "\r\n";
    bool length = false;
    for (const auto& [name, value] : m_response.OutgoingHeaders()) {
        // Header names ignore case, so "content-length" counts too. The extension's own length
        // goes out unchanged; one is added below only if none was found.
        length = length || strcasecmp(name.c_str(), "Content-Length") == 0;
        output += name + ": " + value + "\r\n";
    }
    if (!length) {
        output += "Content-Length: " + std::to_string(m_response.Body().size()) + "\r\n";
    }
    return output + "\r\n" + m_response.Body();
}

}  // namespace platform::isapi
