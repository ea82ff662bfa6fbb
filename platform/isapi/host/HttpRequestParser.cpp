/*
 * Turns the growing bytes of a connection into one request at a time, as a state machine that can
 * stop at any point and go on with the next call. Parse loops over m_stage: request line, header
 * lines, then the body form that FinishHead chose, until Done. m_position moves only past bytes
 * that were used, so the caller must keep the unread input in place between calls. Helpers report
 * failure through m_error; a false from NextLine with m_error still null means that more input is
 * needed.
 */
#include "platform/isapi/host/HttpRequestParser.h"

#include <strings.h>

#include <cstring>

#include "common/Encoding.h"

namespace platform::isapi {

namespace {

constexpr const char* kBadRequest = "400 Bad Request";
constexpr const char* kTooLarge = "413 Request Entity Too Large";
constexpr const char* kUriTooLong = "414 URI Too Long";
constexpr const char* kHeadTooLarge = "431 Request Header Fields Too Large";
constexpr const char* kNotImplemented = "501 Not Implemented";
constexpr const char* kBadVersion = "505 HTTP Version Not Supported";
constexpr const char* kExpectationFailed = "417 Expectation Failed";

// Blank lines a client may send before the request line (after an earlier body, say).
constexpr int kMaxLeadingBlankLines = 4;
constexpr size_t kMaxMethodBytes = 32;
constexpr size_t kMaxChunkLineBytes = 1024;

bool IsTokenChar(unsigned char c) {
    // strchr also finds the terminating zero of its string, so without the test for 0 a NUL byte
    // would count as a token character.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsToken(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (unsigned char c : text) {
        if (!IsTokenChar(c)) {
            return false;
        }
    }
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The comma-separated items of a header value, each trimmed.
std::vector<std::string> Items(const std::string& value) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        // Without a further comma, npos - start is still a count past the end, so substr takes the
        // rest. Empty items are kept: "5,,5" gives three, and an empty value gives one.
        items.push_back(Trim(value.substr(start, comma - start)));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// strcasecmp stops at the first NUL, so this relies on ParseHeaderLine having refused control
// characters in names and values.
bool Same(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

// Assigning a fresh parser sets every field back to its initial value, m_error and m_position
// included. A field added later needs an initializer to be reset too.
void HttpRequestParser::Reset() {
    *this = HttpRequestParser();
}

// Meant to be asked after Parse answered NeedMore. Only in these two stages is the head done and
// the body still wanted; a request with "Content-Length: 0" goes straight to Done and gets no "100
// Continue".
bool HttpRequestParser::TakeContinue() {
    if (m_continueTaken || !m_message.expectContinue ||
        (m_stage != Stage::Body && m_stage != Stage::ChunkSize)) {
        return false;
    }
    m_continueTaken = true;
    return true;
}

// In these stages the bytes before m_position are already copied or checked, so they can go;
// m_position must fall to 0 with them, and Consumed() then counts from the new start. Without
// this, small chunks would fill the input with framing: a chunk of one byte takes six ("1", CR LF,
// the byte, CR LF). In the Body stage nothing is dropped, since the body is copied in one piece.
void HttpRequestParser::Compact(std::string& input) {
    if (m_stage == Stage::ChunkSize || m_stage == Stage::ChunkData || m_stage == Stage::ChunkEnd ||
        m_stage == Stage::Trailer) {
        input.erase(0, m_position);
        m_position = 0;
    }
}

HttpRequestParser::Result HttpRequestParser::Fail(const char* status) {
    m_error = status;
    return Result::Error;
}

// Leaves m_position alone unless a whole line was taken, so the next call scans the same line
// again from its start.
bool HttpRequestParser::NextLine(const std::string& input, size_t limit, std::string& line) {
    const size_t end = input.find('\n', m_position);
    const size_t available = (end == std::string::npos ? input.size() : end) - m_position;
    // A CR is allowed only as the last byte before the LF; a line that already passes the limit
    // need not be waited for.
    const size_t cr = input.find('\r', m_position);
    // While no LF has come, a CR as the very last byte received may still be half of a CR LF, so
    // it is waited on. A CR found beyond this line is not this line's concern; the next test
    // leaves it out.
    const bool crEndsLine = end != std::string::npos ? cr + 1 == end : cr + 1 == input.size();
    if (cr != std::string::npos && cr < m_position + available && !crEndsLine) {
        m_error = kBadRequest;
        return false;
    }
    // available counts the CR too, hence the one byte above limit.
    if (available > limit + 1) {
        m_error = m_stage == Stage::RequestLine ? kUriTooLong : kHeadTooLarge;
        return false;
    }
    if (end == std::string::npos) {
        return false;
    }
    // The first test catches an LF at the very start of the line, where input[end - 1] would be a
    // byte before the line or, at position 0, outside the input.
    if (end == m_position || input[end - 1] != '\r') {
        m_error = kBadRequest;  // a bare LF
        return false;
    }
    line.assign(input, m_position, end - 1 - m_position);
    m_position = end + 1;
    return true;
}

// Splits the line at exactly two spaces; a missing or a third one is refused, so no field can hold
// a space. The fields are stored before they are checked, so m_message is of use only when this
// answers true.
bool HttpRequestParser::ParseRequestLine(const std::string& line) {
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
        m_error = kBadRequest;
        return false;
    }
    m_message.method = line.substr(0, first);
    m_message.target = line.substr(first + 1, second - first - 1);
    m_message.version = line.substr(second + 1);
    // A target must begin with "/", so "*" and absolute addresses get 400. An empty method fails
    // as a token.
    if (!IsToken(m_message.method) || m_message.method.size() > kMaxMethodBytes ||
        m_message.target.empty() || m_message.target[0] != '/') {
        m_error = kBadRequest;
        return false;
    }
    // NextLine limits only the whole line, to 16384 + 32 + 16 = 16432 bytes. "GET", a target of
    // 16400 bytes and "HTTP/1.1" make 16413 with their spaces, pass there and are stopped here.
    if (m_message.target.size() > kMaxTargetBytes) {
        m_error = kUriTooLong;
        return false;
    }
    // c is unsigned, so bytes from 0x80 up are not mistaken for control characters and pass.
    for (unsigned char c : m_message.target) {
        if (c <= ' ' || c == 0x7F) {
            m_error = kBadRequest;
            return false;
        }
    }
    const std::string& v = m_message.version;
    if (v == "HTTP/1.1" || v == "HTTP/1.0") {
        return true;
    }
    // "HTTP/2.0" has the right form and gets 505; "HTTP/1.10" or "http/1.1" does not and gets 400.
    const bool looksLikeVersion = v.size() == 8 && v.compare(0, 5, "HTTP/") == 0 && v[5] >= '0' &&
                                  v[5] <= '9' && v[6] == '.' && v[7] >= '0' && v[7] <= '9';
    m_error = looksLikeVersion ? kBadVersion : kBadRequest;
    return false;
}

bool HttpRequestParser::ParseHeaderLine(const std::string& line) {
    // Folded lines (obsolete) and blanks before the colon are read differently by others.
    const size_t colon = line.find(':');
    if (IsBlank(line[0]) || colon == std::string::npos) {
        m_error = kBadRequest;
        return false;
    }
    std::string name = line.substr(0, colon);
    // Also refuses an empty name and "Host :", where the blank before the colon is part of the
    // name and no token character.
    if (!IsToken(name)) {
        m_error = kBadRequest;
        return false;
    }
    std::string value = Trim(line.substr(colon + 1));
    for (unsigned char c : value) {
        if ((c < ' ' && c != '\t') || c == 0x7F) {
            m_error = kBadRequest;
            return false;
        }
    }
    // The line limit in Parse covers name and value together, so each is measured by itself here.
    if (name.size() > kMaxHeaderNameBytes || value.size() > kMaxHeaderValueBytes) {
        m_error = kHeadTooLarge;
        return false;
    }
    // Framing was settled by FinishHead before the body was read; a Content-Length or Host in the
    // trailer must not change the message now.
    if (m_stage == Stage::Trailer) {
        return true;  // checked, not kept
    }
    if (m_message.headers.size() >= kMaxHeaderLines) {
        m_error = kHeadTooLarge;
        return false;
    }
    m_message.headers.emplace_back(std::move(name), std::move(value));
    return true;
}

// Runs once, at the blank line that ends the head. It first gathers what the headers say, then
// judges the combination, and on success moves m_stage on to the body or to Done.
bool HttpRequestParser::FinishHead() {
    const bool http11 = m_message.version == "HTTP/1.1";
    int hosts = 0;
    int encodings = 0;
    bool hasLength = false;
    uint64_t length = 0;
    // HTTP/1.1 stays open unless told "close", and HTTP/1.0 closes unless told "keep-alive". For
    // HTTP/1.1 "keep-alive" is ignored below, so "close" wins in any order.
    m_message.keepAlive = http11;
    std::string encoding;
    for (const auto& [name, value] : m_message.headers) {
        if (Same(name, "Host")) {
            ++hosts;
        } else if (Same(name, "Content-Length")) {
            for (const std::string& item : Items(value)) {
                // Digits only, since stoull would also take a sign or leading blanks. Up to 18
                // digits fit in 64 bits, so it cannot throw here.
                if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) {
                    m_error = kBadRequest;
                    return false;
                }
                // More digits than any body the host takes: too large, whatever they say.
                const uint64_t number = item.size() > 18 ? UINT64_MAX : std::stoull(item);
                // Repeated lines and lists are treated alike: "5, 5" counts as 5, while "5, 6" is
                // refused.
                if (hasLength && number != length) {
                    m_error = kBadRequest;
                    return false;
                }
                hasLength = true;
                length = number;
            }
        } else if (Same(name, "Transfer-Encoding")) {
            ++encodings;
            encoding = value;
        } else if (Same(name, "Connection")) {
            for (const std::string& item : Items(value)) {
                if (Same(item, "close")) {
                    m_message.keepAlive = false;
                } else if (Same(item, "keep-alive") && !http11) {
                    m_message.keepAlive = true;
                }
            }
        } else if (Same(name, "Expect") && http11) {
            if (!Same(value, "100-continue")) {
                m_error = kExpectationFailed;
                return false;
            }
            m_message.expectContinue = true;
        }
    }
    if (hosts > 1 || (http11 && hosts == 0)) {
        m_error = kBadRequest;
        return false;
    }
    if (encodings > 0) {
        if (hasLength || encodings > 1 || !http11) {
            m_error = kBadRequest;
            return false;
        }
        // The whole value is compared, so "gzip, chunked" gets 501.
        if (!Same(encoding, "chunked")) {
            m_error = kNotImplemented;
            return false;
        }
        m_chunked = true;
        m_stage = Stage::ChunkSize;
        return true;
    }
    // Checked before any of the body is awaited. Without Content-Length the length is still 0, so
    // a request with neither framing header has no body and is Done.
    if (length > kMaxBodyBytes) {
        m_error = kTooLarge;
        return false;
    }
    m_remaining = length;
    m_stage = length > 0 ? Stage::Body : Stage::Done;
    return true;
}

HttpRequestParser::Result HttpRequestParser::Parse(const std::string& input) {
    // An error lasts until Reset: the input after it has no known request boundary.
    if (m_error != nullptr) {
        return Result::Error;
    }
    std::string line;
    for (;;) {
        switch (m_stage) {
            case Stage::RequestLine: {
                const size_t before = m_position;
                if (!NextLine(input, kMaxTargetBytes + kMaxMethodBytes + 16, line)) {
                    return m_error != nullptr ? Result::Error : Result::NeedMore;
                }
                m_headBytes += m_position - before;
                if (line.empty()) {
                    // Each blank line is two bytes, CR LF, so four make 8 and pass, and the fifth
                    // makes 10 and fails. m_headBytes holds nothing else until the request line is
                    // read.
                    if (m_headBytes > 2 * kMaxLeadingBlankLines) {
                        return Fail(kBadRequest);
                    }
                    continue;
                }
                if (!ParseRequestLine(line)) {
                    return Result::Error;
                }
                m_stage = Stage::Head;
                break;
            }
            case Stage::Head:
            case Stage::Trailer: {
                const size_t before = m_position;
                if (!NextLine(input, kMaxHeaderNameBytes + kMaxHeaderValueBytes + 8, line)) {
                    // No LF has come, so the rest of the input is one unfinished line. Counting it
                    // now stops a head that is too large before its line ends.
                    if (m_error == nullptr && input.size() - before + m_headBytes > kMaxHeadBytes) {
                        return Fail(kHeadTooLarge);
                    }
                    return m_error != nullptr ? Result::Error : Result::NeedMore;
                }
                m_headBytes += m_position - before;
                // m_headBytes runs on from the head into the trailer, so both share the one limit.
                if (m_headBytes > kMaxHeadBytes) {
                    return Fail(kHeadTooLarge);
                }
                if (line.empty()) {
                    if (m_stage == Stage::Trailer) {
                        m_stage = Stage::Done;
                    } else if (!FinishHead()) {
                        return Result::Error;
                    }
                    break;
                }
                if (!ParseHeaderLine(line)) {
                    return Result::Error;
                }
                break;
            }
            case Stage::Body: {
                // A body with a known length stays in the input until all of it is there, then is
                // copied once.
                if (input.size() - m_position < m_remaining) {
                    return Result::NeedMore;
                }
                m_message.body.assign(input, m_position, m_remaining);
                m_position += m_remaining;
                m_stage = Stage::Done;
                break;
            }
            case Stage::ChunkSize: {
                if (!NextLine(input, kMaxChunkLineBytes, line)) {
                    return m_error != nullptr ? Result::Error : Result::NeedMore;
                }
                // Hexadecimal digits, then perhaps extensions after ";" (ignored).
                size_t i = 0;
                uint64_t size = 0;
                for (; i < line.size() && qm::HexDigitValue(line[i]) >= 0; ++i) {
                    // Fifteen digits are at most 60 bits, so neither size nor its sum with the
                    // body length below can overflow. Leading zeros count as digits too.
                    if (i >= 15) {
                        return Fail(kTooLarge);
                    }
                    // "1A3" gives 1, then 1 * 16 + 10 = 26, then 26 * 16 + 3 = 419.
                    size = size * 16 + static_cast<uint64_t>(qm::HexDigitValue(line[i]));
                }
                size_t rest = i;
                while (rest < line.size() && IsBlank(line[rest])) {
                    ++rest;
                }
                // "5", "5 " and "5 ;name" are accepted; "5 x" and a line without a digit are not.
                if (i == 0 || (rest < line.size() && line[rest] != ';')) {
                    return Fail(kBadRequest);
                }
                for (size_t k = rest; k < line.size(); ++k) {
                    const unsigned char c = static_cast<unsigned char>(line[k]);
                    if ((c < ' ' && c != '\t') || c == 0x7F) {
                        return Fail(kBadRequest);
                    }
                }
                // The chunk of size 0 has no data and no CR LF of its own; trailer lines follow,
                // up to a blank line.
                if (size == 0) {
                    m_stage = Stage::Trailer;
                } else if (m_message.body.size() + size > kMaxBodyBytes) {
                    // Tested on the announced size before any data is taken, so the joined body
                    // never passes kMaxBodyBytes.
                    return Fail(kTooLarge);
                } else {
                    m_remaining = size;
                    m_stage = Stage::ChunkData;
                }
                break;
            }
            case Stage::ChunkData: {
                // Unlike a body of known length, a chunk is taken in whatever pieces arrive, which
                // lets Compact drop them from the input.
                const size_t take =
                    static_cast<size_t>(std::min<uint64_t>(m_remaining, input.size() - m_position));
                m_message.body.append(input, m_position, take);
                m_position += take;
                m_remaining -= take;
                if (m_remaining > 0) {
                    return Result::NeedMore;
                }
                m_stage = Stage::ChunkEnd;
                break;
            }
            case Stage::ChunkEnd: {
                if (input.size() - m_position < 2) {
                    // A single byte is enough to refuse if it is not CR; only a CR is worth
                    // waiting on.
                    if (input.size() > m_position && input[m_position] != '\r') {
                        return Fail(kBadRequest);
                    }
                    return Result::NeedMore;
                }
                if (input.compare(m_position, 2, "\r\n") != 0) {
                    return Fail(kBadRequest);
                }
                m_position += 2;
                m_stage = Stage::ChunkSize;
                break;
            }
            // Uses no more input, so bytes of a following request stay behind Consumed(), and
            // another Parse before Reset answers Complete again.
            case Stage::Done:
                return Result::Complete;
        }
    }
}

}  // namespace platform::isapi
