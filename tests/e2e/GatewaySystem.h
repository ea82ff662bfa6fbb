/*
 * Gives each test a freshly seeded system of its own, on the database backend that is the test's
 * parameter. SetUp works from the database to switchboard, the gateway folder and then the two
 * hosts, since each step uses what the earlier ones made: the server reads the seeded tables, and
 * the configuration names the server's pipe. Derived fixtures change the data, files or settings
 * by overriding the virtual methods, which run before the process that needs their result starts.
 * Tests then play the visitor through AskGateway or AskProbe and the agent through SignIn.
 */
#pragma once

// The whole system on loopback for end-to-end tests: switchboard with a seeded database (SQLite
// or PostgreSQL), and isapihost twice, once with qmvc.so and once with the probe extension, both
// reading the same qmvc.config and serving the same folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/DatabaseSchema.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "common/tests/NetTestSupport.h"
#include "qmvc/PageText.h"
#include "switchboard/tests/ServerProcess.h"
#include "switchboard/tests/support/GeoCityDatabase.h"
#include "tests/support/HttpClient.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestDatabase.h"

#include <GeoIP.h>

namespace e2etest {

inline constexpr const char* kSite = "SITEA";
inline constexpr const char* kAgent = "alice@SITEA";
inline constexpr const char* kPassword = "alice pw";
// Written to qmvc.config as ServerName. It differs from the loopback address the hosts listen on,
// so a test can tell the configured name from the address it connected to.
inline constexpr const char* kConfiguredName = "gw.example";

using Folder = qmtest::TempFolder;

class GatewaySystem : public ::testing::TestWithParam<qm::SqlBackend> {
protected:
    void SetUp() override {
        // Skipping leaves SetUp at once with the process pointers still null. TearDown runs even
        // then, and resetting a null pointer does nothing.
        if (GetParam() == qm::SqlBackend::PostgreSQL &&
            qmtest::PostgreSQLTestConnection().empty()) {
            GTEST_SKIP() << qmtest::kNoPostgreSQL;
        }
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
        m_database = std::make_unique<qmtest::TestDatabase>(GetParam());
        ASSERT_TRUE(m_database->Ok()) << m_database->Error();
        m_db.SetConnectionString(m_database->WideConnection());
        ASSERT_TRUE(qm::CreateSchema(m_db));
        Seed();

        m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
        ASSERT_TRUE(qmtest::WriteGeoCityDatabase(
            m_server->Dir() + "/GeoLiteCity.dat",
            {{qmtest::Ipv4(10, 0, 0, 0), qmtest::Ipv4(10, 0, 0, 255), GeoIP_id_by_code("DE"), "02",
              "M\xfcnchen", "80331", 48.1374, 11.5755, 0, 0}}));
        m_agentPort = m_server->StartForAgents(m_database->Connection(), cert.cert, cert.key);
        ASSERT_NE(m_agentPort, 0) << m_server->Log();

        WriteGatewayFolder();
        m_gateway = StartHost(QMVC_MODULE, "gateway.log");
        ASSERT_NE(m_gatewayPort, 0);
        m_probe = StartHost(QMVC_PROBE_MODULE, "probe.log", &m_probePort);
        ASSERT_NE(m_probePort, 0);
    }

    void TearDown() override {
        // The hosts stop before the server whose pipe they use, and the fixture's own connection
        // closes after that. The database object goes last, with the fixture.
        m_gateway.reset();
        m_probe.reset();
        m_server.reset();
        m_db.Close();
    }

    void Exec(const std::string& statement, const qm::SqlParams& params = {}) {
        ASSERT_TRUE(m_db.Execute(qm::FromUtf8(statement), params)) << statement;
    }

    // The site with its agent in the department Sales, and a department Support without one.
    virtual void Seed() {
        Exec("INSERT INTO Sites (Name) VALUES (?)", {qm::FromUtf8(kSite)});
        ASSERT_TRUE(servertest::AddTestAgent(m_db, kSite, "alice", u"Alice", kPassword));
        for (const char* department : {"Sales", "Support"}) {
            Exec("INSERT INTO Departments (Name, SiteID) SELECT ?, ID FROM Sites WHERE Name = ?",
                 {qm::FromUtf8(department), qm::FromUtf8(kSite)});
        }
        // The join pairs users with departments and the two names narrow it to alice with Sales,
        // so Support stays without an agent.
        Exec(
            "INSERT INTO UserDepartments (UserID, DepartmentID) SELECT u.ID, d.ID FROM Users u, "
            "Departments d WHERE u.UserName = 'alice' AND d.Name = 'Sales'");
    }

