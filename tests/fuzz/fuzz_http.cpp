// libFuzzer target: the bytes of one connection go through the web host's request parser as the
// host feeds it (request after request, Compact while a chunked body is read), once cut into
// receives as the first byte says and once whole; both must read the same requests and end
// alike, and every request must keep the parser's limits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/isapi/host/HttpRequestParser.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using fuzz::Check;
using platform::isapi::HttpRequestMessage;
using platform::isapi::HttpRequestParser;

struct Outcome {
    std::vector<HttpRequestMessage> requests;
    std::string error;  // the status of the error that ended the connection, if any
};

bool HasControl(const std::string& text, bool tabAllowed) {
    for (unsigned char c : text) {
        if ((c < ' ' && !(tabAllowed && c == '\t')) || c == 0x7F) {
            return true;
        }
    }
    return false;
}

void CheckRequest(const HttpRequestMessage& m) {
    Check(!m.method.empty() && m.method.size() <= 32, "method");
    Check(m.version == "HTTP/1.1" || m.version == "HTTP/1.0", "version");
    Check(!m.target.empty() && m.target[0] == '/' &&
              m.target.size() <= platform::isapi::kMaxTargetBytes,
          "target");
    for (unsigned char c : m.target) {
        Check(c > ' ' && c != 0x7F, "target byte");
    }
    Check(m.headers.size() <= platform::isapi::kMaxHeaderLines, "header lines");
    size_t hosts = 0;
    for (const auto& [name, value] : m.headers) {
        Check(!name.empty() && name.size() <= platform::isapi::kMaxHeaderNameBytes, "header name");
        Check(value.size() <= platform::isapi::kMaxHeaderValueBytes, "header value");
        Check(!HasControl(name, false) && name.find(':') == std::string::npos, "name byte");
        Check(!HasControl(value, true), "value byte");
        Check(value.empty() || (value.front() != ' ' && value.back() != ' '), "value trimmed");
        hosts += name.size() == 4 && (name[0] | 0x20) == 'h' && (name[1] | 0x20) == 'o' &&
                 (name[2] | 0x20) == 's' && (name[3] | 0x20) == 't';
    }
    Check(hosts <= 1 && (m.version != "HTTP/1.1" || hosts == 1), "one Host");
    Check(m.body.size() <= platform::isapi::kMaxBodyBytes, "body size");
}

Outcome Run(const char* bytes, size_t length, unsigned seed, bool cut) {
    Outcome outcome;
    HttpRequestParser parser;
    std::string input;
    size_t position = 0;
    for (size_t round = 0; position < length; ++round) {
        const size_t chunk = cut ? fuzz::ChunkSize(seed, round, length - position) : length;
        input.append(bytes + position, chunk);
        position += chunk;
        for (;;) {
            const HttpRequestParser::Result result = parser.Parse(input);
            if (result == HttpRequestParser::Result::NeedMore) {
                parser.TakeContinue();
                parser.Compact(input);
                // What waits unread never passes a whole head, or a chunk line beside a body.
                Check(input.size() <= platform::isapi::kMaxHeadBytes + 2 || parser.HeadDone(),
                      "unread head bounded");
                break;
            }
            if (result == HttpRequestParser::Result::Error) {
                Check(parser.ErrorStatus() != nullptr, "error status");
                outcome.error = parser.ErrorStatus();
                return outcome;
            }
            Check(parser.Consumed() <= input.size(), "consumed");
            CheckRequest(parser.Message());
            outcome.requests.push_back(std::move(parser.Message()));
            input.erase(0, parser.Consumed());
            parser.Reset();
        }
    }
    return outcome;
}

bool Same(const HttpRequestMessage& a, const HttpRequestMessage& b) {
    return a.method == b.method && a.target == b.target && a.version == b.version &&
           a.headers == b.headers && a.body == b.body && a.keepAlive == b.keepAlive &&
           a.expectContinue == b.expectContinue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const Outcome cut = Run(bytes, size - 1, data[0], true);
    const Outcome whole = Run(bytes, size - 1, data[0], false);
    Check(cut.requests.size() == whole.requests.size(), "same requests either way");
    for (size_t i = 0; i < cut.requests.size(); ++i) {
        Check(Same(cut.requests[i], whole.requests[i]), "same request either way");
    }
    Check(cut.error.empty() == whole.error.empty(), "same end either way");
    return 0;
}
