#pragma once

#include <map>
#include <string>

#include "platform/isapi/BufferedRequest.h"

namespace platform::isapi {

// An in-memory host for unit tests of an extension: the test sets the server variables and the
// body, runs the extension on it and reads back the response as the real host would hold it.
class FakeExtensionRequest : public BufferedRequest {
public:
    FakeExtensionRequest() = default;
    FakeExtensionRequest(std::map<std::string, std::string> variables, std::string body = {})
        : BufferedRequest(std::move(variables), std::move(body)) {}

    void SetVariable(const std::string& name, const std::string& value) {
        m_variables[name] = value;
    }
    void SetBody(std::string body) { m_body = std::move(body); }
    // Writes fail from now on, as when the client has gone.
    void SetClientGone() { m_response.SetClientGone(); }

    // Nothing sent at all: no header, no redirect, no byte.
    bool Silent() const { return m_response.HeaderCalls() == 0 && m_response.Body().empty(); }
};

}  // namespace platform::isapi
