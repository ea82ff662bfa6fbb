/*
 * Runs a real server process for each case, in a temporary directory of its own, and judges it
 * from outside by its log, exit code, TCP port and pipe. Most tests write app.ini, start the
 * server and wait for the listening line before they connect. A server that is up is ended with a
 * signal followed by WaitForExit, while one whose start fails has to exit by itself. The last test
 * also reads the database directly, to see what the server stored.
 */
#include <gtest/gtest.h>

#include "common/Encoding.h"
#include "platform/pipe/PipeClient.h"
#include "switchboard/tests/ServerProcess.h"

using servertest::ServerProcess;

namespace {

// The address carries no host, so port 5000 gives "Address=:5000". The pipe lies in the test's own
// directory, and the tests that call Transact must build the same path, Dir() + "/pipe".
std::string BaseIni(const std::string& dir, const std::string& connection, int port) {
    return "ConnectionString=" + connection + "\nAddress=:" + std::to_string(port) +
           "\nPipePath=" + dir + "/pipe\n";
}

// True says only that the TCP connection was accepted, since no line is sent. The result is kept
// before Close so that the client is closed on failure too.
bool CanConnect(int port) {
    CQMSocketConn client;
    client.SetConnectTimeout(1000);
    bool ok = client.Connect("127.0.0.1", port);
    client.Close();
    return ok;
}

}  // namespace

TEST(ServerProcess, MissingConfigurationFileIsLoggedWithItsPathAndNothingStarts) {
    ServerProcess server(servertest::MakeTempDir());
    ASSERT_TRUE(server.Start());
    // A failed start exits with 0 just like a stop by signal, so the exit code alone cannot tell
    // them apart and the log has to be searched.
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_NE(server.Log().find("ERROR: The configuration file (" + server.Dir() +
                                "/app.ini) was not found"),
              std::string::npos)
        << server.Log();
    EXPECT_EQ(server.Log().find("Listening on port"), std::string::npos);
}

TEST(ServerProcess, EmptySitesTableStopsTheStart) {
    ServerProcess server(servertest::MakeTempDir());
    int port = servertest::FreePort();
    server.WriteIni(BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), ""), port));
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.WaitForExit(), 0);
    // The expected text includes the blank before the line end, so trimming the server's message
    // breaks this test.
    EXPECT_NE(server.Log().find("ERROR: Invalid database configuration. \n"), std::string::npos)
        << server.Log();
    EXPECT_FALSE(CanConnect(port));
}

TEST(ServerProcess, MissingConnectionStringStopsTheStart) {
    ServerProcess server(servertest::MakeTempDir());
    // Written by hand because BaseIni puts a ConnectionString line into its result.
    server.WriteIni("Address=:" + std::to_string(servertest::FreePort()) + "\n");
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.WaitForExit(), 0);
    EXPECT_NE(server.Log().find("The database connection string is missing from the app.ini "
                                "configuration file"),
              std::string::npos);
}

TEST(ServerProcess, UnreachableDatabaseIsLoggedAndTheServerStillListens) {
    ServerProcess server(servertest::MakeTempDir());
    int port = servertest::FreePort();
    // Nothing is started on this second port, so the server's attempt to reach a database there is
    // expected to fail.
    int deadPort = servertest::FreePort();
    server.WriteIni(
        BaseIni(server.Dir(),
                "Provider=PostgreSQL;Data Source=127.0.0.1:" + std::to_string(deadPort) +
                    ";Initial Catalog=none;User ID=none;Password=secret",
                port));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening on port " + std::to_string(port))) << server.Log();
    // There is no further wait here: the error must already be in the log when the listening line
    // appears, so the database is tried before the server listens.
    EXPECT_NE(server.Log().find("Error connecting to database.  Verify the database is running "
                                "and the connection string is valid."),
              std::string::npos);
    // The password given in the connection string above must not be repeated in the log along with
    // the error.
    EXPECT_EQ(server.Log().find("secret"), std::string::npos);
    EXPECT_TRUE(CanConnect(port));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerProcess, ListensOnTheAddressPortAndStopsOnSignals) {
    // Each signal gets its own process, directory and port, because the first server is gone once
    // its signal has been handled.
    for (int signal : {SIGTERM, SIGINT}) {
        ServerProcess server(servertest::MakeTempDir());
        int port = servertest::FreePort();
        server.WriteIni(
            BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), "DEMO"), port));
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.WaitForLog("INFO: Listening on port " + std::to_string(port)))
            << server.Log();
        EXPECT_TRUE(CanConnect(port));
        server.Signal(signal);
        EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
        // Checked after the exit, when nothing should be accepting on the port any more.
        EXPECT_FALSE(CanConnect(port));
    }
}

