/*
 * Runs a socket loop on a thread of its own and checks what each kind of event makes it do. A
 * recording subclass counts idle and readable calls and keeps the close codes, while a fixture
 * connects a client to it through a one-shot server. The tests watch the shared atomics, or the
 * future set once the loop has returned, and then compare the recorded codes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/QMSocketCB.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace std::chrono_literals;

class RecordingLoop : public CQMSocketCB {
public:
    std::atomic<int> idle{0};
    std::atomic<int> readable{0};
    std::atomic<bool> keepAlive{false};
    std::atomic<bool> attached{false};
    std::atomic<pid_t> loopThread{0};
    int32_t missedPings = 0;

    std::vector<int> CloseCodes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closeCodes;
    }

protected:
    bool OnConnected(bool) override {
        loopThread = gettid();  // the loop runs on the thread that attaches
        attached = true;
        return true;
    }
    void OnIdle() override {
        ++idle;
        if (keepAlive) {
            PingOrClose(missedPings);
        }
    }
    void OnReadable(int) override {
        ++readable;
        char buffer[256];
        if (Recv(buffer, sizeof buffer) <= 0) {
            Close();
        }
    }
    // Records the code under the mutex, since CloseCodes may read from the test's thread, and
    // releases it before the base class runs.
    void OnClose(int code) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closeCodes.push_back(code);
        }
        CQMSocketCB::OnClose(code);
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_closeCodes;
};

// A client connected to a loop that runs on its own thread.
struct LoopFixture {
    RecordingLoop loop;
    CQMSecureConn client;
    nettest::OneShotServer server;
    std::promise<void> ended;

    explicit LoopFixture(int timeoutMs, bool keepAlive = false) {
        loop.SetSelectTimeoutMs(timeoutMs);
        loop.keepAlive = keepAlive;
        server.Serve([this](std::unique_ptr<CQMSocketConn> socket) {
            loop.AttachAndRun(std::move(socket), true, true);
            ended.set_value();
        });
        client.Connect("127.0.0.1", server.Port(), false);
    }
    // Both ends are closed before the join: the server thread stays in AttachAndRun until its loop
    // ends, so joining first could wait for ever.
    ~LoopFixture() {
        client.Close();
        loop.Close();
        server.Join();
    }
};

TEST(QMSocketCB, SilentPeerCausesOnlyIdleCalls) {
    LoopFixture f(30);
    ASSERT_TRUE(nettest::Eventually([&] { return f.loop.idle >= 3; }));
    EXPECT_EQ(f.loop.readable, 0);
    EXPECT_TRUE(f.loop.CloseCodes().empty());
    EXPECT_TRUE(f.loop.IsRunning());
}

TEST(QMSocketCB, CloseFromAnotherThreadEndsTheWaitAtOnce) {
    LoopFixture f(60000);
    auto ended = f.ended.get_future();
    ASSERT_TRUE(nettest::Eventually([&] { return f.loop.attached.load(); }));
    // Close has to hit a wait already under way, not one about to start. The loop would wait a
    // minute by itself, so an end within five seconds comes from Close.
    ASSERT_TRUE(nettest::WaitUntilBlockedIn(f.loop.loopThread, "poll"));
    f.loop.Close();
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.loop.CloseCodes(), std::vector<int>{0});
    EXPECT_EQ(f.loop.idle, 0);
}

TEST(QMSocketCB, PeerCloseEndsTheLoopWithOneClose) {
    LoopFixture f(60000);
    auto ended = f.ended.get_future();
    EXPECT_EQ(f.client.Send("data", 4), 4);
    f.client.Close();
    ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.loop.CloseCodes(), std::vector<int>{0});
    f.loop.Close();
    EXPECT_EQ(f.loop.CloseCodes().size(), 1u) << "a later close notifies nothing";
}

TEST(QMSocketCB, LoopWithoutSocketEndsWithMinusOne) {
    RecordingLoop loop;
    loop.AttachAndRun(nullptr, true, true);
    EXPECT_EQ(loop.CloseCodes(), std::vector<int>{-1});
    EXPECT_FALSE(loop.IsRunning());
}

// Idle calls 1 to 3 each send one PNG line and the fourth closes, hence three pings seen and an
// idle count of 4.
TEST(QMSocketCB, KeepAlivePingsThreeTimesThenCloses) {
    LoopFixture f(40, true);
    std::string seen;
    EXPECT_TRUE(nettest::WaitForClose(f.client, &seen));
    EXPECT_EQ(seen, "PNG\r\nPNG\r\nPNG\r\n");
    EXPECT_EQ(f.loop.idle, 4);
}

}  // namespace
