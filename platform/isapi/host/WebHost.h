#pragma once

#include <memory>
#include <string>

#include "platform/isapi/host/EventServer.h"
#include "platform/isapi/host/HostSettings.h"
#include "platform/isapi/host/HttpRequestParser.h"

namespace platform::isapi {

class ExtensionModule;

// The HTTP server: every request for the script path (any method, any query) goes to the
// extension, every other path under the script path's folder to a file of the static folder, the
// rest is "404". Connections are held by an event-driven layer (EventServer): a worker of the
// pool of settings.Threads threads gets only whole requests for the extension; static files and
// the host's own answers come from the loops.
class WebHost {
public:
    WebHost();
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // Listens and starts serving; false with a reason when it cannot. The module must outlive
    // the host.
    bool Start(const HostSettings& settings, const ExtensionModule& module, std::string& error);
    // Stops accepting, answers the requests in progress and closes the connections.
    void Stop();
    // The port listened on (the one the system picked for port 0).
    int Port() const { return m_port; }
    // The connections held at most.
    int MaxConnections() const { return m_server.MaxConnections(); }

    // What every connection's session reads: the paths, the folder and the extension.
    struct Site;

private:
    std::unique_ptr<Site> m_site;
    EventServer m_server;
    int m_port = 0;
};

// A listening TCP socket on host:port ("" for every IPv4 address; an IPv6 address also takes
// IPv4 clients); -1 with a reason when it cannot be made. port gets the port bound.
int ListenTcp(const std::string& host, int port, int backlog, int& boundPort, std::string& error);

// The limits of the event-driven layer from the settings.
EventServerLimits LimitsOf(const HostSettings& settings);

}  // namespace platform::isapi
