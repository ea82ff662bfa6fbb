// libFuzzer target: the bytes of a web server's FastCGI connection, cut into receives as the
// first byte says, go through the record reader as the host's session reads them; every
// record's content lies inside the input, and name-value pairs that read written again read
// back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/isapi/fcgi/FcgiProtocol.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

namespace fcgi = platform::isapi::fcgi;
using fuzz::Check;

void CheckPairs(std::string_view bytes) {
    std::map<std::string, std::string> pairs;
    if (!fcgi::ReadPairs(bytes, pairs)) {
        return;
    }
    std::string again;
    for (const auto& [name, value] : pairs) {
        fcgi::AppendPair(again, name, value);
    }
    std::map<std::string, std::string> reread;
    Check(fcgi::ReadPairs(again, reread) && reread == pairs, "pairs read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    std::string input;
    std::map<uint16_t, std::string> params;  // per request, as the session gathers them
    size_t position = 0;
    for (size_t round = 0; position < length; ++round) {
        const size_t chunk = fuzz::ChunkSize(data[0], round, length - position);
        input.append(bytes + position, chunk);
        position += chunk;
        size_t at = 0;
        fcgi::Record record;
        fcgi::Next next;
        while ((next = fcgi::ReadRecord(input, at, record)) == fcgi::Next::Record) {
            Check(at <= input.size(), "position inside the input");
            Check(record.content.data() >= input.data() &&
                      record.content.data() + record.content.size() <= input.data() + at,
                  "content inside the record");
            Check(record.content.size() <= 0xFFFF, "content length");
            if (record.type == fcgi::kParams && record.content.empty()) {
                CheckPairs(params[record.requestId]);
                params.erase(record.requestId);
            } else if (record.type == fcgi::kParams) {
                params[record.requestId].append(record.content);
            } else if (record.type == fcgi::kGetValues) {
                CheckPairs(record.content);
            }
        }
        Check(at <= input.size(), "position inside the input");
        input.erase(0, at);
        if (next == fcgi::Next::Malformed) {
            break;
        }
    }
    for (const auto& [id, bytesOfParams] : params) {
        CheckPairs(bytesOfParams);
    }
    // What a record holds, written again, reads back whole.
    std::string written;
    fcgi::AppendRecord(written, fcgi::kStdout, 7,
                       std::string_view(bytes, std::min<size_t>(length, 0xFFFF)));
    size_t at = 0;
    fcgi::Record record;
    Check(fcgi::ReadRecord(written, at, record) == fcgi::Next::Record && at == written.size() &&
              record.content == std::string_view(bytes, std::min<size_t>(length, 0xFFFF)),
          "record read back");
    return 0;
}
