#include "platform/isapi/host/HostRequest.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

#include <ostream>

#include "common/Log.h"
#include "common/StringUtil.h"

namespace platform::isapi {

namespace {

// CGI name of a request header: HTTP_ and the name in upper case with "-" as "_".
std::string HeaderVariable(const std::string& name) {
    std::string variable = "HTTP_";
    for (char c : name) {
        variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return variable;
}

bool SameName(const std::string& a, const char* b) {
    return qm::ToLower(a) == qm::ToLower(b);
}

}  // namespace

std::string AddressText(const Poco::Net::SocketAddress& address) {
    const Poco::Net::IPAddress& ip = address.host();
    if (ip.family() == Poco::Net::IPAddress::IPv6 && ip.isIPv4Mapped()) {
        const auto* bytes = static_cast<const unsigned char*>(ip.addr());
        return Poco::Net::IPAddress(bytes + 12, 4).toString();
    }
    return ip.toString();
}

std::string HostOfHostHeader(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    const size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

HostRequest::HostRequest(const Poco::Net::HTTPServerRequest& request, std::string body,
                         const std::string& scriptPath)
    : BufferedRequest({}, std::move(body)) {
    const std::string& target = request.getURI();
    const size_t question = target.find('?');
    const std::string remote = AddressText(request.clientAddress());
    const std::string local = AddressText(request.serverAddress());
    const std::string host = HostOfHostHeader(request.get("Host", ""));
    m_variables = {
        {"REQUEST_METHOD", request.getMethod()},
        // Raw: the extension decodes it itself, and some handlers pass it on as it came.
        {"QUERY_STRING",
         question == std::string::npos ? std::string() : target.substr(question + 1)},
        {"SCRIPT_NAME", scriptPath},
        {"URL", target.substr(0, question)},
        {"SERVER_PROTOCOL", request.getVersion()},
        // Without a Host header: the address the request came in on, as a URL writes it.
        {"SERVER_NAME", !host.empty()                          ? host
                        : local.find(':') != std::string::npos ? "[" + local + "]"
                                                               : local},
        {"SERVER_PORT", std::to_string(request.serverAddress().port())},
        {"LOCAL_ADDR", local},
        {"HTTPS", request.secure() ? "on" : "off"},
        {"REMOTE_ADDR", remote},
        {"REMOTE_HOST", remote},
        {"REMOTE_PORT", std::to_string(request.clientAddress().port())},
        {"CONTENT_TYPE", request.get("Content-Type", "")},
        {"CONTENT_LENGTH", std::to_string(m_body.size())},
        {"AUTH_TYPE", ""},
        {"AUTH_USER", ""},
        {"REMOTE_USER", ""},
    };
    for (const auto& [name, value] : request) {
        std::string& variable = m_variables[HeaderVariable(name)];
        if (!variable.empty()) {
            // Several Cookie headers are one cookie list; other repeated headers join with commas.
            variable += SameName(name, "Cookie") ? "; " : ", ";
        }
        variable += value;
    }
}

void HostRequest::Send(Poco::Net::HTTPServerResponse& response) const {
    using Poco::Net::HTTPResponse;
    std::string body;
    switch (m_response.GetKind()) {
        case Response::Kind::Refused:
            FILE_LOG(logWARNING) << "The extension's response was refused: a header block or "
                                    "redirect address with CR, LF or NUL, or not a header at all";
            response.setStatusAndReason(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
            break;
        case Response::Kind::Redirect:
            response.setStatusAndReason(HTTPResponse::HTTP_FOUND);
            response.add("Location", m_response.Location());
            break;
        case Response::Kind::None:
            body = m_response.Body();
            break;
        case Response::Kind::Headers: {
            response.setStatusAndReason(
                static_cast<HTTPResponse::HTTPStatus>(m_response.StatusCode()),
                m_response.Reason());
            for (const auto& [name, value] : m_response.OutgoingHeaders()) {
                response.add(name, value);
            }
            body = m_response.Body();
            break;
        }
    }
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    std::ostream& out = response.send();
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
}

}  // namespace platform::isapi
