#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "common/QMSocketConn.h"
#include "switchboard/connections/FirstLine.h"

using namespace switchboard;

TEST(FirstLine, KindsAndAnswers) {
    struct Case {
        std::vector<std::string> tokens;
        PeerPlace peer;
        ConnectionKind kind;
        std::string answer;
    };
    const Case cases[] = {
        {{"VER", "1", "AGENT", "MSNP8", "CVR0"},
         PeerPlace::Remote,
         ConnectionKind::Agent,
         "VER 1 2\r\n"},
        {{"VER", "7", "TC2"}, PeerPlace::Loopback, ConnectionKind::VisitorRequests, "VER 7 7\r\n"},
        {{"VER", "7", "TC"}, PeerPlace::Loopback, ConnectionKind::VisitorRequests, "VER 7 7\r\n"},
        {{"VER", "7", "TC2"}, PeerPlace::Remote, ConnectionKind::Refused, ""},
        {{"VER", "3", "VJCL"}, PeerPlace::Remote, ConnectionKind::Applet, "VER 3 3\r\n"},
        {{"VER", "1"}, PeerPlace::Loopback, ConnectionKind::Refused, ""},
        {{"VER", "1", "OTHER"}, PeerPlace::Loopback, ConnectionKind::Refused, ""},
        {{"USR", "1", "a", "b"}, PeerPlace::Remote, ConnectionKind::Refused, ""},
        {{"USR", "1", "a", "KEY", "c"}, PeerPlace::Remote, ConnectionKind::Session, ""},
        {{"ANS", "1", "a", "b", "c", "d"}, PeerPlace::Remote, ConnectionKind::Refused, ""},
        {{"ANS", "1", "a", "b", "c", "d", "e"}, PeerPlace::Remote, ConnectionKind::Session, ""},
        {{"RECONNECT", "1", "a", "b", "c", "d", "e"},
         PeerPlace::Remote,
         ConnectionKind::Session,
         ""},
        {{}, PeerPlace::Loopback, ConnectionKind::Refused, ""},
        {{"ver", "1", "AGENT"}, PeerPlace::Remote, ConnectionKind::Refused, ""},
    };
    for (const Case& c : cases) {
        std::string answer = "stale";
        EXPECT_EQ(ClassifyFirstLine(c.tokens, c.peer, answer), c.kind)
            << (c.tokens.empty() ? "" : c.tokens[0]);
        EXPECT_EQ(answer, c.answer);
    }
}

class FirstLineRead : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        m_conn = std::make_unique<CQMSocketConn>(fds[0]);
        m_peer = fds[1];
    }
    void TearDown() override {
        if (m_peer >= 0)
            close(m_peer);
    }
    void Write(const std::string& text) {
        ASSERT_EQ(write(m_peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::unique_ptr<CQMSocketConn> m_conn;
    int m_peer = -1;
};

TEST_F(FirstLineRead, LineSplitOverSeveralWritesArrivesWholeAndNothingBehindItIsRead) {
    std::thread writer([this] {
        Write("VER 1 AG");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Write("ENT MSNP8\r\nCVR 2 x\r\n");
    });
    std::string line;
    EXPECT_TRUE(ReadFirstLine(*m_conn, line, 5000, 5000, 1024));
    writer.join();
    EXPECT_EQ(line, "VER 1 AGENT MSNP8\r\n");
    char rest[64] = {};
    EXPECT_EQ(m_conn->RecvSome(rest, sizeof rest), 9);
    EXPECT_STREQ(rest, "CVR 2 x\r\n");
}

TEST_F(FirstLineRead, TimeOutFails) {
    std::string line;
    Write("VER 1 AGENT");
    EXPECT_FALSE(ReadFirstLine(*m_conn, line, 60000, 100, 1024));
}

TEST_F(FirstLineRead, APeerThatSendsNothingIsGivenUpAtTheFirstByteTime) {
    std::string line;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadFirstLine(*m_conn, line, 100, 60000, 1024));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(FirstLineRead, AFirstByteInTimeGivesTheRestOfTheLineTime) {
    std::string line;
    Write("V");
    std::thread writer([this] {
        // A peer that pauses after its first byte for longer than the first-byte time.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Write("ER 1 AGENT\r\n");
    });
    EXPECT_TRUE(ReadFirstLine(*m_conn, line, 100, 60000, 1024));
    writer.join();
    EXPECT_EQ(line, "VER 1 AGENT\r\n");
}

TEST_F(FirstLineRead, OverlongLineFails) {
    std::string line;
    Write(std::string(2000, 'x') + "\r\n");
    EXPECT_FALSE(ReadFirstLine(*m_conn, line, 1000, 1000, 1024));
}

TEST_F(FirstLineRead, PeerClosingBeforeTheLineEndFails) {
    std::string line;
    Write("VER 1");
    close(m_peer);
    m_peer = -1;
    EXPECT_FALSE(ReadFirstLine(*m_conn, line, 1000, 1000, 1024));
}
