#include "qmvc/GatewayPipe.h"

#include <cstdlib>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "platform/isapi/Extension.h"
#include "platform/pipe/PipeClient.h"
#include "qmvc/GatewayConfig.h"

namespace qmvc {

namespace {

// The host's request that the thread answers now.
thread_local platform::isapi::ExtensionRequest* t_request = nullptr;

// Waits as the thread's request says; the host may answer other requests on the thread
// meanwhile, each with its own t_request, so the waiting one's is put back after.
class RequestWaiter final : public platform::pipe::Waiter {
public:
    bool WaitReadable(int fd, int timeoutMs) override {
        platform::isapi::ExtensionRequest* const mine = t_request;
        const bool readable = mine->WaitReadable(fd, timeoutMs);
        t_request = mine;
        return readable;
    }
};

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

enum class Attempts { One, AsTheRuleSays };

bool Exchange(Attempts attempts, const std::string& request, std::string& reply) {
    const std::string path = GetConfigValue(kPipePathKey);
    const std::string line = RequestLine(request);
    platform::pipe::TransactOptions options = GatewayOptions();
    platform::pipe::ConnectionPool* pool = &Connections();
    RequestWaiter waiter;
    if (const size_t sharing = t_request != nullptr ? t_request->RequestsOnThread() : 1;
        sharing > 1) {
        // A connection for each request the thread may hold, so that none of them waits for one
        // that another holds: they could only give it back once the thread is free.
        thread_local platform::pipe::ConnectionPool own(sharing);
        pool = &own;
        options.waiter = &waiter;
    }
    return attempts == Attempts::One ? pool->TransactOnce(path, line, reply, options)
                                     : pool->Transact(path, line, reply, options);
}

}  // namespace

PipeRequestScope::PipeRequestScope(platform::isapi::ExtensionRequest* ecb) : m_previous(t_request) {
    t_request = ecb;
}

PipeRequestScope::~PipeRequestScope() {
    t_request = m_previous;
}

bool PipeTransactOnce(const std::string& request, std::string& reply) {
    return Exchange(Attempts::One, request, reply);
}

bool PipeTransact(const std::string& request, std::string& reply) {
    return Exchange(Attempts::AsTheRuleSays, request, reply);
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
