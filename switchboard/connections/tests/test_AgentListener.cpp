/*
 * Tests how the listener reads and classifies a connection's first line, and how the collector
 * disposes of finished connection threads. The reading tests use a local socket pair: the test
 * writes on one end and ReadFirstLine reads from the other, with one time limit for the first byte
 * and another for the rest of the line. The collector tests start threads that enqueue themselves
 * and watch a shared counter fall as they are deleted. The shut-down flag is shared by the whole
 * process, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "switchboard/connections/AgentListener.h"
#include "switchboard/process/Shutdown.h"
#include "tests/support/NetTestSupport.h"

using namespace switchboard;

TEST(FirstLine, KindsAndAnswers) {
    struct Case {
        std::vector<std::string> tokens;
        bool loopback;
        ConnectionKind kind;
        std::string answer;
    };
    // The word after the number decides for VER, the token count for the session commands: USR
    // needs five tokens, ANS seven. TC and TC2 are accepted from loopback alone, and the match is
    // case-sensitive, so "ver" is refused.
    const Case cases[] = {
        {{"VER", "1", "AGENT", "MSNP8", "CVR0"}, false, ConnectionKind::Agent, "VER 1 2\r\n"},
        {{"VER", "7", "TC2"}, true, ConnectionKind::VisitorRequests, "VER 7 7\r\n"},
        {{"VER", "7", "TC"}, true, ConnectionKind::VisitorRequests, "VER 7 7\r\n"},
        {{"VER", "7", "TC2"}, false, ConnectionKind::Refused, ""},
        {{"VER", "3", "VJCL"}, false, ConnectionKind::Applet, "VER 3 3\r\n"},
        {{"VER", "1"}, true, ConnectionKind::Refused, ""},
        {{"VER", "1", "OTHER"}, true, ConnectionKind::Refused, ""},
        {{"USR", "1", "a", "b"}, false, ConnectionKind::Refused, ""},
        {{"USR", "1", "a", "KEY", "c"}, false, ConnectionKind::Session, ""},
        {{"ANS", "1", "a", "b", "c", "d"}, false, ConnectionKind::Refused, ""},
        {{"ANS", "1", "a", "b", "c", "d", "e"}, false, ConnectionKind::Session, ""},
        {{"RECONNECT", "1", "a", "b", "c", "d", "e"}, false, ConnectionKind::Session, ""},
        {{}, true, ConnectionKind::Refused, ""},
        {{"ver", "1", "AGENT"}, false, ConnectionKind::Refused, ""},
    };
    for (const Case& c : cases) {
        // A leftover value shows that the call clears the answer itself when there is nothing to
        // send.
        std::string answer = "stale";
        EXPECT_EQ(ClassifyFirstLine(c.tokens, c.loopback, answer), c.kind)
            << (c.tokens.empty() ? "" : c.tokens[0]);
        EXPECT_EQ(answer, c.answer);
    }
}

class FirstLineRead : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // From here m_conn holds this end, so TearDown closes the peer's end alone.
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
    // The value -1 marks an end that a test has already closed, which keeps TearDown from closing
    // a descriptor number twice.
    int m_peer = -1;
};

TEST_F(FirstLineRead, LineSplitOverSeveralWritesArrivesWholeAndNothingBehindItIsRead) {
    std::thread writer([this] {
        Write("VER 1 AG");
        // The pause makes it likely that the reader sees "VER 1 AG" first and has to wait for the
        // rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Write("ENT MSNP8\r\nCVR 2 x\r\n");
    });
    std::string line;
    EXPECT_TRUE(ReadFirstLine(*m_conn, line, 5000, 5000, 1024));
    writer.join();
    EXPECT_EQ(line, "VER 1 AGENT MSNP8\r\n");
    char rest[64] = {};
    // The nine bytes of "CVR 2 x" with its line end must still be in the socket, as the next
    // reader of the connection needs them.
    EXPECT_EQ(m_conn->RecvSome(rest, sizeof rest), 9);
    EXPECT_STREQ(rest, "CVR 2 x\r\n");
}

TEST_F(FirstLineRead, TimeOutFails) {
    std::string line;
    Write("VER 1 AGENT");
    // The first byte is already there, so the long first limit is met and the 100 ms for the rest
    // of the line run out.
    EXPECT_FALSE(ReadFirstLine(*m_conn, line, 60000, 100, 1024));
}

TEST_F(FirstLineRead, APeerThatSendsNothingIsGivenUpAtTheFirstByteTime) {
    std::string line;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadFirstLine(*m_conn, line, 100, 60000, 1024));
    // The bound lies far above the 100 ms first-byte limit but below the 60 s line limit, so a
    // slow machine passes and use of the wrong limit does not.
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
    // The 150 ms pause exceeds the first limit of 100 ms, yet "V" has met that one and the 60 s
    // limit applies from then on.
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
    // Marks the end as closed for TearDown.
    m_peer = -1;
    EXPECT_FALSE(ReadFirstLine(*m_conn, line, 1000, 1000, 1024));
}

namespace {

// Hands itself to the collector at the end of its Run, as a connection thread does.
class CountedThread : public msdk::Thread {
public:
    CountedThread(std::atomic<int>& alive, CGarbageCollectorThread& collector)
        : m_alive(alive), m_collector(collector) {
        // Counted at construction, before Start, so the test cannot miss a thread that is still
        // starting.
        ++m_alive;
    }
    ~CountedThread() override {
        // The collector may delete the object while Run is still returning from Enqueue, so the
        // destructor waits for the thread before the members go. The count falls after that wait
        // and so stands for threads that have really ended.
        Wait();
        --m_alive;
    }

protected:
    // Enqueue has to be the last step, since the collector owns the object from then on.
    void Run() override { m_collector.Enqueue(this); }

private:
    std::atomic<int>& m_alive;
    CGarbageCollectorThread& m_collector;
};

}  // namespace

TEST(Collector, DeletesEachFinishedThreadWhileMoreKeepArriving) {
    std::atomic<int> alive{0};
    CGarbageCollectorThread collector;
    ASSERT_TRUE(collector.Start());
    // A stream that never pauses: each thread handed over is gone soon, while more come.
    for (int i = 0; i < 300; ++i) {
        // The test keeps no pointer, because the collector deletes the object.
        ASSERT_TRUE((new CountedThread(alive, collector))->Start());
        // Up to two threads may be on their way out; a collector that waited for a pause in the
        // stream would let the count grow past that.
        ASSERT_TRUE(nettest::Eventually([&] { return alive <= 2; })) << i;
    }
    ASSERT_TRUE(nettest::Eventually([&] { return alive == 0; }));
    EXPECT_EQ(collector.QueuedForTesting(), 0u);
    // The collector ends with the shut-down flag.
    switchboard::SetShuttingDown(true);
    // The wake follows the flag, so that the woken thread finds it set.
    collector.Wake();
    EXPECT_TRUE(collector.WaitFor(5000));
    // Cleared after the thread has ended; earlier, the collector could miss the flag, and left set
    // it would reach later tests.
    switchboard::SetShuttingDown(false);
}

TEST(Collector, ItsDestructionWaitsForItsThread) {
    auto collector = std::make_unique<CGarbageCollectorThread>();
    ASSERT_TRUE(collector->Start());
    collector.reset();  // would use freed members if the thread outlived it (sanitizer build)
}
