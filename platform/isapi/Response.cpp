/*
 * Checks and holds the response an extension builds. The first header or redirect call decides the
 * kind of response, and a malformed one turns it into a refusal that nothing later can undo. Body
 * bytes collect in memory, even before a header is given. Nothing is sent from here: a host reads
 * the result through StatusCode, OutgoingHeaders and the accessors.
 */
#include "platform/isapi/Response.h"

#include <strings.h>

#include <cstring>

namespace platform::isapi {

namespace {

bool IsTokenChar(unsigned char c) {
    // strchr also matches the terminating zero, so NUL would count as a token character here.
    // ParseHeaderBlock therefore has to reject lines with NUL before it checks the name.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool HasLineBreakOrNul(const std::string& text) {
    // The explicit length 3 keeps the NUL in the search set; without it the set would end after
    // LF.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

bool ParseHeaderBlock(const std::string& block, HeaderLines& lines) {
    lines.clear();
    size_t start = 0;
    for (;;) {
        // For "A: b\r\n\r\n" the first end is 4 and start becomes 6; the next line is empty and
        // start becomes 8, the block's size, so the block is accepted. An empty block fails, for
        // want of the closing empty line.
        const size_t end = block.find("\r\n", start);
        if (end == std::string::npos) {
            return false;
        }
        const std::string line = block.substr(start, end - start);
        start = end + 2;
        if (line.empty()) {
            return start == block.size();
        }
        const size_t colon = line.find(':');
        // The split was at CR LF pairs, so a lone CR or LF can still be inside the line.
        if (colon == 0 || colon == std::string::npos || HasLineBreakOrNul(line)) {
            return false;
        }
        for (size_t i = 0; i < colon; ++i) {
            if (!IsTokenChar(static_cast<unsigned char>(line[i]))) {
                return false;
            }
        }
        const size_t value = line.find_first_not_of(" \t", colon + 1);
        lines.emplace_back(line.substr(0, colon),
                           value == std::string::npos ? std::string() : line.substr(value));
    }
}

bool ParseStatus(const std::string& status, int& code, std::string& reason) {
    // Five characters are the least that hold a code, the blank and one character of reason.
    if (status.size() < 5 || status[3] != ' ') {
        return false;
    }
    code = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (status[i] < '0' || status[i] > '9') {
            return false;
        }
        code = code * 10 + (status[i] - '0');
    }
    reason = status.substr(4);
    for (unsigned char c : reason) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return code >= 100 && code <= 599;
}

bool IsSafeHeaderValue(const std::string& value) {
    return !value.empty() && !HasLineBreakOrNul(value);
}

bool Response::SendResponseHeader(const std::string& status, const std::string& headers,
                                  bool keepConnection) {
    ++m_headerCalls;
    if (m_kind != Kind::None) {
        return false;
    }
    HeaderLines lines;
    int code = 0;
    std::string reason;
    if (!ParseStatus(status, code, reason) || !ParseHeaderBlock(headers, lines)) {
        // Parsing went into locals, so the bad header leaves no trace but the refusal. The kind is
        // no longer None, which makes later header, redirect and write calls fail too.
        m_kind = Kind::Refused;
        m_body.clear();
        return false;
    }
    m_kind = Kind::Headers;
    m_code = code;
    m_reason = reason;
    m_headers = std::move(lines);
    m_rawHeaders = headers;
    m_keepConnection = keepConnection;
    return true;
}

bool Response::WriteClient(const void* data, size_t& length) {
    if (m_clientGone || m_kind == Kind::Redirect || m_kind == Kind::Refused) {
        length = 0;
        return false;
    }
    m_body.append(static_cast<const char*>(data), length);
    return true;
}

bool Response::SendRedirect(const std::string& location) {
    ++m_headerCalls;
    if (m_kind != Kind::None) {
        return false;
    }
    if (!IsSafeHeaderValue(location)) {
        m_kind = Kind::Refused;
        m_body.clear();
        return false;
    }
    m_kind = Kind::Redirect;
    m_location = location;
    // Body bytes written before the redirect are dropped, and WriteClient takes no more.
    m_body.clear();
    return true;
}

HeaderLines Response::OutgoingHeaders() const {
    auto same = [](const std::string& name, const char* other) {
        return strcasecmp(name.c_str(), other) == 0;
    };
    HeaderLines lines;
    bool length = false;
    for (const auto& [name, value] : m_headers) {
        if (same(name, "Connection") || same(name, "Keep-Alive") ||
            same(name, "Transfer-Encoding")) {
            continue;
        }
        if (same(name, "Content-Length")) {
            // The value given is ignored: "Content-Length: 9" with a 5-byte body goes out as 5.
            // Repeats are dropped, and none is added when the extension gave none.
            if (!length) {
                lines.emplace_back(name, std::to_string(m_body.size()));
                length = true;
            }
            continue;
        }
        lines.emplace_back(name, value);
    }
    return lines;
}

// m_code is set only by an accepted header, so redirects and refusals need codes of their own
// here.
int Response::StatusCode() const {
    switch (m_kind) {
        case Kind::Redirect:
            return 302;
        case Kind::Refused:
            return 500;
        default:
            return m_code;
    }
}

}  // namespace platform::isapi
