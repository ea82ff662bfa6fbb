// The older server connection: its line framing, its dialogue against a scripted server over
// real TLS, its refusals, and its transaction numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/ProductVersion.h"
#include "console/core/ConsoleHelpers.h"
#include "console/dormant/ServerSocket.h"
#include "console/dormant/tests/DormantTestSupport.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedServer.h"

namespace {

using dormant::CServerSocket;
using dormanttest::PumpUntil;

// The console answers the server's version check with its own version, the project's.
std::string AgentVersionLine(int transaction) {
    return "CVR " + std::to_string(transaction) + " AGENT " + qm::kProductVersion + "\r\n";
}

class Owner : public CServerSocket::IOwner {
public:
    std::string GetAgentId() override { return "BOB@DEMO"; }
    std::shared_ptr<console::CMessagePort> GetMainWindow() override { return window.Port(); }
    dormanttest::RecordingWindow window;
};

class ServerSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nettest::UseLocalhostIdentity()); }
    void TearDown() override { nettest::UseLocalhostIdentity(); }

    void ConnectClient() {
        ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(server.Accept());
    }
    // Pumps the client until the server has the next line it sent (with its CR LF).
    std::string Reply() {
        std::string line;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            line = server.NextLine(10000);
            done = true;
        });
        PumpUntil(socket, [&] { return done.load(); });
        reader.join();
        return line;
    }
    // Sends the bytes and pumps the client until the server sees it close.
    bool ClosesAfter(const std::string& bytes) {
        EXPECT_TRUE(server.Send(bytes));
        PumpUntil(socket, [&] { return !socket.IsOpen(); });
        return !socket.IsOpen() && server.WaitForClose(10000);
    }

    Owner owner;
    CServerSocket socket{owner};
    consoletest::ScriptedServer server;
};

TEST_F(ServerSocketTest, SignsInOverVerifiedTls) {
    ConnectClient();
    ASSERT_TRUE(server.Send("VER 1\r\n"));
    EXPECT_EQ(Reply(), AgentVersionLine(1));
    ASSERT_TRUE(server.Send("CVR 2 Welcome 4.0.0.0\r\n"));
    EXPECT_EQ(Reply(), "USR 2 QMA I BOB@DEMO\r\n");

    // The server switches once its line is out; the reply must come through TLS.
    ASSERT_TRUE(server.Send("USR 3 S QMA\r\n"));
    std::atomic<bool> secure{false};
    std::thread handshake([&] { secure = server.StartTls(); });
    PumpUntil(socket, [&] { return secure.load() || !socket.IsOpen(); });
    handshake.join();
    ASSERT_TRUE(secure);
    EXPECT_EQ(Reply(), "USR 3 QMA S BOB@DEMO\r\n");

    ASSERT_TRUE(server.Send("USR 4 OK BOB@DEMO\r\n"));
    EXPECT_EQ(Reply(), "SYN 4 AGT 0\r\n");
    EXPECT_EQ(server.NextLine(), "SYN 5 VST 0\r\n");

    // The words it knows and ignores leave it open; any other closes it.
    ASSERT_TRUE(server.Send("MSG 5 N 0\r\nSYN 6 1\r\nLST 7\r\nCHG 8 NLN\r\n\r\nVER 9\r\n"));
    EXPECT_EQ(Reply(), AgentVersionLine(6));
    EXPECT_TRUE(ClosesAfter("BOGUS 10\r\n"));

    const std::vector<std::string> seen = owner.window.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "box:Welcome");
    EXPECT_EQ(seen[1].rfind("box:SSL connection using TLS_", 0), 0u) << seen[1];
    EXPECT_EQ(seen[1].back(), '\n');
}

TEST_F(ServerSocketTest, AServerWhoseCertificateFailsGetsNoCredentials) {
    nettest::TempDir dir;
    const nettest::Certificate other = nettest::MakeCertificate(dir, "other", "DNS:other");
    ASSERT_TRUE(other.ok);
    ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(other.cert));
    ConnectClient();
    ASSERT_TRUE(server.Send("USR 3 S QMA\r\n"));
    std::thread handshake([&] { server.StartTls(); });
    PumpUntil(socket, [&] { return !socket.IsOpen(); });
    handshake.join();
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(server.Bytes().find("BOB@DEMO"), std::string::npos);
    const std::vector<std::string> seen = owner.window.Seen();
    ASSERT_EQ(seen.size(), 1u);
    // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: the server's certificate is not the trusted one.
    EXPECT_EQ(seen[0], "box:SSL Err Code 18");
}

