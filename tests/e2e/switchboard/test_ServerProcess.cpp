/*
 * Runs the real server as a separate process and checks how it starts, serves and stops. A typical
 * test makes a temporary folder and a database, writes app.ini, calls Start and waits for
 * readiness or for a log line before it talks to the server. The server is then observed from
 * outside, through its TCP port, its pipe, its log, its database file and its exit code. The
 * settings must be written before Start, and rows that the server may write as late as its
 * shutdown are read only after WaitForExit.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/Encoding.h"
#include "platform/pipe/PipeClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/ServerProcess.h"

using servertest::ServerProcess;

namespace {

// A failed start exits with this code, so that the service manager sees the failure.
constexpr int kFailedStart = 1;

// An empty pipe argument puts the pipe into the server's own folder, so servers in different
// folders do not meet. With dir "/tmp/a" and port 5000 the lines are "Address=:5000" and
// "PipePath=/tmp/a/pipe". Passing a path makes two servers compete for one pipe.
std::string BaseIni(const std::string& dir, const std::string& connection, int port,
                    const std::string& pipe = std::string()) {
    // The text ends with a newline because tests append further settings directly to it, such as
    // "AnalyticsQueueSize=2".
    return "ConnectionString=" + connection + "\nAddress=:" + std::to_string(port) +
           "\nPipePath=" + (pipe.empty() ? dir + "/pipe" : pipe) + "\n";
}

// Success shows only that something accepts connections on the port; no byte is exchanged, so it
// says nothing about whether the server would answer.
bool CanConnect(int port) {
    CQMSocketConn client;
    client.SetConnectTimeout(1000);
    bool ok = client.Connect("127.0.0.1", port);
    client.Close();
    return ok;
}

// One request through a pipe, tried once.
std::string AskPipe(const std::string& path, const std::string& request) {
    // The result of Transact is dropped, so callers learn of a failure only from the reply, which
    // starts out empty and then differs from the expected answer.
    std::string reply;
    platform::pipe::TransactOptions once;
    // A single try keeps this a probe of the present moment; repeating is left to PipeAnswers,
    // which has its own deadline.
    once.tries = 1;
    platform::pipe::Transact(path, request, reply, once);
    return reply;
}

// Waits until a pipe request through the path is answered again.
bool PipeAnswers(const std::string& path, int timeoutMs) {
    // The steady clock keeps the deadline valid when the system time is changed. It is checked
    // only between attempts, so the call can overrun by one request and one pause, and a timeout
    // of zero returns false without asking.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // Only the complete answer counts. A missing or different reply is treated as not ready
        // yet and leads to another round.
        if (AskPipe(path, "VNAME 2 nobody") == "Visitor\r\n") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A socket file at the path that nobody listens on, as a crashed server leaves it.
bool LeaveDeadSocket(const std::string& path) {
    // The file outlives its socket: bind creates it and close does not remove it. As listen is
    // never called, a client that connects to the path is refused.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the zero from the initialiser as
    // terminator. The path has to fit into sun_path, since a longer one is cut and would name
    // another file.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Bind fails when the path already exists, so the caller has to remove the live socket file
    // first.
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// A server on SQLite with the site DEMO, ready on a free port.
int StartReady(ServerProcess& server) {
    // Returns the port, or 0 for a failed start. Zero is never a port to connect to, so callers
    // can assert on it and print the log.
    int port = servertest::FreePort();
    server.WriteIni(BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), "DEMO"), port));
    // The order matters: when Start fails, the wait for readiness is skipped and the failure is
    // reported at once.
    if (!server.Start() || !server.WaitUntilReady()) {
        return 0;
    }
    return port;
}

// The first value of a query on the database, or "(failed)".
std::u16string ValueOf(const std::string& connection, const std::u16string& sql) {
    // The query uses a connection of the test's own, so it sees what has really reached the
    // database and not what the server still holds in memory.
    CSqlServerDL db(qm::FromUtf8(connection));
    std::u16string value;
    // The marker cannot equal a number, so a query that fails breaks the comparison with u"0" or
    // u"1" instead of passing for an empty result.
    return db.QueryValue(sql, {}, value) ? value : u"(failed)";
}

// What a descriptor link names ("pipe:[1234]", a file's path), empty when it is gone.
std::string LinkTarget(const std::filesystem::path& link) {
    // The overload with an error code does not throw. A descriptor may be closed between listing
    // the folder and reading its link, and that must yield an empty string, not end the test.
    std::error_code ignored;
    return std::filesystem::read_symlink(link, ignored).string();
}

}  // namespace

// ctest reads a test's output until every holder has closed it: a server that kept it would hold
// up the run after its test crashed.
TEST(ServerProcess, TheServersOutputGoesToItsFolderAndNoneOfTheTestsDescriptorsStayInIt) {
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    // Both ends of a pipe show the same name in /proc, so the name of the read end also finds a
    // leaked write end. It is taken before the start, while the descriptor is certainly open.
    const std::string pipeName = LinkTarget("/proc/self/fd/" + std::to_string(output[0]));
    ServerProcess server(servertest::MakeTempDir());
    const int port = servertest::FreePort();
    server.WriteIni(BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), "DEMO"), port));
    // The pipe stands in for ctest's end of the test's output while the server starts.
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    // Descriptors made by pipe, dup and dup2 stay open across an exec. The server would therefore
    // inherit the pipe, unless the start redirects 1 and 2 and closes the rest, which is what this
    // test checks.
    dup2(output[1], 1);
    dup2(output[1], 2);
    const bool started = server.Start();
    // The test's own output is restored before the result of Start is asserted; otherwise a
    // failure message would go into the pipe and be lost.
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    // This was the test's last write end, as 1 and 2 have been restored. If it stayed open, the
    // hang-up expected below would not come even from a server that holds nothing.
    close(output[1]);
    ASSERT_TRUE(started);
    ASSERT_TRUE(server.WaitUntilReady()) << server.Log();

    const std::string fd = "/proc/" + std::to_string(server.Pid()) + "/fd/";
    // The links in /proc carry resolved paths, so the log's path is resolved too; a symbolic link
    // in the temporary folder's path would otherwise make equal files look different.
    const std::string log = std::filesystem::canonical(server.LogPath()).string();
    EXPECT_EQ(LinkTarget(fd + "1"), log);
    EXPECT_EQ(LinkTarget(fd + "2"), log);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fd, ignored)) {
        EXPECT_NE(LinkTarget(entry.path()), pipeName) << entry.path();
    }
    // With no writer left in the server, the output reads as ended at once.
    pollfd ended{output[0], POLLIN, 0};
    // A timeout of 0 means the end must already be there. POLLHUP is reported without being
    // requested, once no process holds a write end.
    ASSERT_EQ(poll(&ended, 1, 0), 1);
    EXPECT_TRUE(ended.revents & POLLHUP);
    close(output[0]);

    // A wait that fails shows where the server's log ended.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(server.WaitForLog("a line no server writes", 50));
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("INFO: Listening on port " + std::to_string(port)), std::string::npos)
        << shown;
}

TEST(ServerProcess, MissingConfigurationFileIsLoggedWithItsPathAndNothingStarts) {
    ServerProcess server(servertest::MakeTempDir());
    // Start succeeds here although the server cannot run: it tells only that the process was
    // launched. The refusal shows in the exit code and in the log.
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.WaitForExit(), kFailedStart);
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
    EXPECT_EQ(server.WaitForExit(), kFailedStart);
    EXPECT_NE(server.Log().find("ERROR: Invalid database configuration. \n"), std::string::npos)
        << server.Log();
    // The port is probed after the exit, to show that no listener was left behind by the refused
    // start.
    EXPECT_FALSE(CanConnect(port));
}

TEST(ServerProcess, MissingConnectionStringStopsTheStart) {
    ServerProcess server(servertest::MakeTempDir());
    // The line is written by hand because BaseIni always includes a ConnectionString.
    server.WriteIni("Address=:" + std::to_string(servertest::FreePort()) + "\n");
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.WaitForExit(), kFailedStart);
    EXPECT_NE(server.Log().find("The database connection string is missing from the app.ini "
                                "configuration file"),
              std::string::npos);
}

TEST(ServerProcess, UnreachableDatabaseIsLoggedAndTheServerStillListens) {
    ServerProcess server(servertest::MakeTempDir());
    int port = servertest::FreePort();
    // A port on which nothing is expected to listen makes the database unreachable without any
    // outside host.
    int deadPort = servertest::FreePort();
    server.WriteIni(
        BaseIni(server.Dir(),
                "Provider=PostgreSQL;Data Source=127.0.0.1:" + std::to_string(deadPort) +
                    ";Initial Catalog=none;User ID=none;Password=secret",
                port));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening on port " + std::to_string(port))) << server.Log();
    // This text is not waited for, so it has to be in the log by the time the listening line
    // appears: the database is tried before the port is announced.
    EXPECT_NE(server.Log().find("Error connecting to database.  Verify the database is running "
                                "and the connection string is valid."),
              std::string::npos);
    // The connection string holds the password "secret", and the error about it must not carry the
    // password into the log.
    EXPECT_EQ(server.Log().find("secret"), std::string::npos);
    EXPECT_TRUE(CanConnect(port));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

// Without a key and a city database geolocation is simply off, said once in one line; with one
// of them the missing other is warned about.
TEST(ServerProcess, TheStartSaysInOneLineWhenGeolocationIsOff) {
    struct Case {
        const char* name;
        std::string ini;
        bool cityFile;  // an unreadable GeoLiteCity.dat in the program folder
        bool off;
    };
    // The counts follow from the two flags. Neither key nor file gives the off line once and no
    // warning. A key alone gives 0 off lines, one open error and one missing-file warning. A
    // broken file alone gives the same two messages plus the warning about the key.
    const Case cases[] = {
        {"neither key nor file", "", false, true},
        {"a key without the file", "GeoLocationKey=k\nGeoLocationHost=127.0.0.1\n", false, false},
        {"a file that does not open, without a key", "", true, false},
    };
    // A fresh server and folder for each case keep the counts independent, since a shared log
    // would add up the lines of earlier cases.
    for (const Case& c : cases) {
        ServerProcess server(servertest::MakeTempDir());
        const int port = servertest::FreePort();
        server.WriteIni(
            BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), "DEMO"), port) + c.ini);
        if (c.cityFile) {
            // The temporary stream is destroyed at the end of the statement, so the file is
            // written and closed before the server starts and looks for it.
            std::ofstream(server.Dir() + "/GeoLiteCity.dat") << "not a city database";
        }
        ASSERT_TRUE(server.Start()) << c.name;
        ASSERT_TRUE(server.WaitForLog("Listening on port " + std::to_string(port))) << server.Log();
        const std::string log = server.Log();
        EXPECT_EQ(server.CountInLog("INFO: Geolocation is off: no GeoLocationKey in app.ini and no "
                                    "GeoLiteCity.dat in " +
                                    server.Dir() + "/\n"),
                  c.off ? 1u : 0u)
            << c.name << "\n"
            << log;
        EXPECT_EQ(server.CountInLog("Error opening geolocation database\n"), c.off ? 0u : 1u)
            << c.name << "\n"
            << log;
        EXPECT_EQ(server.CountInLog("WARNING: The geolocation file was not found. \n"),
                  c.off ? 0u : 1u)
            << c.name << "\n"
            << log;
        EXPECT_EQ(server.CountInLog("WARNING: Warning: The geolocation key is not set in the "
                                    "app.ini configuration file."),
                  c.cityFile ? 1u : 0u)
            << c.name << "\n"
            << log;
        server.Signal(SIGTERM);
        EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
    }
}

TEST(ServerProcess, ListensOnTheAddressPortAndStopsOnSignals) {
    // A signal ends its server, so each of the two needs a new one.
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
        // Refusing connections after the exit shows that the earlier success came from this server
        // and not from another process on the port.
        EXPECT_FALSE(CanConnect(port));
    }
}

TEST(ServerProcess, RefusedFirstLinesAreClosedWithoutAnAnswer) {
    ServerProcess server(servertest::MakeTempDir());
    int port = servertest::FreePort();
    server.WriteIni(BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), "DEMO"), port));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening on port"));
    // Each line gets a connection of its own, because a refused first line costs the connection.
    // The cases cover an unknown command, missing or unsupported parameters, and well-formed
    // requests that name nothing known.
    for (const char* line :
         {"HELLO\r\n", "VER 1\r\n", "VER 1 NOPE\r\n", "USR 1 a b\r\n", "ANS 1 a b c d\r\n"}) {
        CQMSocketConn client;
        ASSERT_TRUE(client.Connect("127.0.0.1", port));
        client.Send(line, static_cast<int>(strlen(line)));
        char buffer[64];
        // The limit turns a connection that the server keeps open into a failed check instead of a
        // test that hangs.
        client.SetRecvTimeout(5000);
        EXPECT_EQ(client.Recv(buffer, sizeof buffer), 0) << line;  // closed, nothing said
        client.Close();
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0);
}

TEST(ServerProcess, AFirstLineSplitOverTwoSegmentsIsAcceptedAndThePipeAnswers) {
    ServerProcess server(servertest::MakeTempDir());
    int port = servertest::FreePort();
    server.WriteIni(BaseIni(server.Dir(), servertest::MakeDatabase(server.Dir(), "DEMO"), port));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitUntilReady()) << server.Log();

    CQMSocketConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    client.Send("VER 7 T", 7);
    // The pause makes it likely that the server reads "VER 7 T" before "C2\r\n" is sent; without
    // it TCP could deliver all 11 bytes together and the joining of parts would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.Send("C2\r\n", 4);
    client.SetRecvTimeout(5000);
    char buffer[256] = {};
    // One byte is held back so that the zeroed buffer stays terminated for the string comparison.
    ASSERT_GT(client.Recv(buffer, sizeof buffer - 1), 0);
    EXPECT_STREQ(buffer, "VER 7 7\r\n");
    const char request[] = "SOL2 2 demo\r\n";
    client.Send(request, sizeof request - 1);
    // The buffer is not cleared between the replies. This works because the second, with 15
    // characters, fully covers the 9 of the first, and the byte after it is still zero.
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
    ASSERT_TRUE(server.WaitUntilReady()) << server.Log();

    // A failed request returns whatever is in the reply, which starts out empty, so the
    // comparisons below fail without a separate check.
    auto ask = [&](const std::string& request) {
        std::string reply;
        platform::pipe::TransactOptions options;
        options.busyWaitMs = 2000;
        platform::pipe::Transact(server.Dir() + "/pipe", request, reply, options);
        return reply;
    };
    EXPECT_EQ(ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2fa"),
              "VTU_R 2 2\r\n");
    std::string transcript = ask("TXP 2 K1 DN=Zoe&gid=demo&sid=K1&qmsuid=U1");
    EXPECT_FALSE(transcript.empty());
    EXPECT_NE(transcript, "error");
    EXPECT_EQ(ask("VMSG 5 K1 gid=demo&qmsuid=U1&qmsid=K1 " + qm::Base64EncodeWide(u"Hello")),
              "OK\r\n");
    EXPECT_EQ(ask("CE 2 K1 GID=demo&QMSUID=U1&SID=K1"), "OK\r\n");
    // Ending the same chat a second time must be answered like the first, so a repeated request
    // from the visitor's page does no harm.
    EXPECT_EQ(ask("CE 2 K1 GID=demo&QMSUID=U1&SID=K1"), "OK\r\n");

    // The visit is written by the analytics writer, at the latest before the server ends.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0) << server.Log();

    EXPECT_EQ(ValueOf(connection, u"SELECT COUNT(*) FROM VisitorSessions"), u"1");
    // Nobody answered, so there is no chat worth keeping; answered chats are saved by the
    // session tests.
    EXPECT_EQ(ValueOf(connection, u"SELECT COUNT(*) FROM ChatSessions"), u"0");
}

TEST(ServerProcess, AFullAnalyticsQueueOfTheSetSizeDropsTheNextEventWithAWarning) {
    ServerProcess server(servertest::MakeTempDir());
    const std::string connection = servertest::MakeDatabase(server.Dir(), "DEMO");
    server.WriteIni(BaseIni(server.Dir(), connection, servertest::FreePort()) +
                    "AnalyticsQueueSize=2\n");
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitUntilReady()) << server.Log();

    // With the file away the writer keeps what it holds, so the queue only fills.
    const std::string file = server.Dir() + "/quillmere.db";
    // The file is moved only once the server is ready, so that the start itself still finds its
    // database.
    std::filesystem::rename(file, file + ".away");
    for (const char* page : {"a", "b", "c"}) {
        // The visitor's answer does not depend on the recording: the third request gets the normal
        // reply although its event is dropped. Three requests meet a limit of 2, which leaves one
        // loss in the warning and a page count of 2 in the table.
        EXPECT_EQ(server.Ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=demo&url=http%3a%2f%2fshop%2f" +
                             std::string(page)),
                  "VTU_R 2 2\r\n");
    }
    EXPECT_TRUE(server.WaitForLog(
        "WARNING: The analytics queue is full: 1 visits and page views were not recorded"))
        << server.Log();
    // The file has to be back before the signal, because what the queue holds is written during
    // the stop.
    std::filesystem::rename(file + ".away", file);
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0) << server.Log();

    // The visit and the first page view were kept and written before the end.
    EXPECT_EQ(ValueOf(connection, u"SELECT COUNT(*) FROM VisitorSessions"), u"1");
    EXPECT_EQ(ValueOf(connection, u"SELECT SUM(PageCount) FROM PageViews"), u"2");
}

TEST(ServerProcess, APortInUseFailsTheStartAndLeavesTheOtherServerServing) {
    ServerProcess first(servertest::MakeTempDir());
    const int port = StartReady(first);
    ASSERT_NE(port, 0) << first.Log();

    ServerProcess second(servertest::MakeTempDir());
    // The second server has its own folder, database and pipe and shares only the port, so nothing
    // else can explain its failure.
    second.WriteIni(BaseIni(second.Dir(), servertest::MakeDatabase(second.Dir(), "DEMO"), port));
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.WaitForExit(), kFailedStart) << second.Log();
    // The line names the port, the setting it came from and the system's reason.
    const std::string failed = "ERROR: Listening failed on port " + std::to_string(port) +
                               " of every local address (Address :" + std::to_string(port) +
                               "): Address already in use\n";
    EXPECT_NE(second.Log().find(failed), std::string::npos) << second.Log();
    // The failed server took its own pipe with it, and left the other one's alone.
    EXPECT_FALSE(std::filesystem::exists(second.Dir() + "/pipe"));
    EXPECT_EQ(AskPipe(first.Dir() + "/pipe", "VNAME 2 nobody"), "Visitor\r\n");
    EXPECT_TRUE(CanConnect(port));

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0) << first.Log();
}

TEST(ServerProcess, APipeHeldByAnotherServerFailsTheStartAndStaysTheOtherServers) {
    ServerProcess first(servertest::MakeTempDir());
    ASSERT_NE(StartReady(first), 0) << first.Log();
    const std::string pipe = first.Dir() + "/pipe";

    ServerProcess second(servertest::MakeTempDir());
    const int port = servertest::FreePort();
    // Here only the pipe is shared; the port is free, which is why the check below that it refuses
    // connections means that the start ended before listening.
    second.WriteIni(
        BaseIni(second.Dir(), servertest::MakeDatabase(second.Dir(), "DEMO"), port, pipe));
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.WaitForExit(), kFailedStart) << second.Log();
    EXPECT_NE(
        second.Log().find("ERROR: Could not create named pipe: Another server answers at " + pipe),
        std::string::npos)
        << second.Log();
    EXPECT_EQ(second.Log().find("Listening on port"), std::string::npos) << second.Log();
    EXPECT_FALSE(CanConnect(port));
    // The refused server must not have removed or replaced the socket file on its way out, so the
    // first one still has to answer under the same path.
    EXPECT_EQ(AskPipe(pipe, "VNAME 2 nobody"), "Visitor\r\n");

    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0) << first.Log();
}

// Someone removes the pipe's socket file, or puts a dead one in its place: the server sets the
// pipe up again, and a stop is prompt whether or not it has done so yet.
TEST(ServerProcess, ALostPipeSocketIsSetUpAgainAndTheStopStaysPrompt) {
    enum class Loss { Removed, ReplacedByADeadSocket, RemovedJustBeforeTheStop };
    for (Loss loss : {Loss::Removed, Loss::ReplacedByADeadSocket, Loss::RemovedJustBeforeTheStop}) {
        SCOPED_TRACE(static_cast<int>(loss));
        ServerProcess server(servertest::MakeTempDir());
        ASSERT_NE(StartReady(server), 0) << server.Log();
        const std::string pipe = server.Dir() + "/pipe";
        // Remove returns false when there is no file, so this also confirms that the running
        // server had its socket at the path.
        ASSERT_TRUE(std::filesystem::remove(pipe));
        if (loss == Loss::ReplacedByADeadSocket) {
            ASSERT_TRUE(LeaveDeadSocket(pipe));
        }
        // The third case skips the wait, so that the signal comes right after the loss, when the
        // pipe has probably not been set up again.
        if (loss != Loss::RemovedJustBeforeTheStop) {
            EXPECT_TRUE(PipeAnswers(pipe, 20000)) << server.Log();
            EXPECT_NE(server.Log().find("WARNING: The pipe's socket file " + pipe +
                                        " was removed or replaced; setting the pipe up again"),
                      std::string::npos)
                << server.Log();
        }
        // The time is taken before the signal, so the measured span includes its delivery.
        const auto stop = std::chrono::steady_clock::now();
        server.Signal(SIGTERM);
        // Far less than the two waits of ten seconds for a "QUIT" that cannot arrive.
        EXPECT_EQ(server.WaitForExit(5000), 0) << server.Log();
        EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(5));
    }
}

TEST(ServerProcess, AMissingDatabaseFileIsLoggedAndNeverCreated) {
    ServerProcess server(servertest::MakeTempDir());
    const std::string file = server.Dir() + "/quillmere.db";
    const int port = servertest::FreePort();
    // The connection string is built by hand, since MakeDatabase would create the very file that
    // has to be missing.
    server.WriteIni(BaseIni(server.Dir(), "Provider=SQLite;Data Source=" + file, port));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitUntilReady()) << server.Log();
    EXPECT_NE(server.Log().find("ERROR: Error connecting to database.  Verify the database is "
                                "running and the connection string is valid."),
              std::string::npos)
        << server.Log();
    EXPECT_NE(server.Log().find("ERROR: Cannot open the database (SQLite " + file +
                                "): The file does not exist"),
              std::string::npos)
        << server.Log();
    // Checked while the server runs and again after its exit, because SQLite can create a missing
    // file on opening and the shutdown might open the database too.
    EXPECT_FALSE(std::filesystem::exists(file));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ServerProcess, ADatabaseRemovedWhileTheServerRunsFailsTheNextSignInWithALoggedError) {
    const nettest::Certificate& cert = nettest::LocalhostCertificate();
    ASSERT_TRUE(cert.ok);
    ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
    ServerProcess server(servertest::MakeTempDir());
    const std::string connection = servertest::MakeDatabase(server.Dir(), "DEMO");
    {
        // The inner scope closes the test's own connection before the server starts.
        CSqlServerDL db(qm::FromUtf8(connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", "s3cret-Word"));
    }
    const int port = server.StartForAgents(connection, cert.cert, cert.key);
    ASSERT_NE(port, 0) << server.Log();
    {
        agenttest::ScriptedAgent agent;
        ASSERT_TRUE(agent.Connect(port));
        // The flag starts as false here and as true in the second attempt, so in both cases SignIn
        // has to set it for the check to pass. This first success proves the account and password,
        // leaving the removed file as the reason for the later refusal.
        bool signedIn = false;
        agent.SignIn("anna@DEMO", "s3cret-Word", &signedIn);
        ASSERT_TRUE(signedIn) << server.Log();
    }

    const std::string file = server.Dir() + "/quillmere.db";
    // SQLite may keep a write-ahead log and a shared-memory file beside the database, so these go
    // as well. Removing one that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(file + suffix);
    }
    agenttest::ScriptedAgent agent;
    ASSERT_TRUE(agent.Connect(port));
    bool signedIn = true;
    agent.SignIn("anna@DEMO", "s3cret-Word", &signedIn);
    EXPECT_FALSE(signedIn);
    EXPECT_TRUE(server.WaitForLog("ERROR: Cannot open the database (SQLite " + file +
                                  "): The file does not exist"))
        << server.Log();
    // The failed sign-in is logged, but the password the agent sent must not appear anywhere in
    // the log.
    EXPECT_EQ(server.Log().find("s3cret-Word"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
}
