#pragma once

#include <string>

#include "platform/isapi/BufferedRequest.h"

namespace Poco::Net {
class HTTPServerRequest;
class HTTPServerResponse;
class SocketAddress;
}  // namespace Poco::Net

namespace platform::isapi {

// One request of the web host as the extension sees it: the server variables taken from the
// POCO request, the body the host read, and the response the extension builds, sent when the
// extension is done.
class HostRequest : public BufferedRequest {
public:
    HostRequest(const Poco::Net::HTTPServerRequest& request, std::string body,
                const std::string& scriptPath);

    // Sends what the extension built: nothing at all is "200 OK" with an empty body; a refused
    // header is "500" without a body. The extension's header lines go out in their order, with
    // one Content-Length of the real body size in the place of the extension's own.
    void Send(Poco::Net::HTTPServerResponse& response) const;
};

// The address as dotted IPv4 when it is one, also inside an IPv4-mapped IPv6 address; other IPv6
// addresses in their text form.
std::string AddressText(const Poco::Net::SocketAddress& address);

// The host part of a Host header value: without the port, an IPv6 literal with its brackets.
std::string HostOfHostHeader(const std::string& host);

}  // namespace platform::isapi