TEST_F(ServerSocketTest, PlainTextBehindTheSwitchClosesTheConnection) {
    ConnectClient();
    EXPECT_TRUE(ClosesAfter("USR 3 S QMA\r\nUSR 4 OK BOB@DEMO\r\n"));
    EXPECT_TRUE(server.Bytes().empty());
    EXPECT_TRUE(owner.window.Seen().empty());
}

TEST_F(ServerSocketTest, LinesAreCutAtLineFeedsWhateverTheReadsAre) {
    ConnectClient();
    // Two lines in one read, in order; a line split over two reads, once.
    ASSERT_TRUE(server.Send("VER 1\r\nVER 2\r\n"));
    EXPECT_EQ(Reply(), AgentVersionLine(1));
    EXPECT_EQ(server.NextLine(), AgentVersionLine(2));
    // Taken alone, "VE" would be an unknown word, which closes the connection.
    ASSERT_TRUE(server.Send("VE"));
    ASSERT_TRUE(socket.Pump(10000));
    ASSERT_TRUE(server.Send("R 3\r\n"));
    EXPECT_EQ(Reply(), AgentVersionLine(3));
    // Lines longer than a read are collected.
    const std::string welcome(1000, 'w');
    ASSERT_TRUE(server.Send("CVR 4 " + welcome + "\r\n"));
    EXPECT_EQ(Reply(), "USR 4 QMA I BOB@DEMO\r\n");
    EXPECT_EQ(owner.window.Seen(), std::vector<std::string>{"box:" + welcome});
}

TEST_F(ServerSocketTest, ALineOverTheCapClosesTheConnection) {
    ConnectClient();
    EXPECT_TRUE(ClosesAfter(std::string(CServerSocket::kMaxLine + 1, 'x')));
    EXPECT_TRUE(server.Bytes().empty());
}

TEST_F(ServerSocketTest, ARedirectGoesToTheMainWindow) {
    ConnectClient();
    ASSERT_TRUE(server.Send("XFR 5 10.0.0.1:5258\r\nXFR 6\r\n"));
    PumpUntil(socket, [&] { return owner.window.Seen().size() >= 2; });
    EXPECT_EQ(owner.window.Seen(), (std::vector<std::string>{"server:10.0.0.1:5258", "connect"}));
    EXPECT_TRUE(socket.IsOpen());
}

TEST(ServerSocketLines, TransactionNumbersWrapAfter20000) {
    Owner owner;
    CServerSocket socket(owner);
    dormanttest::SocketPair pair;
    socket.Attach(std::move(pair.ours));
    socket.SetTransactionId(19999);
    socket.SendTokens({"SYN", "AGT", "0"});
    socket.SendTokens({"SYN", "VST", "0"});
    socket.SendTokens({"PNG"});
    EXPECT_EQ(socket.GetTransactionId(), 2);
    const std::string expected = "SYN 19999 AGT 0\r\nSYN 20000 VST 0\r\nPNG 1\r\n";
    EXPECT_EQ(pair.Read(expected.size()), expected);
}

TEST(ServerSocketLines, WritingWithoutAnArchiveThrowsTheConsolesException) {
    Owner owner;
    CServerSocket socket(owner);
    try {
        socket.SendTokens({"PNG"});
        FAIL() << "no exception";
    } catch (CQMException* exception) {
        EXPECT_EQ(exception->GetMessage(), "An null reference exception has occured");
        EXPECT_EQ(exception->GetCode(), 203);
        delete exception;
    }
}

TEST(ServerSocketLines, SplitsAndVersions) {
    using V = std::vector<std::string>;
    EXPECT_EQ(CServerSocket::SplitLine("USR 3 S QMA\r"), (V{"USR", "3", "S", "QMA"}));
    EXPECT_EQ(CServerSocket::SplitLine("VER  1 \r"), (V{"VER", "1"}));
    EXPECT_EQ(CServerSocket::SplitLine("\r"), V{});
    EXPECT_EQ(CServerSocket::AgentVersionText(std::nullopt), "2.0");
    EXPECT_EQ(CServerSocket::AgentVersionText("4, 0, 2, 17"), "4.0.2.17");
    EXPECT_EQ(CServerSocket::TlsFailedText(62), "SSL Err Code 62");
}

}  // namespace
