#pragma once

// The real server as the tests of agent connections start it: in a folder of its own, on an
// SQLite database seeded with one site and its agents, serving the tests' localhost certificate,
// which this process's TLS clients are made to trust.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/QMSecureConn.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"

namespace servertest {

struct TestAgent {
    std::string user;
    std::u16string displayName;
    std::string password;
};

// Starts the server, with the extra app.ini lines (and, when given, that many file descriptors
// at most), into server and port; else what went wrong.
inline ::testing::AssertionResult StartAgentServer(std::unique_ptr<ServerProcess>& server,
                                                   int& port, const std::string& site,
                                                   const std::vector<TestAgent>& agents,
                                                   const std::string& extraIni = std::string(),
                                                   rlim_t descriptorLimit = 0) {
    const nettest::Certificate& cert = nettest::LocalhostCertificate();
    if (!cert.ok || !CQMSecureConn::SetTrustedCertificate(cert.cert)) {
        return ::testing::AssertionFailure() << "the tests' certificate cannot be trusted";
    }
    server = std::make_unique<ServerProcess>(MakeTempDir());
    const std::string connection = MakeDatabase(server->Dir(), site);
    CSqlServerDL db(qm::FromUtf8(connection));
    for (const TestAgent& agent : agents) {
        if (!AddTestAgent(db, site, agent.user, agent.displayName, agent.password)) {
            return ::testing::AssertionFailure() << "the agent " << agent.user << " is not added";
        }
    }
    if (descriptorLimit > 0) {
        server->LimitDescriptors(descriptorLimit);
    }
    port = server->StartForAgents(connection, cert.cert, cert.key, extraIni);
    if (port == 0) {
        return ::testing::AssertionFailure() << "the server did not start:\n" << server->Log();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace servertest
