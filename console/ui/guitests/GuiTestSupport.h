#pragma once
// What the windows' tests share: running this process's event loop until a condition holds,
// and the real server with one agent of the site DEMO that a console signs in to.

#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "common/tests/NetTestSupport.h"
#include "switchboard/tests/ServerProcess.h"

namespace guitest {

// Runs the event loop until the condition holds (bounded, generous).
inline bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The server started for agents, with the agent "anna" of the site DEMO; port 0 when it did
// not start (the test's assertions have said why).
struct AgentServer {
    std::unique_ptr<servertest::ServerProcess> server;
    int port = 0;
    std::string caFile;

    void Start(const std::string& password) {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        const std::string connection = servertest::MakeDatabase(server->Dir(), "DEMO");
        CSqlServerDL db(qm::FromUtf8(connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", password));
        port = server->StartForAgents(connection, cert.cert, cert.key);
        ASSERT_NE(port, 0) << server->Log();
        caFile = cert.cert;
    }
};

}  // namespace guitest
