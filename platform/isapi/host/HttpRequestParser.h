#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::isapi {

// Request bodies up to this size reach the extension whole; a larger one is answered "413".
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

// Limits of a request head: a header value may be 8 KiB long (long cookie headers), a name 256
// bytes, the request target 16 KiB; at most 100 header lines and 64 KiB in all.
inline constexpr size_t kMaxHeaderValueBytes = 8 * 1024;
inline constexpr size_t kMaxHeaderNameBytes = 256;
inline constexpr size_t kMaxTargetBytes = 16 * 1024;
inline constexpr size_t kMaxHeaderLines = 100;
inline constexpr size_t kMaxHeadBytes = 64 * 1024;

// One HTTP/1.x request as it came, its framing checked.
struct HttpRequestMessage {
    std::string method;
    std::string target;   // origin form: the path and the query, as sent
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    // Every header line in its order, names as sent, values without the blanks around them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // the whole body, chunks joined
    bool keepAlive = false;
    bool expectContinue = false;  // the client waits for "100 Continue" before its body
};

// Reads one request at a time from the bytes of a connection, strictly enough that no proxy in
// front can read the same bytes as another request: lines end with CR LF only; the request line is
// exactly method, target and version; header names are tokens directly followed by ":", values
// hold no control character; no folded lines; HTTP/1.1 has exactly one Host and HTTP/1.0 at most
// one; Content-Length is digits only and several agree; Transfer-Encoding is "chunked" alone and
// never beside Content-Length; chunk lines are hexadecimal sizes ended by CR LF. Anything else is
// an error with the status to answer, after which the connection must close.
class HttpRequestParser {
public:
    enum class Result {
        NeedMore,  // the request is not complete yet
        Complete,  // Message() holds it; Consumed() bytes of the input were used
        Error,     // ErrorStatus() says what to answer
    };

    // Parses from the start of input, which holds the connection's unread bytes (and may grow
    // between calls by what came since: the parser goes on where it stopped). After Complete or
    // Error, Reset before the next request (with the consumed bytes removed from the input).
    Result Parse(const std::string& input);
    void Reset();

    // Whether the whole head has been read (so far or at Complete).
    bool HeadDone() const { return m_stage > Stage::Head; }
    // Whether any byte of the current request has been read.
    bool Started() const { return m_stage != Stage::RequestLine || m_position > 0; }
    // Drops from input the bytes of a chunked body already taken into the message, so that the
    // input holds no more than the chunk being read.
    void Compact(std::string& input);
    // True once per request, when its head is done and the client waits for "100 Continue"
    // before it sends the body.
    bool TakeContinue();

    HttpRequestMessage& Message() { return m_message; }
    size_t Consumed() const { return m_position; }
    // "400 Bad Request", "413 Request Entity Too Large", ...
    const char* ErrorStatus() const { return m_error; }

private:
    enum class Stage { RequestLine, Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Done };

    Result Fail(const char* status);
    // The next line from m_position (without its CR LF), or false when it is not complete yet;
    // sets m_error for a bare LF or CR or a line longer than limit.
    bool NextLine(const std::string& input, size_t limit, std::string& line);
    bool ParseRequestLine(const std::string& line);
    bool ParseHeaderLine(const std::string& line);
    // Checks the framing headers once the head is done; false with m_error set.
    bool FinishHead();

    Stage m_stage = Stage::RequestLine;
    size_t m_position = 0;  // the first byte not yet used
    size_t m_headBytes = 0;
    uint64_t m_remaining = 0;  // of the body or of the current chunk
    bool m_chunked = false;
    bool m_continueTaken = false;
    const char* m_error = nullptr;
    HttpRequestMessage m_message;
};

}  // namespace platform::isapi
