#pragma once
// One HTTP exchange on a scripted server, for the console's tests of what it fetches.
#include <string>
#include <thread>
#include <utility>

#include "tests/support/ScriptedServer.h"

namespace consoletest {

// One exchange on a scripted server, on a thread of its own: takes the connection (switching to
// TLS when asked), reads the request's head and body, and answers with the response.
class OneExchange {
public:
    OneExchange(std::string response, bool tls) : m_response(std::move(response)), m_tls(tls) {
        m_thread = std::thread([this] { Run(); });
    }
    ~OneExchange() { Join(); }

    int Port() const { return m_server.Port(); }
    // The request as it came, once the exchange is over.
    const std::string& Request() {
        Join();
        return m_request;
    }

private:
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void Run() {
        if (!m_server.Accept() || (m_tls && !m_server.StartTls())) {
            return;
        }
        size_t length = 0;
        for (std::string line = m_server.NextLine(); !line.empty(); line = m_server.NextLine()) {
            m_request += line;
            if (line == "\r\n") {
                break;
            }
            if (line.rfind("Content-Length: ", 0) == 0) {
                length = std::stoul(line.substr(16));
            }
        }
        m_request += m_server.NextBytes(length);
        if (!m_response.empty()) {
            m_server.Send(m_response);
        }
        // A response without one keeps the connection until the client lets go.
        m_server.WaitForClose();
    }

    ScriptedServer m_server;
    std::string m_response;
    bool m_tls;
    std::string m_request;
    std::thread m_thread;
};

inline std::string Response(const std::string& status, const std::string& body,
                            const std::string& headers = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + headers + "\r\n" + body;
}

}  // namespace consoletest
