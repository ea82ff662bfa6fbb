#pragma once

#include <poll.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The interface between a web host and an extension library that answers its requests.
//
// The library exports, with C linkage, four entry points (the function types below): the host
// loads it, calls AttachExtension once before it serves anything, GetExtensionVersion once, then
// HttpExtensionProc for every request, on many threads at once, and TerminateExtension before it
// unloads the library. Each call of HttpExtensionProc gets an ExtensionRequest that lives for the
// duration of that call only. A fifth entry point, HttpExtensionSharesThread, is optional: with
// it the host may answer some requests on its event loop, several on one thread by turns.
namespace platform::isapi {

// The interface version: major in the high 16 bits, minor in the low 16 bits.
// Minor 1 added WaitReadable, RequestsOnThread and HttpExtensionSharesThread.
inline constexpr uint32_t kInterfaceVersion = (1u << 16) | 1u;

inline constexpr size_t kDescriptionSize = 256;

// WaitReadable on the calling thread itself: the thread sleeps in poll. With fd -1 and no limit
// nothing could end the wait, so it ends at once.
inline bool PollReadable(int fd, int timeoutMs) {
    if (fd < 0 && timeoutMs < 0) {
        return false;
    }
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&entry, fd < 0 ? 0 : 1, timeoutMs);
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

// What GetExtensionVersion fills in.
struct ExtensionVersion {
    uint32_t version = 0;
    char description[kDescriptionSize] = {};  // zero-terminated
};

// What HttpExtensionProc answers.
enum RequestStatus : uint32_t {
    kRequestSuccess = 1,
    kRequestError = 4,
};

// One HTTP request as the host hands it to the extension.
//
// The response is one of: nothing at all (the host then answers "200 OK" with an empty body), a
// header block followed by any number of body writes, or a redirect. The host holds the whole
// response until HttpExtensionProc returns and then sends it with a Content-Length of its own
// (replacing the value of one the extension gave, never adding a second), so the connection can
// stay open whatever keepConnection says.
class ExtensionRequest {
public:
    virtual ~ExtensionRequest() = default;

    // A server variable: the CGI names (REQUEST_METHOD, QUERY_STRING, SERVER_NAME, REMOTE_ADDR,
    // ...) and HTTP_<NAME> for every request header (upper case, "-" as "_"), read in full. False,
    // with value empty, for a variable the host does not have.
    virtual bool GetServerVariable(const std::string& name, std::string& value) = 0;

    // The whole request body; the host has read it before the call.
    virtual const std::string& Body() const = 0;

    // Sends the status ("200 OK") and the header block: lines "Name: value" each ended by CR LF,
    // then one empty line; lines go out as given and in their order. Only the first of this and
    // SendRedirect counts. False, and nothing sent, when the response has begun already, or the
    // block is malformed: CR, LF or NUL inside a line, a line that is not a header.
    virtual bool SendResponseHeader(const std::string& status, const std::string& headers,
                                    bool keepConnection) = 0;

    // Appends body bytes; length gets the number taken (all or none). False when the client has
    // gone, or the response is a redirect or was refused.
    virtual bool WriteClient(const void* data, size_t& length) = 0;

    // Answers "302 Found" with the location exactly as given (a relative one stays relative).
    // False, and nothing sent, when the response has begun already or the location is empty or
    // holds CR, LF or NUL.
    virtual bool SendRedirect(const std::string& location) = 0;

    // Waits until fd has something to read (or its peer has closed), or timeoutMs has passed
    // (negative: no limit); true when fd is readable. With fd -1 it only pauses. On the host's
    // event loop the loop serves other requests meanwhile, so nothing may be held locked across
    // this call; elsewhere the thread itself waits.
    virtual bool WaitReadable(int fd, int timeoutMs) { return PollReadable(fd, timeoutMs); }

    // How many requests this thread may be answering at once, each on a stack of its own and
    // waiting in WaitReadable by turns: 1 on a thread of the request's own, more on the host's
    // event loop. What the extension keeps per thread for its requests needs this many places.
    virtual size_t RequestsOnThread() const { return 1; }

    // What the extension keeps of this request from HttpExtensionSharesThread to
    // HttpExtensionProc (what it read of it, so as not to read it twice); released with the
    // request, whether or not HttpExtensionProc ran.
    void KeepState(std::shared_ptr<void> state) { m_state = std::move(state); }
    const std::shared_ptr<void>& KeptState() const { return m_state; }

private:
    std::shared_ptr<void> m_state;
};

// The entry points, by the names under which the library exports them.
using AttachExtensionFunction = bool (*)();
using GetExtensionVersionFunction = bool (*)(ExtensionVersion* version);
using HttpExtensionProcFunction = uint32_t (*)(ExtensionRequest* request);
using TerminateExtensionFunction = bool (*)(uint32_t flags);
// Optional: whether the request, while it is answered, waits for nothing but WaitReadable (no
// database, no mail, no file, no lock held for long), so that the host may answer it on its event
// loop beside others. The host calls it on the loop, so it must be quick. A library without it
// has each request answered on a thread of its own.
using HttpExtensionSharesThreadFunction = bool (*)(ExtensionRequest* request);

inline constexpr const char* kAttachExtensionName = "AttachExtension";
inline constexpr const char* kGetExtensionVersionName = "GetExtensionVersion";
inline constexpr const char* kHttpExtensionProcName = "HttpExtensionProc";
inline constexpr const char* kTerminateExtensionName = "TerminateExtension";
inline constexpr const char* kHttpExtensionSharesThreadName = "HttpExtensionSharesThread";

// Flags of TerminateExtension.
inline constexpr uint32_t kTerminateMustUnload = 1;

}  // namespace platform::isapi