TEST(ServerProcess, RefusedFirstLinesAreClosedWithoutAnAnswer) {
    ServerProcess server(servertest::MakeTempDir());
    int port = servertest::FreePort();
    server.WriteIni(BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), "DEMO"), port));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening on port"));
    // Each line needs a connection of its own, since the server closes it after the refusal. "VER
    // 1 NOPE" has the same shape as the "VER 7 TC2" accepted in the next test, so the last word
    // matters too.
    for (const char* line :
         {"HELLO\r\n", "VER 1\r\n", "VER 1 NOPE\r\n", "USR 1 a b\r\n", "ANS 1 a b c d\r\n"}) {
        CQMSocketConn client;
        ASSERT_TRUE(client.Connect("127.0.0.1", port));
        client.Send(line, static_cast<int>(strlen(line)));
        char buffer[64];
        // Limits the wait, so that a server which keeps the connection open fails the check
        // instead of hanging the test.
        client.SetRecvTimeout(5000);
        EXPECT_EQ(client.Recv(buffer, sizeof buffer), 0) << line;  // closed, nothing said
        client.Close();
    }
    // The five refusals must not have harmed the server: it still has to stop with code 0.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerProcess, AFirstLineSplitOverTwoSegmentsIsAcceptedAndThePipeAnswers) {
    ServerProcess server(servertest::MakeTempDir());
    int port = servertest::FreePort();
    server.WriteIni(BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), "DEMO"), port));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening on port"));

    CQMSocketConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    // The first 7 bytes end in the middle of the word "TC2". The pause makes it likely that the
    // server reads them alone, so one that judged the line before its line end would refuse "VER 7
    // T".
    client.Send("VER 7 T", 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.Send("C2\r\n", 4);
    client.SetRecvTimeout(5000);
    char buffer[256] = {};
    // One byte less than the buffer is asked for, so that a zero byte remains for the string
    // comparison.
    ASSERT_GT(client.Recv(buffer, sizeof buffer - 1), 0);
    EXPECT_STREQ(buffer, "VER 7 7\r\n");
    const char request[] = "SOL2 2 demo\r\n";
    client.Send(request, sizeof request - 1);
    // The buffer is not cleared between the answers. This works because the second is longer, 15
    // bytes over the first one's 9, and the bytes behind it are still zero; a shorter second
    // answer would keep the tail of the first.
    ASSERT_GT(client.Recv(buffer, sizeof buffer - 1), 0);
    EXPECT_STREQ(buffer, "SOL_R 2 0 0 0\r\n");
    client.Close();

    std::string reply;
    platform::pipe::TransactOptions options;
    options.busyWaitMs = 2000;
    ASSERT_TRUE(platform::pipe::Transact(server.Dir() + "/pipe", "VNAME 2 nobody", reply, options))
        << server.Log();
    EXPECT_EQ(reply, "Visitor\r\n");

    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
}

TEST(ServerProcess, AVisitorsChatThroughTheServersPipeIsTrackedAndAnUnansweredChatIsNotKept) {
    ServerProcess server(servertest::MakeTempDir());
    int port = servertest::FreePort();
    std::string connection = servertest::MakeDatabase(server.Dir(), "DEMO");
    server.WriteIni(BaseIni(server.Dir(), connection, port));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening on port"));

    // Transact's result is dropped; the checks below look at the reply text, which starts out
    // empty.
    auto ask = [&](const std::string& request) {
        std::string reply;
        platform::pipe::TransactOptions options;
        options.busyWaitMs = 2000;
        platform::pipe::Transact(server.Dir() + "/pipe", request, reply, options);
        return reply;
    };
    // The requests build on each other and must keep this order: the visit, the chat page, one
    // message, then the end of the chat. They name the site "demo" although the database was made
    // with "DEMO".
    EXPECT_EQ(ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa"),
              "VTU_R 2 2\r\n");
    std::string transcript = ask("TXP 2 K1 DN=Zoe&gid=demo&sid=K1&qmsuid=U1");
    EXPECT_FALSE(transcript.empty());
    EXPECT_NE(transcript, "error");
    EXPECT_EQ(ask("VMSG 5 K1 gid=demo&qmsuid=U1&qmsid=K1 " + qm::Base64EncodeWide(u"Hello")),
              "OK\r\n");
    EXPECT_EQ(ask("CE 2 K1 GID=demo&QMSUID=U1&SID=K1"), "OK\r\n");
    // Ending the same chat a second time must be answered alike and, as the counts below show,
    // must not add a second session.
    EXPECT_EQ(ask("CE 2 K1 GID=demo&QMSUID=U1&SID=K1"), "OK\r\n");

    // The server is still running and nothing waits here, so the visitor's row must be in the
    // database by the time the replies have come back.
    CSqlServerDL db(qm::FromUtf8(connection));
    std::u16string count;
    ASSERT_TRUE(db.QueryValue(u"SELECT COUNT(*) FROM VisitorSessions", {}, count));
    EXPECT_EQ(count, u"1");
    // Nobody answered, so there is no chat worth keeping; answered chats are saved by the
    // session tests.
    ASSERT_TRUE(db.QueryValue(u"SELECT COUNT(*) FROM ChatSessions", {}, count));
    EXPECT_EQ(count, u"0");

    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
}
