#include "platform/isapi/host/WebHost.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>
#include <stdlib.h>

#include <climits>
#include <istream>
#include <mutex>

#include "common/Log.h"
#include "platform/isapi/host/ExtensionModule.h"
#include "platform/isapi/host/HostRequest.h"
#include "platform/isapi/host/StaticFiles.h"

namespace platform::isapi {

namespace {

using Poco::Net::HTTPRequest;
using Poco::Net::HTTPRequestHandler;
using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

void SendEmpty(HTTPServerResponse& response, HTTPResponse::HTTPStatus status) {
    response.setStatusAndReason(status);
    response.setContentLength(0);
    response.send();
}

// How much of a body that is too long is still read (and dropped) before the "413", so that a
// client that sends its whole body before it reads gets the answer rather than a reset.
constexpr size_t kMaxDrainBytes = 16 * 1024 * 1024;

// Reads the whole body; false when it is longer than kMaxBodyBytes. A request with neither a
// length nor chunks has no body (HTTP/1.1), whatever its method.
bool ReadBody(HTTPServerRequest& request, std::string& body) {
    if (!request.hasContentLength() && !request.getChunkedTransferEncoding()) {
        return true;
    }
    std::istream& in = request.stream();
    char buffer[16384];
    size_t total = 0;
    const bool fits =
        !request.hasContentLength() || request.getContentLength64() <= Poco::Int64(kMaxBodyBytes);
    while (total <= kMaxDrainBytes && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
        const size_t n = static_cast<size_t>(in.gcount());
        total += n;
        if (fits && total <= kMaxBodyBytes) {
            body.append(buffer, n);
        }
    }
    if (total > kMaxBodyBytes) {
        body.clear();
        return false;
    }
    return true;
}

class ExtensionHandler : public HTTPRequestHandler {
public:
    ExtensionHandler(const ExtensionModule& module, const std::string& scriptPath)
        : m_module(module), m_scriptPath(scriptPath) {}

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
        std::string body;
        if (!ReadBody(request, body)) {
            FILE_LOG(logWARNING) << "A request body of more than " << kMaxBodyBytes
                                 << " bytes was refused";
            // A body beyond what is drained is left unread, so the connection cannot carry on.
            response.setKeepAlive(false);
            SendEmpty(response, HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE);
            return;
        }
        HostRequest ecb(request, std::move(body), m_scriptPath);
        m_module.Call(ecb);
        ecb.Send(response);
    }

private:
    const ExtensionModule& m_module;
    const std::string& m_scriptPath;
};

class StaticFileHandler : public HTTPRequestHandler {
public:
    StaticFileHandler(const std::string& folder, std::string encodedPath)
        : m_folder(folder), m_encodedPath(std::move(encodedPath)) {}

    void handleRequest(HTTPServerRequest& request, HTTPServerResponse& response) override {
        const std::string& method = request.getMethod();
        if (method != HTTPRequest::HTTP_GET && method != HTTPRequest::HTTP_HEAD) {
            response.set("Allow", "GET, HEAD");
            SendEmpty(response, HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
            return;
        }
        const std::string file = ResolveStaticFile(m_folder, m_encodedPath);
        if (file.empty()) {
            SendEmpty(response, HTTPResponse::HTTP_NOT_FOUND);
            return;
        }
        try {
            response.sendFile(file, MimeTypeOf(file));
        } catch (const Poco::Exception& e) {
            FILE_LOG(logWARNING) << "Static file not sent: " << e.displayText();
            if (!response.sent()) {
                SendEmpty(response, HTTPResponse::HTTP_NOT_FOUND);
            }
        }
    }

private:
    const std::string& m_folder;
    std::string m_encodedPath;
};

class StatusHandler : public HTTPRequestHandler {
public:
    StatusHandler(HTTPResponse::HTTPStatus status, std::string location = {})
        : m_status(status), m_location(std::move(location)) {}

    void handleRequest(HTTPServerRequest&, HTTPServerResponse& response) override {
        if (!m_location.empty()) {
            response.set("Location", m_location);
        }
        SendEmpty(response, m_status);
    }

private:
    HTTPResponse::HTTPStatus m_status;
    std::string m_location;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    HandlerFactory(const ExtensionModule& module, std::string scriptPath, std::string staticFolder)
        : m_module(module),
          m_scriptPath(std::move(scriptPath)),
          m_staticPrefix(m_scriptPath.substr(0, m_scriptPath.rfind('/') + 1)),
          m_staticFolder(std::move(staticFolder)) {}

