/*
 * Tests the classification of a connection's first line and its piecewise reading from a socket.
 * TakeFirstLine is called again and again with the same string, which gathers the bytes until the
 * line is complete, too long or cut off by the peer. Local socket pairs stand in for connections,
 * so a test decides exactly which bytes are waiting at each call.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "switchboard/connections/FirstLine.h"

using namespace switchboard;

TEST(FirstLine, KindsAndAnswers) {
    struct Case {
        std::vector<std::string> tokens;
        PeerPlace peer;
        ConnectionKind kind;
        std::string answer;
    };
    // The same words can give different kinds by peer: "VER 7 TC2" is accepted from loopback and
    // refused from a remote peer. Session lines are accepted with an empty answer, so an empty
    // answer alone does not mean refusal.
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
        // A leftover value shows that the call clears the answer for refused and session lines.
        std::string answer = "stale";
        EXPECT_EQ(ClassifyFirstLine(c.tokens, c.peer, answer), c.kind)
            << (c.tokens.empty() ? "" : c.tokens[0]);
        EXPECT_EQ(answer, c.answer);
    }
}

class FirstLineTake : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        m_fd = fds[0];
        m_peer = fds[1];
    }
    void TearDown() override {
        // The fixture owns both descriptors. This one stays open through each test, while the
        // peer's is closed if it is still valid.
        close(m_fd);
        if (m_peer >= 0)
            close(m_peer);
    }
    void Write(const std::string& text) {
        ASSERT_EQ(write(m_peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    int m_fd = -1;
    int m_peer = -1;
};

TEST_F(FirstLineTake, ALineInPiecesIsTakenWholeAndNothingBehindItIsRead) {
    std::string line;
    // With nothing sent yet the call returns at once instead of waiting, so the caller can try
    // again when bytes arrive.
    EXPECT_EQ(TakeFirstLine(m_fd, line, 1024), FirstLineRead::Partial);
    Write("VER 1 AG");
    EXPECT_EQ(TakeFirstLine(m_fd, line, 1024), FirstLineRead::Partial);
    EXPECT_EQ(line, "VER 1 AG");
    Write("ENT MSNP8\r\nCVR 2 x\r\n");
    // The second piece holds the end of this line and a whole further one; the string must stop at
    // the first line end.
    EXPECT_EQ(TakeFirstLine(m_fd, line, 1024), FirstLineRead::Complete);
    EXPECT_EQ(line, "VER 1 AGENT MSNP8\r\n");
    char rest[64] = {};
    // The flag makes the test fail rather than hang if the following line had been consumed.
    EXPECT_EQ(recv(m_fd, rest, sizeof rest, MSG_DONTWAIT), 9);
    EXPECT_STREQ(rest, "CVR 2 x\r\n");
}

TEST(FirstLineTakeFails, OnAnOverlongLineOrAPeerThatCloses) {
    struct Case {
        std::string bytes;
        bool close;
    };
    // The second row is 1025 bytes long: its 1024 characters already fill the limit, so it fails
    // although the line end comes next. The last two rows end without a line end, one after some
    // bytes and one after none.
    const Case cases[] = {
        {std::string(2000, 'x') + "\r\n", false},
        {std::string(1024, 'x') + "\n", false},
        {"VER 1", true},
        {"", true},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        // Bytes written before the close can still be read, so "VER 1" may come first and the end
        // of the stream at a later call.
        if (c.close)
            close(fds[1]);
        std::string line;
        FirstLineRead read = FirstLineRead::Partial;
        // A failure may take more than one call to show. The bound of four keeps a reader that
        // goes on reporting Partial from looping forever.
        for (int i = 0; i < 4 && read == FirstLineRead::Partial; ++i)
            read = TakeFirstLine(fds[0], line, 1024);
        EXPECT_EQ(read, FirstLineRead::Failed) << c.bytes.size();
        close(fds[0]);
        if (!c.close)
            close(fds[1]);
    }
}
