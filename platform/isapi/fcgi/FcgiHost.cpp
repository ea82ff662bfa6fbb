#include "platform/isapi/fcgi/FcgiHost.h"

#include <arpa/inet.h>
#include <fcgiapp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/Log.h"
#include "platform/isapi/fcgi/FcgiRequest.h"
#include "platform/isapi/host/ExtensionModule.h"
#include "platform/isapi/host/WebHost.h"

namespace platform::isapi {

namespace {

// FCGX_Init once per process, before any request is initialised.
bool InitLibrary() {
    static const int result = FCGX_Init();
    return result == 0;
}

int ListenLocal(const std::string& path, int backlog, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "the socket path \"" + path + "\" is empty or too long";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    unlink(path.c_str());
    // Only the web server's group may hand requests to the gateway.
    const mode_t old = umask(0117);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(old);
    if (!bound || listen(fd, backlog) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int ListenTcp(const std::string& host, int port, int backlog, int& actualPort, std::string& error) {
    sockaddr_storage storage{};
    socklen_t length = 0;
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
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        error =
            "cannot listen on " + name + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    actualPort = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

// The body the web server sends, up to kMaxBodyBytes; false when it is longer.
bool ReadBody(FCGX_Request& request, std::string& body) {
    const char* lengthText = FCGX_GetParam("CONTENT_LENGTH", request.envp);
    const long long length = lengthText != nullptr ? std::atoll(lengthText) : 0;
    if (length <= 0) {
        return true;
    }
    if (static_cast<unsigned long long>(length) > kMaxBodyBytes) {
        return false;
    }
    body.resize(static_cast<size_t>(length));
    size_t got = 0;
    while (got < body.size()) {
        const int n = FCGX_GetStr(&body[got], static_cast<int>(body.size() - got), request.in);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    body.resize(got);
    return true;
}

}  // namespace

FcgiHost::~FcgiHost() {
    Stop();
}

bool FcgiHost::Start(const HostSettings& settings, const ExtensionModule& module,
                     std::string& error) {
    if (!InitLibrary()) {
        error = "the FastCGI library cannot be initialised";
        return false;
    }
    const int backlog = settings.Queue < 1024 ? settings.Queue : 1024;
    if (settings.Listen.rfind(kLocalSocketPrefix, 0) == 0) {
        m_localPath = settings.Listen.substr(std::strlen(kLocalSocketPrefix));
        m_socket = ListenLocal(m_localPath, backlog, error);
    } else {
        std::string host;
        int port = 0;
        if (!SplitListenAddress(settings.Listen, host, port)) {
            error = "Listen \"" + settings.Listen + "\" is not host:port or unix:PATH";
            return false;
        }
        m_socket = ListenTcp(host, port, backlog, m_port, error);
    }
    if (m_socket < 0) {
        return false;
    }
    m_stopping = false;
    m_keptConnections = std::vector<std::atomic<int>>(static_cast<size_t>(settings.Threads));
    for (int i = 0; i < settings.Threads; ++i) {
        std::atomic<int>& slot = m_keptConnections[static_cast<size_t>(i)];
        slot = -1;
        m_threads.emplace_back([this, &module, &slot] { Serve(module, slot); });
    }
    return true;
}

void FcgiHost::Serve(const ExtensionModule& module, std::atomic<int>& slot) {
    // Accepting is serialised, as the library asks for on some systems; answering is not.
    static std::mutex acceptMutex;
    FCGX_Request request;
    if (FCGX_InitRequest(&request, m_socket, 0) != 0) {
        FILE_LOG(logERROR) << "A FastCGI request could not be initialised";
        return;
    }
    for (;;) {
        int accepted;
        if (request.ipcFd >= 0) {
            // The web server kept the connection: its next request comes on it, and waiting for
            // it must not hold up the accepting of others. Stop wakes the wait through the slot.
            slot = request.ipcFd;
            accepted = m_stopping ? -1 : FCGX_Accept_r(&request);
            slot = -1;
        } else if (m_stopping) {
            accepted = -1;
        } else {
            std::lock_guard<std::mutex> lock(acceptMutex);
            accepted = FCGX_Accept_r(&request);
        }
        if (accepted < 0) {
            break;
        }
        std::string body;
        std::string output;
        if (!ReadBody(request, body)) {
            FILE_LOG(logWARNING) << "A request body of more than " << kMaxBodyBytes
                                 << " bytes was refused";
            output = EmptyOutput("413 Request Entity Too Large");
        } else {
            FcgiRequest ecb(request, std::move(body));
            module.Call(ecb);
            output = ecb.Output();
        }
        // A web server that has gone makes the write fail; nothing more can be done for it.
        FCGX_PutStr(output.data(), static_cast<int>(output.size()), request.out);
        FCGX_Finish_r(&request);
    }
    FCGX_Free(&request, 0);
}

void FcgiHost::Stop() {
    if (m_socket < 0) {
        return;
    }
    m_stopping = true;
    FCGX_ShutdownPending();
    // Wakes every thread blocked in accept or on a kept connection; one that is answering a
    // request finishes it first.
    shutdown(m_socket, SHUT_RDWR);
    for (std::atomic<int>& fd : m_keptConnections) {
        const int kept = fd.load();
        if (kept >= 0) {
            shutdown(kept, SHUT_RD);
        }
    }
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
    close(m_socket);
    m_socket = -1;
    if (!m_localPath.empty()) {
        unlink(m_localPath.c_str());
    }
}

}  // namespace platform::isapi
