#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The interface between a web host and an extension library that answers its requests.
//
// The library exports, with C linkage, four entry points (the function types below): the host
// loads it, calls AttachExtension once before it serves anything, GetExtensionVersion once, then
// HttpExtensionProc for every request, on many threads at once, and TerminateExtension before it
// unloads the library. Each call of HttpExtensionProc gets an ExtensionRequest that lives for the
// duration of that call only.
namespace platform::isapi {

// The interface version: major in the high 16 bits, minor in the low 16 bits.
inline constexpr uint32_t kInterfaceVersion = (1u << 16) | 0u;

inline constexpr size_t kDescriptionSize = 256;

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
};

// The entry points, by the names under which the library exports them.
using AttachExtensionFunction = bool (*)();
using GetExtensionVersionFunction = bool (*)(ExtensionVersion* version);
using HttpExtensionProcFunction = uint32_t (*)(ExtensionRequest* request);
using TerminateExtensionFunction = bool (*)(uint32_t flags);

inline constexpr const char* kAttachExtensionName = "AttachExtension";
inline constexpr const char* kGetExtensionVersionName = "GetExtensionVersion";
inline constexpr const char* kHttpExtensionProcName = "HttpExtensionProc";
inline constexpr const char* kTerminateExtensionName = "TerminateExtension";

// Flags of TerminateExtension.
inline constexpr uint32_t kTerminateMustUnload = 1;

}  // namespace platform::isapi
