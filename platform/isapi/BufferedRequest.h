#pragma once

#include <map>
#include <string>

#include "platform/isapi/Extension.h"
#include "platform/isapi/Response.h"

namespace platform::isapi {

// A request whose server variables and body are known before the extension runs and whose
// response is held until it is done: what the web host and the test fake both are.
class BufferedRequest : public ExtensionRequest {
public:
    BufferedRequest() = default;
    BufferedRequest(std::map<std::string, std::string> variables, std::string body)
        : m_variables(std::move(variables)), m_body(std::move(body)) {}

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

protected:
    std::map<std::string, std::string> m_variables;
    std::string m_body;
    Response m_response;
};

}  // namespace platform::isapi
