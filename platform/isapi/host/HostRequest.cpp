/*
 * Looks up CGI-style variables for one HTTP request and turns the finished response into the text
 * of an HTTP answer. Variables are computed anew at each call from the message, the connection and
 * the script path, which are held by reference. The body is the exception: it is moved into the
 * base class at construction. Answer picks the status line from the kind of response, then adds
 * headers, a length and the body.
 */
#include "platform/isapi/host/HostRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>

#include "common/Log.h"
#include "platform/isapi/host/HttpAnswer.h"

namespace platform::isapi {

namespace {

// Whether a request header's name is the one of the CGI variable HTTP_<NAME> (upper case, "-" as
// "_"); rest is the variable's name without "HTTP_".
bool HeaderMatches(const std::string& header, const char* rest, size_t length) {
    // Equal lengths are checked first, so the loop can index both texts with the same i.
    if (header.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        // "User-Agent" is compared as "USER_AGENT". The cast to unsigned char is needed because
        // toupper is undefined for negative char values. Only the header's side is converted, so a
        // variable name in lower case matches nothing.
        const char c = header[i] == '-'
                           ? '_'
                           : static_cast<char>(std::toupper(static_cast<unsigned char>(header[i])));
        if (c != rest[i]) {
            return false;
        }
    }
    return true;
}

// The local address of the connection, as REMOTE_ADDR writes addresses.
std::string LocalAddress(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // A negative socket or a failed query gives an empty string, not an error.
    if (socket < 0 || getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::string();
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(address).sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<sockaddr_in6&>(address).sin6_addr;
        // An IPv6 socket that also takes IPv4 reports such a connection in mapped form. The IPv4
        // address is the last 4 of the 16 bytes, hence the offset 12, and is written in dotted
        // form.
        if (IN6_IS_ADDR_V4MAPPED(&ip)) {
            inet_ntop(AF_INET, ip.s6_addr + 12, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &ip, text, sizeof text);
        }
    }
    // The buffer started zeroed, so an address of another family, such as a local socket's, comes
    // out as an empty string.
    return text;
}

}  // namespace

std::string HostOfHostHeader(const std::string& host) {
    // Brackets are handled before the search for a colon, since an IPv6 literal contains colons
    // itself: "[::]:8080" gives "[::]", while "example:8080" gives "example". Without a closing
    // bracket the text is returned whole.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    const size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// The message is changed here: its body is moved out, while method, target, version and headers
// stay in it and are read through m_message later.
HostRequest::HostRequest(HttpRequestMessage& message, const ConnectionInfo& connection,
                         const std::string& scriptPath)
    : ServedRequest({}, std::move(message.body)),
      m_message(message),
      m_connection(connection),
      m_scriptPath(scriptPath) {}

bool HostRequest::GetServerVariable(const std::string& name, std::string& value) {
    // Cleared first, so a known variable without a value returns true with an empty string, and a
    // false return leaves no old text behind.
    value.clear();
    const std::string& target = m_message.target;
    const size_t question = target.find('?');
    // "HTTPS" does not take this branch: its fifth character is "S", not "_".
    if (name.compare(0, 5, "HTTP_") == 0) {
        const char* rest = name.c_str() + 5;
        const size_t length = name.size() - 5;
        bool found = false;
        for (const auto& [header, text] : m_message.headers) {
            if (HeaderMatches(header, rest, length)) {
                if (found) {
                    // Several Cookie headers are one cookie list; other repeated headers join
                    // with commas.
                    value += strcasecmp(header.c_str(), "Cookie") == 0 ? "; " : ", ";
                }
                value += text;
                found = true;
            }
        }
        // A header that is present but empty still counts as found. The flag, not the text, also
        // decides on the separator, so an empty first value keeps its place in the list.
        return found;
    }
    if (name == "REQUEST_METHOD") {
        value = m_message.method;
    } else if (name == "QUERY_STRING") {
        // Raw: the extension decodes it itself, and some handlers pass it on as it came.
        if (question != std::string::npos) {
            value = target.substr(question + 1);
        }
    } else if (name == "SCRIPT_NAME") {
        value = m_scriptPath;
    } else if (name == "URL") {
        // Without a question mark the position is npos and substr returns the whole target. For
        // "/a?b=1" URL is "/a" and QUERY_STRING is "b=1".
        value = target.substr(0, question);
    } else if (name == "SERVER_PROTOCOL") {
        value = m_message.version;
    } else if (name == "SERVER_NAME") {
        std::string host;
        // The nested call clears its output and joins repeated headers, so it gets a string of its
        // own.
        if (GetServerVariable("HTTP_HOST", host)) {
            value = HostOfHostHeader(host);
        }
        // This also covers a Host header that holds no host, such as ":8080".
        if (value.empty()) {
            // Without a Host header: the address the request came in on, as a URL writes it.
            value = LocalAddress(m_connection.socket);
            // Only an IPv6 address contains a colon, and in a URL it needs brackets to keep it
            // apart from the port.
            if (value.find(':') != std::string::npos) {
                value = "[" + value + "]";
            }
        }
    } else if (name == "SERVER_PORT") {
        value = std::to_string(m_connection.localPort);
    } else if (name == "LOCAL_ADDR") {
        value = LocalAddress(m_connection.socket);
    } else if (name == "HTTPS") {
        value = m_connection.secure ? "on" : "off";
    } else if (name == "REMOTE_ADDR" || name == "REMOTE_HOST") {
        value = m_connection.remoteAddress;
    } else if (name == "REMOTE_PORT") {
        value = std::to_string(m_connection.remotePort);
    } else if (name == "CONTENT_TYPE") {
        // The result is ignored on purpose: a request without this header gets an empty value and
        // true, unlike a query for HTTP_CONTENT_TYPE itself, which returns false.
        GetServerVariable("HTTP_CONTENT_TYPE", value);
    } else if (name == "CONTENT_LENGTH") {
        // Counted from the body held, not copied from the request's Content-Length header.
        value = std::to_string(m_body.size());
    } else if (name != "AUTH_TYPE" && name != "AUTH_USER" && name != "REMOTE_USER") {
        // The three names excluded by the condition are known but have no value here, so they
        // reach the true below with an empty string. Other names are unknown.
        return false;
    }
    return true;
}

std::string HostRequest::Answer(bool keepAlive) const {
    std::string head;
    // A pointer avoids copying the body. Kinds that send none point it at kNone, which is static
    // and so outlives the switch.
    const std::string* body = &m_response.Body();
    static const std::string kNone;
    switch (m_response.GetKind()) {
        case Response::Kind::Refused:
            FILE_LOG(logWARNING) << "The extension's response was refused: a header block or "
                                    "redirect address with CR, LF or NUL, or not a header at all";
            head = AnswerHead("500 Internal Server Error", keepAlive);
            body = &kNone;
            break;
        case Response::Kind::Redirect:
            head =
                AnswerHead("302 Found", keepAlive) + "Location: " + m_response.Location() + "\r\n";
            body = &kNone;
            break;
        case Response::Kind::None:
            head = AnswerHead("200 OK", keepAlive);
            break;
        case Response::Kind::Headers:
            head = AnswerHead(std::to_string(m_response.StatusCode()) + " " + m_response.Reason(),
                              keepAlive);
            break;
    }
    bool length = false;
    if (m_response.GetKind() == Response::Kind::Headers) {
        for (const auto& [name, value] : m_response.OutgoingHeaders()) {
            // Compared without regard to case; once one is seen, the line below the loop adds no
            // second length.
            length = length || strcasecmp(name.c_str(), "Content-Length") == 0;
            head += name;
            head += ": ";
            head += value;
            head += "\r\n";
        }
    }
    // For "500" and "302" this writes 0, as body then points at the empty string. On a connection
    // kept alive the client needs the length to know where the answer ends.
    if (!length) {
        head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    }
    head += "\r\n";
    // A HEAD answer keeps the length computed above, and just the bytes of the body are left out.
    if (m_message.method != "HEAD") {
        head += *body;
    }
    return head;
}

}  // namespace platform::isapi
