/*
 * Serves the extension and the static files beside it over HTTP or HTTPS. Start checks the
 * settings, prepares TLS and the listening socket, and gives the event server a factory that makes
 * an HttpSession for a connection. OnInput parses one request and Route picks the extension, a
 * redirect, a static file or 404; requests for the extension are finished later by Work or
 * Overloaded, the others at once. The sessions share one Site, which is not changed once the
 * server runs and must outlive them, so Stop ends the server before it frees the Site.
 */
#include "platform/isapi/host/WebHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "common/Log.h"
#include "platform/isapi/host/ExtensionModule.h"
#include "platform/isapi/host/HostRequest.h"
#include "platform/isapi/host/HttpAnswer.h"
#include "platform/isapi/host/StaticFiles.h"

namespace platform::isapi {

namespace {

// OpenSSL queues errors for each thread. The oldest is reported and the rest are cleared, so that
// they cannot be taken for the outcome of a later call.
std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0) {
        ERR_error_string_n(code, text, sizeof text);
    }
    ERR_clear_error();
    return text;
}

// The caller owns the context returned; on null, error is set and nothing is left to free.
SSL_CTX* TlsContext(const HostSettings& settings, std::string& error) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        error = "no TLS context: " + OpenSslError();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // A write that waits for the socket may be retried from a buffer that has grown meanwhile.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    // The calls run in this order and stop at the first failure. The last one needs both files
    // loaded, as it checks that the key belongs to the certificate.
    if (SSL_CTX_set_cipher_list(context, "HIGH:!aNULL:!MD5") != 1 ||
        SSL_CTX_use_certificate_chain_file(context, settings.CertificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, settings.PrivateKeyFile.c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_check_private_key(context) != 1) {
        error = "the certificate or key cannot be used: " + OpenSslError();
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // namespace

// What the sessions need from the settings. The module is borrowed and must outlive the host; the
// TLS context is owned, so a Start that fails after creating it frees it along with the Site.
struct WebHost::Site {
    const ExtensionModule* module = nullptr;
    std::string scriptPath;
    std::string staticPrefix;
    std::string staticFolder;
    SSL_CTX* tls = nullptr;

    ~Site() {
        if (tls != nullptr) {
            SSL_CTX_free(tls);
        }
    }
};

namespace {

// One connection of the web host: requests read by the strict parser, answered by the
// extension (on a worker, or in a fiber on the loop when it says it waits only through the host)
// or by the host on the loop.
class HttpSession : public Session {
public:
    HttpSession(const WebHost::Site& site, const ConnectionInfo& info)
        : m_site(site), m_info(info) {}

    // Handles at most one request per call; bytes that follow it stay in input.
    Step OnInput(std::string& input, Output& output) override {
        switch (m_parser.Parse(input)) {
            case HttpRequestParser::Result::NeedMore:
                if (m_parser.TakeContinue()) {
                    output.bytes += "HTTP/1.1 100 Continue\r\n\r\n";
                }
                m_parser.Compact(input);
                // The flag is true once any byte of a request has come. Both tests are needed: an
                // unfinished request line is in input but not yet used by the parser, while
                // Compact may empty input in the middle of a chunked body.
                return {Step::Kind::Wait, !input.empty() || m_parser.Started()};
            case HttpRequestParser::Result::Error: {
                const std::string status = m_parser.ErrorStatus();
                if (status.compare(0, 3, "413") == 0) {
                    FILE_LOG(logWARNING)
                        << "A request body of more than " << kMaxBodyBytes << " bytes was refused";
                }
                // What follows cannot be read as a request: the connection ends after the answer.
                output.bytes += EmptyAnswer(status, false);
                return {Step::Kind::Respond, false, false};
            }
            case HttpRequestParser::Result::Complete:
                break;
        }
        // The order matters: Reset clears both the message and the count that Consumed() answers,
        // so they are used first.
        m_request = std::move(m_parser.Message());
        input.erase(0, m_parser.Consumed());
        m_parser.Reset();
        return Route(output);
    }

    bool Work(std::string& output) override {
        // Read first, since m_request is emptied below. The same flag goes into the answer and
        // back to the server, so the two agree.
        const bool keep = m_request.keepAlive;
        m_site.module->Call(*m_ecb);
        output = m_ecb->Answer(keep);
        // m_ecb is a view of m_request, so it goes before the request it looks at.
        m_ecb.reset();
        m_request = HttpRequestMessage();
        return keep;
    }

    // Ends a request that was routed to the extension without calling it; the false matches the
    // "Connection: close" in the answer.
    bool Overloaded(std::string& output) override {
        output = EmptyAnswer("503 Service Unavailable", false);
        m_ecb.reset();
        m_request = HttpRequestMessage();
        return false;
    }

private:
    Step Answer(Output& output, const std::string& status, const std::string& extra = {}) {
        output.bytes += EmptyAnswer(status, m_request.keepAlive, extra);
        return {Step::Kind::Respond, false, m_request.keepAlive};
    }

    Step Route(Output& output) {
        const std::string& target = m_request.target;
        const size_t question = target.find('?');
        // Without "?" the count is npos and the path is the whole target. It is still URL-encoded,
        // and it is compared as sent.
        const std::string path = target.substr(0, question);
        // Comes before the static prefix, under which the script path itself also falls.
        if (path == m_site.scriptPath) {
            // Kept in a member because the call into the extension happens later, in Work.
            m_ecb.emplace(m_request, m_info, m_site.scriptPath);
            Step step{Step::Kind::Work};
            step.onLoop = m_site.module->SharesThread(*m_ecb);
            return step;
        }
        // With the script path "/app/", a request for "/app?x=1" is sent on to "/app/?x=1", its
        // query kept.
        if (path + "/" == m_site.scriptPath) {
            // Relative addresses in the extension's pages need the folder form.
            return Answer(
                output, "301 Moved Permanently",
                "Location: " + m_site.scriptPath +
                    (question == std::string::npos ? std::string() : target.substr(question)) +
                    "\r\n");
        }
        if (path.compare(0, m_site.staticPrefix.size(), m_site.staticPrefix) == 0) {
            return StaticFile(path.substr(m_site.staticPrefix.size()), output);
        }
        return Answer(output, "404 Not Found");
    }

    Step StaticFile(const std::string& encodedPath, Output& output) {
        const std::string& method = m_request.method;
        if (method != "GET" && method != "HEAD") {
            return Answer(output, "405 Method Not Allowed", "Allow: GET, HEAD\r\n");
        }
        const std::string file = ResolveStaticFile(m_site.staticFolder, encodedPath);
        const int fd = file.empty() ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // Size and type are asked of the open descriptor, so they describe the file that will be
        // sent even if the name has come to mean another since it was resolved.
        if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0) {
                close(fd);
            }
            return Answer(output, "404 Not Found");
        }
        output.bytes += AnswerHead("200 OK", m_request.keepAlive) +
                        "Content-Type: " + MimeTypeOf(file) +
                        "\r\nLast-Modified: " + HttpDate(info.st_mtime) +
                        "\r\nContent-Length: " + std::to_string(info.st_size) + "\r\n\r\n";
        // HEAD gets the same head as GET, with the full Content-Length, but no body.
        if (method == "HEAD" || info.st_size == 0) {
            close(fd);
        } else {
            // The descriptor passes to the output; the session does not close it. fileLeft equals
            // the announced Content-Length.
            output.file = fd;
            output.fileOffset = 0;
            output.fileLeft = static_cast<uint64_t>(info.st_size);
        }
        return {Step::Kind::Respond, false, m_request.keepAlive};
    }

    const WebHost::Site& m_site;
    const ConnectionInfo m_info;
    HttpRequestParser m_parser;
    // Declared before m_ecb and so destroyed after it, as the view needs.
    HttpRequestMessage m_request;
    // The extension's view of m_request, from its routing until it is answered.
    std::optional<HostRequest> m_ecb;
};

}  // namespace