    HTTPRequestHandler* createRequestHandler(const HTTPServerRequest& request) override {
        const std::string& target = request.getURI();
        const size_t question = target.find('?');
        const std::string path = target.substr(0, question);
        if (path == m_scriptPath) {
            return new ExtensionHandler(m_module, m_scriptPath);
        }
        if (path + "/" == m_scriptPath) {
            // Relative addresses in the extension's pages need the folder form.
            return new StatusHandler(
                HTTPResponse::HTTP_MOVED_PERMANENTLY,
                m_scriptPath +
                    (question == std::string::npos ? std::string() : target.substr(question)));
        }
        if (path.compare(0, m_staticPrefix.size(), m_staticPrefix) == 0) {
            return new StaticFileHandler(m_staticFolder, path.substr(m_staticPrefix.size()));
        }
        return new StatusHandler(HTTPResponse::HTTP_NOT_FOUND);
    }

private:
    const ExtensionModule& m_module;
    const std::string m_scriptPath;
    const std::string m_staticPrefix;
    const std::string m_staticFolder;
};

Poco::Net::Context::Ptr TlsContext(const HostSettings& settings) {
    static std::once_flag once;
    std::call_once(once, [] { Poco::Net::initializeSSL(); });
    Poco::Net::Context::Ptr context = new Poco::Net::Context(
        Poco::Net::Context::TLS_SERVER_USE, settings.PrivateKeyFile, settings.CertificateFile, "",
        Poco::Net::Context::VERIFY_NONE, 9, false, "HIGH:!aNULL:!MD5");
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    return context;
}

}  // namespace

struct WebHost::State {
    Poco::ThreadPool pool;
    std::unique_ptr<Poco::Net::HTTPServer> server;

    explicit State(int threads) : pool(2, threads, 60) {}
};

WebHost::WebHost() = default;

WebHost::~WebHost() {
    Stop();
}

bool WebHost::Start(const HostSettings& settings, const ExtensionModule& module,
                    std::string& error) {
    std::string host;
    int port = 0;
    if (!SplitListenAddress(settings.Listen, host, port)) {
        error = "Listen \"" + settings.Listen + "\" is not host:port";
        return false;
    }
    char folder[PATH_MAX];
    if (realpath(settings.StaticFolder.c_str(), folder) == nullptr) {
        error = "the static folder " + settings.StaticFolder + " does not exist";
        return false;
    }
    try {
        const Poco::Net::SocketAddress address(host.empty() ? "0.0.0.0" : host,
                                               static_cast<Poco::UInt16>(port));
        std::unique_ptr<Poco::Net::ServerSocket> socket;
        if (settings.Tls()) {
            socket = std::make_unique<Poco::Net::SecureServerSocket>(TlsContext(settings));
        } else {
            socket = std::make_unique<Poco::Net::ServerSocket>();
        }
        if (address.family() == Poco::Net::SocketAddress::IPv6) {
            // "[::]" also takes IPv4 clients, as IPv4-mapped addresses.
            socket->bind6(address, true, false);
        } else {
            socket->bind(address, true);
        }
        socket->listen(settings.Queue < 1024 ? settings.Queue : 1024);
        m_port = socket->address().port();

        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(settings.Threads);
        params->setMaxQueued(settings.Queue);
        params->setKeepAlive(true);
        params->setKeepAliveTimeout(Poco::Timespan(settings.KeepAliveSeconds, 0));
        params->setMaxKeepAliveRequests(0);
        params->setTimeout(Poco::Timespan(30, 0));
        m_state = std::make_unique<State>(settings.Threads);
        m_state->server = std::make_unique<Poco::Net::HTTPServer>(
            new HandlerFactory(module, settings.ScriptPath, folder), m_state->pool, *socket,
            params);
        m_state->server->start();
    } catch (const Poco::Exception& e) {
        error = "cannot listen on " + settings.Listen + ": " + e.displayText();
        m_state.reset();
        return false;
    }
    return true;
}

void WebHost::Stop() {
    if (m_state && m_state->server) {
        m_state->server->stopAll(true);
        m_state->server.reset();
    }
    m_state.reset();
}

}  // namespace platform::isapi
