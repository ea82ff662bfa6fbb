#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/isapi/host/HostSettings.h"

namespace Poco::Net {
class HTTPServer;
}

namespace platform::isapi {

class ExtensionModule;

// Request bodies up to this size reach the extension whole; a larger one is answered "413".
inline constexpr size_t kMaxBodyBytes = 1024 * 1024;

// The HTTP server: every request for the script path (any method, any query) goes to the
// extension, every other path under the script path's folder to a file of the static folder, the
// rest is "404". Keep-alive is on; a pool of settings.Threads threads serves the requests.
class WebHost {
public:
    WebHost();
    ~WebHost();
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // Listens and starts serving; false with a reason when it cannot. The module must outlive
    // the host.
    bool Start(const HostSettings& settings, const ExtensionModule& module, std::string& error);
    // Stops accepting and waits for the requests in progress.
    void Stop();
    // The port listened on (the one the system picked for port 0).
    int Port() const { return m_port; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    int m_port = 0;
};

}  // namespace platform::isapi
