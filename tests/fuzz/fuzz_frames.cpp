// libFuzzer target: a received byte stream, cut into receives of varying sizes, goes through the
// frame reader in either form (what the server receives, what a console receives); every MSG
// payload goes through the message parser.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FrameReader.h"
#include "common/Log.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

void Check(bool condition) {
    fuzz::Check(condition, "frames");
}

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxPayload = 1 << 16;

void CheckMessage(const std::string& payload) {
    CProtocolMessage parsed;
    parsed.Parse(payload);
    // What Parse produced serialises into a text that parses back to the same message.
    CProtocolMessage again;
    again.Parse(parsed.Serialize());
    Check(again.GetHeaders() == parsed.GetHeaders());
    Check(again.GetBody() == parsed.GetBody());

    CProtocolMessage terminated;
    terminated.Parse(payload.c_str());
    terminated.GetHeader("Content-Type");
    Check(!terminated.Serialize().empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FILELog::ReportingLevel() = logERROR;  // the reader's warnings would flood the output
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the form (its lowest bit) and how the rest is cut into receives.
    const unsigned seed = data[0];
    const bool console = (seed & 1) != 0;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    CFrameReader reader;
    reader.SetLimits(kMaxLine, kMaxPayload);
    reader.SetForm(console ? CFrameReader::Form::kToConsole : CFrameReader::Form::kToServer);
    size_t pos = 0;
    size_t round = 0;
    while (pos < length) {
        const size_t chunk = fuzz::ChunkSize(seed, round, length - pos);
        reader.Append(bytes + pos, chunk);
        pos += chunk;
        ++round;
        bool ok = reader.Process();
        Check(reader.GetRemaining() >= 0);
        for (const CFrameReader::Item& item : reader.TakeQueue()) {
            Check(!item.line.empty() && item.line.size() <= kMaxLine);
            // A frame's line is the only one to start with "MSG"; only the console's form has
            // empty payloads.
            const bool frame = item.line.compare(0, 3, "MSG") == 0;
            Check(frame || item.payload.empty());
            Check(console || !frame || !item.payload.empty());
            if (frame) {
                std::vector<std::string> tokens = qm::Tokenize(item.line);
                Check(tokens.size() >= (console ? 4u : 5u) &&
                      std::strtoull(tokens[3].c_str(), nullptr, 10) == item.payload.size());
                Check(item.payload.size() <= kMaxPayload);
                CheckMessage(item.payload);
            }
        }
        if (!ok) {
            break;  // the connection closes here
        }
    }
    CheckMessage(std::string(bytes, length));
    return 0;
}
