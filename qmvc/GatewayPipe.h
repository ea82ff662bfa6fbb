#pragma once

#include <string>
#include <vector>

namespace platform::isapi {
class ExtensionRequest;
}

// The gateway's side of the local pipe to the server at the path of the setting PipePath: one
// request line and its reply per exchange, on a few connections that the process keeps open and
// its request threads share, one exchange at a time on each. Requests that the host answers on
// its event loop, several on one thread, have connections of their own per thread and wait
// through the host.
namespace qmvc {

// While it lives, the exchanges of the thread wait as the host's request says
// (ExtensionRequest::WaitReadable): one for each request, made where it enters the gateway.
class PipeRequestScope {
public:
    explicit PipeRequestScope(platform::isapi::ExtensionRequest* ecb);
    ~PipeRequestScope();
    PipeRequestScope(const PipeRequestScope&) = delete;
    PipeRequestScope& operator=(const PipeRequestScope&) = delete;

private:
    platform::isapi::ExtensionRequest* m_previous;
};

// The longest a request of the gateway waits for the server, all attempts and waits together:
// a server that does not answer holds a visitor's request no longer, and the visitor gets the
// handler's answer for no reply.
inline constexpr int kPipeExchangeTimeoutMs = 3000;

// One attempt: the request trimmed and ended by CR LF, sent once; waits while the server or every
// kept connection is busy, within kPipeExchangeTimeoutMs. A kept connection that the server has
// ended since is replaced without counting as the attempt. True when a non-empty reply came.
bool PipeTransactOnce(const std::string& request, std::string& reply);
// Up to four attempts, 250 ms apart, until a reply is not empty, all within
// kPipeExchangeTimeoutMs; a server that is not there fails each attempt at once. True when the
// reply is not empty ("error" counts as a reply).
bool PipeTransact(const std::string& request, std::string& reply);

// The text without any CR or LF, trimmed: a request argument can never end the request line.
std::string CleanPipeArgument(const std::string& text);

// The reply split at single blanks, empty tokens kept; the last token keeps the line end.
std::vector<std::string> SplitReply(const std::string& reply);
// The leading decimal number of a token ("4\r\n" is 4); 0 when there is none.
long ReplyNumber(const std::string& token);

// Whether agents of the site (of the department, when one is given) are available: "SOL2".
bool AgentsOnline(const std::u16string& department, const char* site);

}  // namespace qmvc
