#include "qmvc/GatewayPipe.h"

#include <cstdlib>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeClient.h"
#include "qmvc/GatewayConfig.h"

namespace qmvc {

namespace {

std::string RequestLine(const std::string& request) {
    return qm::TrimCopy(request) + "\r\n";
}

// The process's kept connections to the server, shared by every request thread.
platform::pipe::ConnectionPool& Connections() {
    static platform::pipe::ConnectionPool pool;
    return pool;
}

platform::pipe::TransactOptions GatewayOptions() {
    platform::pipe::TransactOptions options;
    options.exchangeTimeoutMs = kPipeExchangeTimeoutMs;
    return options;
}

}  // namespace

bool PipeTransactOnce(const std::string& request, std::string& reply) {
    return Connections().TransactOnce(GetConfigValue(kPipePathKey), RequestLine(request), reply,
                                      GatewayOptions());
}

bool PipeTransact(const std::string& request, std::string& reply) {
    return Connections().Transact(GetConfigValue(kPipePathKey), RequestLine(request), reply,
                                  GatewayOptions());
}

std::string CleanPipeArgument(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            clean += c;
        }
    }
    qm::Trim(clean);
    return clean;
}

std::vector<std::string> SplitReply(const std::string& reply) {
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        const size_t blank = reply.find(' ', start);
        if (blank == std::string::npos) {
            tokens.push_back(reply.substr(start));
            return tokens;
        }
        tokens.push_back(reply.substr(start, blank - start));
        start = blank + 1;
    }
}

long ReplyNumber(const std::string& token) {
    return std::strtol(token.c_str(), nullptr, 10);
}

bool AgentsOnline(const std::u16string& department, const char* site) {
    if (site == nullptr) {
        return false;
    }
    std::string request = std::string("SOL2 2 ") + site;
    if (!department.empty()) {
        request += " " + qm::TrimCopy(qm::UrlEncode(qm::Base64EncodeWide(department)));
    }
    std::string reply;
    if (!PipeTransact(request, reply)) {
        return false;
    }
    const std::vector<std::string> tokens = SplitReply(reply);
    if (tokens.size() != 5) {
        return false;
    }
    return ReplyNumber(department.empty() ? tokens[2] : tokens[4]) > 0;
}

}  // namespace qmvc
