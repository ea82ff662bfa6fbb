#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The response an extension builds through ExtensionRequest, held until the request ends. The
// real host and the in-memory fake keep it the same way, so that the extension's unit tests see
// what the host would send.
namespace platform::isapi {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// Splits a header block into its lines: "Name: value" lines each ended by CR LF, then one empty
// line (nothing may follow it). The value is taken without the blanks after the colon. False for
// CR, LF or NUL inside a line, a name that is not an HTTP token, a missing line end, or bytes after
// the empty line.
bool ParseHeaderBlock(const std::string& block, HeaderLines& lines);

// "200 OK": a three-digit code from 100 to 599, a blank, a reason without control characters.
bool ParseStatus(const std::string& status, int& code, std::string& reason);

// True for a non-empty text without CR, LF or NUL.
bool IsSafeHeaderValue(const std::string& value);

class Response {
public:
    enum class Kind {
        None,      // nothing sent: "200 OK" with whatever body was written
        Headers,   // a status and header block
        Redirect,  // "302 Found" to Location()
        Refused    // the extension tried to send something unsafe
    };

    bool SendResponseHeader(const std::string& status, const std::string& headers,
                            bool keepConnection);
    bool WriteClient(const void* data, size_t& length);
    bool SendRedirect(const std::string& location);

    Kind GetKind() const { return m_kind; }
    int StatusCode() const;
    const std::string& Reason() const { return m_reason; }
    const HeaderLines& Headers() const { return m_headers; }
    // The block exactly as the extension gave it (for a sent header).
    const std::string& RawHeaders() const { return m_rawHeaders; }
    const std::string& Body() const { return m_body; }
    const std::string& Location() const { return m_location; }
    bool KeepConnection() const { return m_keepConnection; }
    // How often the extension asked for a header or redirect, refused calls included.
    int HeaderCalls() const { return m_headerCalls; }

    // The extension's header lines as a host sends them: in their order, without those that
    // belong to the host's framing (Connection, Keep-Alive, Transfer-Encoding), and with one
    // Content-Length of the real body size in the place of the extension's first one.
    HeaderLines OutgoingHeaders() const;

    // Writes fail from now on, as when the client has gone.
    void SetClientGone() { m_clientGone = true; }

private:
    Kind m_kind = Kind::None;
    int m_code = 200;
    std::string m_reason = "OK";
    HeaderLines m_headers;
    std::string m_rawHeaders;
    std::string m_body;
    std::string m_location;
    bool m_keepConnection = false;
    bool m_clientGone = false;
    int m_headerCalls = 0;
};

}  // namespace platform::isapi
