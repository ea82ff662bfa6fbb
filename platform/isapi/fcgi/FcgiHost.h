#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/isapi/host/HostSettings.h"

namespace platform::isapi {

class ExtensionModule;

// The FastCGI front-end: a web server (nginx) hands every request for the gateway to it over a
// TCP or local socket; settings.Threads threads accept and answer requests at once, each calling
// the extension. Static files are the web server's.
class FcgiHost {
public:
    FcgiHost() = default;
    ~FcgiHost();
    FcgiHost(const FcgiHost&) = delete;
    FcgiHost& operator=(const FcgiHost&) = delete;

    // Listens on settings.Listen ("host:port", "[v6]:port", ":port" or "unix:PATH", which is
    // made with mode 0660) and starts the threads; false with a reason when it cannot. The
    // module must outlive the host.
    bool Start(const HostSettings& settings, const ExtensionModule& module, std::string& error);
    // Stops accepting, lets the requests in progress finish and waits for the threads.
    void Stop();
    // The TCP port listened on (the one the system picked for port 0); 0 for a local socket.
    int Port() const { return m_port; }

private:
    // One thread's loop; slot holds the web server's connection it waits on between two
    // requests (-1 while none).
    void Serve(const ExtensionModule& module, std::atomic<int>& slot);

    int m_socket = -1;
    int m_port = 0;
    std::string m_localPath;
    std::atomic<bool> m_stopping{false};
    std::vector<std::atomic<int>> m_keptConnections;
    std::vector<std::thread> m_threads;
};

}  // namespace platform::isapi
