// First visits through the real server's pipe, on SQLite and PostgreSQL: every visit is written
// even when the requests come faster than the analytics queue holds, and an address blocked in
// the database before the start is met without the request reading it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "common/DatabaseSchema.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "tests/support/ServerFixtures.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestDatabase.h"

namespace {

// Gives the test a fresh database with the schema and one site before the server starts. m_db is
// the test's own connection, separate from the server's, used to prepare rows and to count the
// results.
class FirstVisits : public ::testing::TestWithParam<qm::SqlBackend> {
protected:
    void SetUp() override {
        if (GetParam() == qm::SqlBackend::PostgreSQL &&
            qmtest::PostgreSQLTestConnection().empty()) {
            GTEST_SKIP() << qmtest::kNoPostgreSQL;
        }
        // The ASSERT lines and the skip above end SetUp, and GoogleTest then leaves out the test
        // body but still runs TearDown.
        m_database = std::make_unique<qmtest::TestDatabase>(GetParam());
        ASSERT_TRUE(m_database->Ok()) << m_database->Error();
        m_db.SetConnectionString(m_database->WideConnection());
        ASSERT_TRUE(qm::CreateSchema(m_db));
        ASSERT_TRUE(m_db.Execute(u"INSERT INTO Sites (Name) VALUES ('DEMO')"));
    }
    void TearDown() override { m_db.Close(); }

    // A failing query marks the test failed with its SQL text and lets the remaining checks run.
    std::string Value(const std::u16string& sql) {
        std::u16string value;
        EXPECT_TRUE(m_db.QueryValue(sql, {}, value)) << qm::ToUtf8(sql);
        return qm::ToUtf8(value);
    }

    std::unique_ptr<qmtest::TestDatabase> m_database;
    CSqlServerDL m_db;
};

TEST_P(FirstVisits, EveryVisitOfAnOverfullQueueIsWrittenAndABlockedAddressIsNot) {
    // 10.9.9.9 as the server stores it: its first byte is the number's lowest.
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO BlockedIPs (IPStart, IPEnd, SiteID, BlockType) "
                     u"SELECT 151587082, 151587082, ID, 2 FROM Sites"));
    servertest::ServerProcess server(servertest::MakeTempDir());
    // Room for 8 entries against 600 visits from four threads is meant to fill the queue while
    // requests still arrive.
    server.WriteIni("ConnectionString=" + m_database->Connection() +
                    "\nAddress=:" + std::to_string(servertest::FreePort()) +
                    "\nPipePath=" + server.Dir() + "/pipe\nAnalyticsQueueSize=8\n");
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitUntilReady()) << server.Log();

    constexpr int kClients = 4;
    constexpr int kVisits = 150;
    std::vector<std::thread> clients;
    // Each thread adds only to its own element. These are ints because vector<bool> packs
    // neighbours into shared bytes, which would make the threads race.
    std::vector<int> answered(kClients, 0);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kVisits; ++i) {
                // Client 1 on round 10 sends F1x10, so no two visits share a key. The F prefix
                // lets the later LIKE count these visitors apart from BLOCKED.
                const std::string n = std::to_string(c) + "x" + std::to_string(i);
                answered[c] += server.Ask("VTCC 2 F" + n + " REMOTE_ADDR=10.1." +
                                          std::to_string(c) + "." + std::to_string(i) +
                                          "&REMOTE_HOST=h&gid=demo&url=http%3a%2f%2fshop%2fp" +
                                          std::to_string(i % 5)) == "VTU_R 2 2\r\n";
            }
        });
    }
    // Asked while the clients are still running. The reply equals an ordinary visitor's, so only
    // the row counts below show that the visit was not stored.
    EXPECT_EQ(server.Ask("VTCC 2 BLOCKED REMOTE_ADDR=10.9.9.9&gid=demo&url=http%3a%2f%2fshop%2fp"),
              "VTU_R 2 2\r\n");
    for (std::thread& client : clients) client.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(answered[c], kVisits);
    // Rows are counted only after a clean exit, so visits still queued when the signal arrives
    // must be written before the process ends.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0) << server.Log();

    const std::string all = std::to_string(kClients * kVisits);
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Visitors WHERE VisitorKey LIKE 'F%'"), all);
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM VisitorSessions"), all);
    // Together with the count above, this shows that no two sessions share a visitor.
    EXPECT_EQ(Value(u"SELECT COUNT(DISTINCT VisitorID) FROM VisitorSessions"), all);
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM StateData"), all);
    EXPECT_EQ(Value(u"SELECT SUM(PageCount) FROM PageViews"), all);
    // i % 5 yields p0 to p4. The blocked visit asked for plain p, which would show up here as a
    // sixth page.
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Pages"), "5");
    EXPECT_EQ(Value(u"SELECT COUNT(*) FROM Visitors WHERE VisitorKey = 'BLOCKED'"), "0");
    EXPECT_EQ(server.Log().find("not recorded"), std::string::npos) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(Backends, FirstVisits, qmtest::BackendValues(), qmtest::BackendParamName);

}  // namespace
