#pragma once

#include <string>

#include "platform/isapi/host/EventServer.h"
#include "platform/isapi/host/HttpRequestParser.h"
#include "platform/isapi/host/ServedRequest.h"

namespace platform::isapi {

// One request of the web host as the extension sees it: the server variables taken from the
// request and its connection when the extension asks for them, the body, and the response the
// extension builds, sent when the extension is done.
class HostRequest : public ServedRequest {
public:
    // The message and connection must outlive the request.
    HostRequest(HttpRequestMessage& message, const ConnectionInfo& connection,
                const std::string& scriptPath);

    bool GetServerVariable(const std::string& name, std::string& value) override;

    // The HTTP answer to what the extension built: nothing at all is "200 OK" with an empty body;
    // a refused header is "500" without a body. The extension's header lines go out in their
    // order, with one Content-Length of the real body size in the place of the extension's own
    // (or at the end); the body is left out for a HEAD request.
    std::string Answer(bool keepAlive) const;

private:
    const HttpRequestMessage& m_message;
    const ConnectionInfo& m_connection;
    const std::string& m_scriptPath;
};

// The host part of a Host header value: without the port, an IPv6 literal with its brackets.
std::string HostOfHostHeader(const std::string& host);

}  // namespace platform::isapi