    // qmvc.config and a few files; the folder is the extension's and the static one at once, as
    // in a web server's folder, so that the configuration sits right beside what is served.
    virtual void WriteGatewayFolder() {
        // The stream closes when the method returns, which is before a host is started. Connection
        // strings and extra values are escaped because a quote or ampersand would break the XML
        // attribute.
        std::ofstream config(m_folder.File("qmvc.config"));
        config << "<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n"
               << "    <add key=\"ConnectionString\" value=\""
               << qmvc::HtmlEscape(m_database->Connection()) << "\" />\n"
               << "    <add key=\"PipePath\" value=\"" << m_server->Dir() << "/pipe\" />\n"
               << "    <add key=\"ServerName\" value=\"" << kConfiguredName << "\" />\n";
        for (const auto& [key, value] : ExtraSettings()) {
            config << "    <add key=\"" << key << "\" value=\"" << qmvc::HtmlEscape(value)
                   << "\" />\n";
        }
        config << "  </appSettings>\n</configuration>\n";
        std::filesystem::create_directories(m_folder.File("imgs"));
        std::ofstream(m_folder.File("chat.css")) << ".SystemMsg { color: gray; }\n";
        std::ofstream(m_folder.File("imgs/agentonline.gif")) << "GIF89a";
        std::ofstream(m_folder.File(".hidden")) << "secret";
    }

    // Settings added to qmvc.config.
    virtual std::vector<std::pair<std::string, std::string>> ExtraSettings() { return {}; }

    // Logs go to a folder of their own, so they are not among the served files. Without a port
    // argument the result goes to m_gatewayPort, which is why the probe passes its own. A failed
    // start still returns the host, with port 0, and SetUp stops on that.
    std::unique_ptr<hosttest::IsapiHostProcess> StartHost(const char* module, const char* log,
                                                          int* port = nullptr) {
        auto host = std::make_unique<hosttest::IsapiHostProcess>(ISAPIHOST_BINARY, m_logs.File(log),
                                                                 m_folder.Path());
        const int listening =
            host->Start({"--listen=127.0.0.1:0", std::string("--extension=") + module,
                         "--static-folder=" + m_folder.Path(), "--threads=32"});
        EXPECT_NE(listening, 0) << host->Log();
        (port != nullptr ? *port : m_gatewayPort) = listening;
        return host;
    }

    std::unique_ptr<agenttest::ScriptedAgent> SignIn() {
        // The checks here do not stop the test, so the caller gets an agent object even when the
        // sign-in failed.
        auto agent = std::make_unique<agenttest::ScriptedAgent>();
        EXPECT_TRUE(agent->Connect(m_agentPort));
        EXPECT_TRUE(agent->SignInAndRegister(kAgent, kPassword)) << m_server->Log();
        return agent;
    }

    httptest::HttpResult AskGateway(const std::string& target, httptest::Headers headers = {}) {
        return httptest::Get(m_gatewayPort, target, std::move(headers));
    }
    httptest::HttpResult AskProbe(const std::string& target, httptest::Headers headers = {}) {
        return httptest::Get(m_probePort, target, std::move(headers));
    }

    std::unique_ptr<qmtest::TestDatabase> m_database;
    CSqlServerDL m_db;
    std::unique_ptr<servertest::ServerProcess> m_server;
    int m_agentPort = 0;
    Folder m_folder;
    Folder m_logs;
    std::unique_ptr<hosttest::IsapiHostProcess> m_gateway;
    std::unique_ptr<hosttest::IsapiHostProcess> m_probe;
    int m_gatewayPort = 0;
    int m_probePort = 0;
};

}  // namespace e2etest

// Use once per fixture, at namespace scope: a parameterized suite has no tests to run until it is
// instantiated with its backends.
#define QM_E2E_BACKENDS(fixture) \
    INSTANTIATE_TEST_SUITE_P(Backends, fixture, qmtest::BackendValues(), qmtest::BackendParamName)
