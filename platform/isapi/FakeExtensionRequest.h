#pragma once

#include <map>
#include <string>

#include "platform/isapi/Extension.h"
#include "platform/isapi/Response.h"

namespace platform::isapi {

// An in-memory host for unit tests of an extension: the test sets the server variables and the
// body, runs the extension on it and reads back the response as the real host would hold it.
class FakeExtensionRequest : public ExtensionRequest {
public:
    FakeExtensionRequest() = default;
    FakeExtensionRequest(std::map<std::string, std::string> variables, std::string body = {})
        : m_variables(std::move(variables)), m_body(std::move(body)) {}

    void SetVariable(const std::string& name, const std::string& value) {
        m_variables[name] = value;
    }
    void SetBody(std::string body) { m_body = std::move(body); }
    // Writes fail from now on, as when the client has gone.
    void SetClientGone() { m_response.SetClientGone(); }

    bool GetServerVariable(const std::string& name, std::string& value) override {
        auto it = m_variables.find(name);
        if (it == m_variables.end()) {
            value.clear();
            return false;
        }
        value = it->second;
        return true;
    }
    const std::string& Body() const override { return m_body; }
    bool SendResponseHeader(const std::string& status, const std::string& headers,
                            bool keepConnection) override {
        return m_response.SendResponseHeader(status, headers, keepConnection);
    }
    bool WriteClient(const void* data, size_t& length) override {
        return m_response.WriteClient(data, length);
    }
    bool SendRedirect(const std::string& location) override {
        return m_response.SendRedirect(location);
    }

    const Response& GetResponse() const { return m_response; }
    // Nothing sent at all: no header, no redirect, no byte.
    bool Silent() const { return m_response.HeaderCalls() == 0 && m_response.Body().empty(); }

private:
    std::map<std::string, std::string> m_variables;
    std::string m_body;
    Response m_response;
};

}  // namespace platform::isapi
