// libFuzzer target: requests as a gateway sends them on the pipe. The input, cut into messages
// as the first byte says, goes through the server's end of a real connection; each request read
// is then taken apart as the server's visitor requests are: the line trimmed and cut into
// tokens, and every token after the command's read as an argument list, encoded and not.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/ParamMap.h"
#include "common/StringUtil.h"
#include "platform/pipe/Pipe.h"
#include "platform/pipe/PipeConnection.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using fuzz::Check;

int g_client = -1;
platform::pipe::PipeConnection* g_server = nullptr;

void CheckArguments(const std::string& list, bool decode) {
    CParamMap arguments;
    arguments.Parse(list, decode);
    // Every entry, written as the gateway writes arguments, reads back the same.
    std::string written;
    for (const auto& [name, value] : arguments.Entries()) {
        Check(name.find('&') == std::string::npos && name.find('=') == std::string::npos,
              "argument name");
        if (!name.empty() && name.find('\0') == std::string::npos &&
            value.find('\0') == std::string::npos) {
            // Names are taken as they stand, values decoded.
            written += (written.empty() ? "" : "&") + name + "=" + qm::UrlEncode(value);
        }
    }
    if (decode) {
        CParamMap reread;
        reread.Parse(written, true);
        for (const auto& [name, value] : reread.Entries()) {
            Check(arguments.GetString(name) == value, "argument read back");
        }
    }
    arguments.Get("GID");
    arguments.GetString("SID");
}

void CheckRequest(const std::string& request) {
    const std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(request));
    for (const std::string& token : tokens) {
        Check(!token.empty() && token.find(' ') == std::string::npos, "token");
    }
    for (size_t i = 2; i < tokens.size(); ++i) {
        CheckArguments(tokens[i], true);
        CheckArguments(tokens[i], false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FILELog::ReportingLevel() = logERROR;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
        return 1;
    }
    g_client = fds[0];
    g_server = new platform::pipe::PipeConnection(fds[1]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || g_server == nullptr) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    size_t position = 0;
    for (size_t round = 0; position < length; ++round) {
        // A request is never empty: a zero-length message reads as the end of the connection.
        const size_t chunk = data[0] < 16 ? length - position
                                          : fuzz::ChunkSize(data[0], round, length - position) * 8;
        const size_t take = std::min(chunk, length - position);
        Check(send(g_client, bytes + position, take, 0) == static_cast<ssize_t>(take), "send");
        std::string request;
        Check(g_server->TakeRequest(request) == platform::pipe::PipeConnection::Read::Request,
              "request taken");
        Check(request == std::string(bytes + position, take), "request whole");
        position += take;
        CheckRequest(request);
    }
    CheckRequest(std::string(bytes, length));
    return 0;
}