// Answers a listening socket that the caller owns, or -1 with error set. An empty host means all
// IPv4 addresses; names are not looked up.
int ListenTcp(const std::string& host, int port, int backlog, int& boundPort, std::string& error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // Both pointers look at the same storage; the address family that parses decides which one is
    // filled in.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    const std::string name = host.empty() ? "0.0.0.0" : host;
    if (inet_pton(AF_INET, name.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, name.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        error = "\"" + name + "\" is not an IP address";
        return -1;
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const int off = 0;
    // SO_REUSEADDR lets a restarted host bind while connections of the previous run are still in
    // TIME_WAIT.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        // "[::]" also takes IPv4 clients, as IPv4-mapped addresses.
        (storage.ss_family == AF_INET6 &&
         setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) ||
        bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        // Built before close, which could overwrite errno.
        error =
            "cannot listen on " + name + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    // getsockname has replaced storage with the bound address, so port 0 comes back as the port
    // the system chose.
    boundPort = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

EventServerLimits LimitsOf(const HostSettings& settings) {
    EventServerLimits limits;
    limits.threads = settings.Threads;
    limits.queue = static_cast<size_t>(settings.Queue);
    limits.idleSeconds = settings.KeepAliveSeconds;
    limits.requestSeconds = settings.RequestSeconds;
    limits.maxConnections = settings.MaxConnections;
    limits.connectionsPerAddress = settings.ConnectionsPerAddress;
    limits.loopRequests = settings.LoopRequests;
    return limits;
}

WebHost::WebHost() = default;

// Stopping here keeps the order of server first, Site second, whatever order the members are
// destroyed in.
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
    // Gives the absolute form with links resolved that ResolveStaticFile compares real paths with.
    if (realpath(settings.StaticFolder.c_str(), folder) == nullptr) {
        error = "the static folder " + settings.StaticFolder + " does not exist";
        return false;
    }
    auto site = std::make_unique<Site>();
    site->module = &module;
    site->scriptPath = settings.ScriptPath;
    // "/app/" and "/app/run" both give "/app/". Without any "/", npos + 1 is 0 and the prefix is
    // empty, which matches every path.
    site->staticPrefix = settings.ScriptPath.substr(0, settings.ScriptPath.rfind('/') + 1);
    site->staticFolder = folder;
    // Stored in the Site at once, so that the later failure returns free it too.
    if (settings.Tls() && (site->tls = TlsContext(settings, error)) == nullptr) {
        return false;
    }
    const int listener = ListenTcp(host, port, SOMAXCONN, m_port, error);
    if (listener < 0) {
        return false;
    }
    // A plain pointer stays good for the factory: moving the unique_ptr into m_site below does not
    // move the Site itself.
    const Site* shared = site.get();
    if (!m_server.Start(
            listener, site->tls,
            [shared](const ConnectionInfo& info) {
                return std::make_unique<HttpSession>(*shared, info);
            },
            LimitsOf(settings), error)) {
        return false;
    }
    m_site = std::move(site);
    return true;
}

void WebHost::Stop() {
    m_server.Stop();
    m_site.reset();
}

}  // namespace platform::isapi
