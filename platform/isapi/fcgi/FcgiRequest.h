#pragma once

#include <map>
#include <string>

#include "platform/isapi/host/ServedRequest.h"

namespace platform::isapi {

// One FastCGI request as the extension sees it: the server variables are the FastCGI parameters
// the web server sent (the CGI names), the body is what it sent on the request's input; the
// response the extension builds goes back as CGI output when it is done.
class FcgiRequest : public ServedRequest {
public:
    FcgiRequest(std::map<std::string, std::string> parameters, std::string body)
        : ServedRequest(std::move(parameters), std::move(body)) {}

    // The CGI output of what the extension built: "Status:" and the header lines, with one
    // Content-Length; nothing at all is "200 OK" with an empty body, a refused header "500".
    std::string Output() const;
};

// The CGI output of a response without the extension: a status with an empty body.
std::string EmptyOutput(const std::string& status);

}  // namespace platform::isapi
