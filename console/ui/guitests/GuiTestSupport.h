#pragma once
// What the windows' tests share: the real server with one agent of the site DEMO that a
// console signs in to, and the wait of GuiWait.h.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "console/ui/guitests/GuiWait.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"

namespace guitest {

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
