#pragma once

#include <cstddef>
#include <string>

#include "common/ParamMap.h"

namespace platform::isapi {
class ExtensionRequest;
}

// One HTTP request to the gateway, from the start to the end of one HttpExtensionProc call: its
// parameters (from the query string or the POST body; names upper-cased, so lookups ignore case),
// its server variables, and the response written through it. Everything is answered on the
// calling thread; the object is never shared.
class CGatewayRequest {
public:
    // The host's request is borrowed for the duration of the call.
    explicit CGatewayRequest(platform::isapi::ExtensionRequest* ecb);
    CGatewayRequest(const CGatewayRequest&) = delete;
    CGatewayRequest& operator=(const CGatewayRequest&) = delete;

    // The server variable in full; empty when the host does not have it.
    std::string GetVariable(const char* name) const;
    // The whole POST body as the host read it.
    const std::string& GetBody() const;

    // Replaces the parameters by those of the text (a null text leaves none).
    void Parse(const char* text, bool decode);
    void Parse(const std::string& text, bool decode) { Parse(text.c_str(), decode); }
    // The value, or null when the name is absent or its value empty.
    const char* GetParam(const char* name);
    const char* GetParam(const std::string& name) { return GetParam(name.c_str()); }
    // The value, empty where GetParam gives null.
    std::string GetParamString(const std::string& name);
    // The whole value as it was decoded, also past a NUL byte; empty when absent.
    std::string GetParamBytes(const std::string& name) const;
    // Every parameter as NAME=value (value URL-encoded) joined by "&", in name order.
    std::string Serialize() const;
    // Drops "qmdate", the date the monitoring script adds to every request to defeat caches.
    void DropDateParam();
    // Removes the parameter, if any.
    void RemoveParam(const std::string& name);
    // Cuts the parameter's value to at most maxBytes (at a UTF-8 character boundary).
    void CapParam(const std::string& name, size_t maxBytes);
    // The same for every parameter.
    void CapParams(size_t maxBytes);
    // Whether the parameter is there at all, empty or not.
    bool HasParam(const std::string& name) const;

    // Reads the method, fills the parameters and runs the action's handler, which writes the
    // whole response.
    void Dispatch();
    // Whether Dispatch would wait for nothing but the server's pipe (no database, mail or file),
    // so that the host may answer the request on its event loop (HttpExtensionSharesThread).
    // Reads the parameters as Dispatch does, without its warnings.
    bool WaitsOnlyForPipe();
    enum class Refusal { Logged, Quiet };
    // Dispatch's first steps: the method, then the parameters from the POST body or (for every
    // other method) the query string. False when the request ends here without any output: no
    // method, an empty query, or an identifier parameter (GID, SID, QMSUID, QMSID) that is not
    // IsSafeIdentifier (logged as a warning unless Quiet, and then when it is read again). Read
    // once: a second call answers as the first.
    bool ReadParameters(std::string& method, Refusal refusal = Refusal::Logged);

    // Sends "200 OK" and the block (header lines, then an empty line) with keep-connection false;
    // only the first header of a request goes out.
    void SendHeaders(const char* headers);
    void SendHeaders(const std::string& headers) { SendHeaders(headers.c_str()); }
    // SendHeaders of the HTML type, the lower-case no-cache lines and the page expiry.
    void SendHtmlHeaders();
    // The status and block as given; false when a header went out already or the host refused.
    bool SendResponseHeader(const char* status, const std::string& headers, bool keepConnection);
    bool HeadersSent() const { return m_headersSent; }

    // The text up to its first zero byte; a null text writes nothing. Write failures (a client
    // that has gone) are ignored.
    void Write(const char* text);
    void Write(const std::string& text) { Write(text.c_str()); }
    // Every byte: 0, or -1 when a write fails or takes nothing.
    int WriteBinary(size_t count, const void* bytes);
    // "302" to the address; nothing for a null or unsafe one (CR, LF or NUL) or after a header.
    void Redirect(const char* address);
    void Redirect(const std::string& address) { Redirect(address.c_str()); }
    // The result image of the code with its own Content-Length (keep-connection true).
    void SendResultGif(int code);

    // The cookie's value (name compared without case, value not decoded), or "".
    std::string GetCookie(const std::string& name) const;
    // The visitor's session cookie of the site.
    std::string GetSessionCookie(const std::string& site) const;

private:
    CParamMap m_params;
    platform::isapi::ExtensionRequest* m_ecb;
    bool m_headersSent = false;
    // What ReadParameters found, once it has read them, and the refused identifier parameter
    // whose warning is still to be written.
    enum class Reading { NotYet, Readable, Refused };
    Reading ReadOnce();
    Reading m_reading = Reading::NotYet;
    std::string m_method;
    const char* m_unloggedRefusal = nullptr;
};

namespace qmvc {

// True for a text that may become part of a header name, a cookie, a redirect or a pipe token:
// 1 to 64 ASCII letters, digits, ".", "_" or "-". Site names and session ids are of this form.
bool IsSafeIdentifier(const std::string& text);
// The same; false for a null text.
bool IsSafeIdentifier(const char* text);

}  // namespace qmvc
