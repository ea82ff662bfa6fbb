#pragma once

// Helpers for the gateway's unit tests: requests on the in-memory host, the configuration map
// set for one test, and a stand-in for the server's pipe that records what reaches it.

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/isapi/FakeExtensionRequest.h"
#include "platform/pipe/PipeServer.h"
#include "qmvc/GatewayConfig.h"
#include "qmvc/GatewayRequest.h"
#include "tests/support/TempFolder.h"

namespace gwtest {

using platform::isapi::FakeExtensionRequest;
using Variables = std::map<std::string, std::string>;

// A GET request with the query string (and further variables).
inline Variables Get(const std::string& query, Variables more = {}) {
    more["REQUEST_METHOD"] = "GET";
    more["QUERY_STRING"] = query;
    return more;
}

// Dispatches one request on the fake host and returns the host with what was sent.
inline FakeExtensionRequest Dispatch(Variables variables, const std::string& body = {}) {
    FakeExtensionRequest ecb(std::move(variables), body);
    CGatewayRequest request(&ecb);
    request.Dispatch();
    return ecb;
}

// The configuration map as the test sets it; the previous one comes back at the end.
class ConfigScope {
public:
    explicit ConfigScope(qmvc::ConfigMap values = {}) : m_saved(qmvc::GatewayConfig()) {
        qmvc::GatewayConfig() = std::move(values);
    }
    ~ConfigScope() { qmvc::GatewayConfig() = m_saved; }
    ConfigScope(const ConfigScope&) = delete;
    ConfigScope& operator=(const ConfigScope&) = delete;
    void Set(const std::string& key, const std::string& value) {
        qmvc::GatewayConfig()[key] = value;
    }

private:
    qmvc::ConfigMap m_saved;
};

using TempFolder = qmtest::TempFolder;

// Listens at a temporary pipe path, which the gateway's PipePath names meanwhile, records every
// request and answers each with the next scripted reply (the last one again once they run out;
// an empty reply closes without one).
class CapturePipe {
public:
    explicit CapturePipe(std::vector<std::string> replies = {})
        : m_replies(replies.begin(), replies.end()),
          m_server([this](const std::string& request) { return Answer(request); }) {
        m_config.Set(qmvc::kPipePathKey, m_folder.File("pipe"));
        m_started = m_server.Start(m_folder.File("pipe"));
    }
    ~CapturePipe() { m_server.Stop(); }

    bool Started() const { return m_started; }
    void Script(std::vector<std::string> replies) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.assign(replies.begin(), replies.end());
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    std::string Answer(const std::string& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        if (m_replies.empty()) {
            return std::string();
        }
        std::string reply = m_replies.front();
        if (m_replies.size() > 1) {
            m_replies.pop_front();
        }
        return reply;
    }

    TempFolder m_folder;
    ConfigScope m_config{qmvc::GatewayConfig()};
    std::mutex m_mutex;
    std::deque<std::string> m_replies;
    std::vector<std::string> m_requests;
    platform::pipe::PipeServer m_server;
    bool m_started = false;
};

// The header block as it went out, line by line ("Name: value").
inline std::vector<std::string> HeaderLines(const FakeExtensionRequest& ecb) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : ecb.GetResponse().Headers()) {
        lines.push_back(name + ": " + value);
    }
    return lines;
}

}  // namespace gwtest
