#pragma once

#include <memory>
#include <string>

#include "platform/isapi/host/EventServer.h"
#include "platform/isapi/host/HostSettings.h"

namespace platform::isapi {

class ExtensionModule;

// The FastCGI front-end: a web server (nginx) hands every request for the gateway to it over a
// TCP or local socket. The web server's connections, kept between requests or not, wait in an
// event loop at no thread's cost; a pool of settings.Threads threads answers the whole requests,
// each calling the extension. Static files are the web server's.
class FcgiHost {
public:
    FcgiHost();
    ~FcgiHost();
    FcgiHost(const FcgiHost&) = delete;
    FcgiHost& operator=(const FcgiHost&) = delete;

    // Listens on settings.Listen ("host:port", "[v6]:port", ":port" or "unix:PATH", which is
    // made with mode 0660) and starts serving; false with a reason when it cannot. The module
    // must outlive the host.
    bool Start(const HostSettings& settings, const ExtensionModule& module, std::string& error);
    // Stops accepting, answers the requests in progress and closes the connections.
    void Stop();
    // The TCP port listened on (the one the system picked for port 0); 0 for a local socket.
    int Port() const { return m_port; }

private:
    EventServer m_server;
    const ExtensionModule* m_module = nullptr;
    int m_port = 0;
    std::string m_localPath;
};

}  // namespace platform::isapi
