/*
 * Runs the socket class over real loopback connections and pins down its results: byte counts,
 * zero for a time-out or a closed peer, -1 for a failed send, null from an interrupted accept. A
 * helper builds listener, client and accepted socket, and the tests then shorten time-outs, close
 * one end or block a second thread. A thread that must be caught while blocked publishes its id
 * first, and the test waits until it sits in the expected call.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "common/QMSocketConn.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace std::chrono_literals;

struct ConnectedPair {
    CQMSocketConn listener;
    CQMSocketConn client;
    std::unique_ptr<CQMSocketConn> server;

    // Port 0 lets the system pick a free port, which the client then learns from GetLocalPort. The
    // handshake completes in the listen queue, so Connect can return before Accept is called and
    // one thread is enough.
    bool Open() {
        if (!listener.Create() || !listener.Listen(0)) {
            return false;
        }
        if (!client.Connect("127.0.0.1", listener.GetLocalPort())) {
            return false;
        }
        server = listener.Accept();
        return server != nullptr;
    }
};

TEST(QMSocketConn, SendAndReceiveOverLoopback) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    EXPECT_EQ(pair.server->GetPeerAddress(), "127.0.0.1");

    EXPECT_EQ(pair.client.Send("VER 1 AGENT\r\n", 13), 13);
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(pair.server->Recv(buffer, sizeof buffer), 13);
    EXPECT_EQ(std::string(buffer, 13), "VER 1 AGENT\r\n");
    EXPECT_EQ(buffer[13], 0) << "the buffer is cleared before the receive";
}

TEST(QMSocketConn, SendWritesEveryByteOfALargeBuffer) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    std::string big(8 * 1024 * 1024, '\0');
    // The pattern repeats every 23 bytes, which divides no power of two. Losing one 65536-byte
    // block would shift the rest by 9 places (65536 % 23), so the comparison at the end would
    // notice it.
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('a' + i % 23);
    }
    // Far more than the socket buffers hold: the peer reads while the send goes on.
    auto reader = std::async(std::launch::async, [&] {
        std::string got;
        std::vector<char> buffer(1 << 16);
        while (got.size() < big.size()) {
            int n = pair.server->Recv(buffer.data(), static_cast<int>(buffer.size()));
            // Leaving on zero or an error lets a broken transfer fail the comparison instead of
            // looping for ever.
            if (n <= 0) {
                break;
            }
            got.append(buffer.data(), static_cast<size_t>(n));
        }
        return got;
    });
    EXPECT_EQ(pair.client.Send(big.data(), static_cast<int>(big.size())),
              static_cast<int>(big.size()));
    EXPECT_TRUE(reader.get() == big);
}

TEST(QMSocketConn, SendToAPeerThatNeverReadsStopsAtTheTimeOut) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.client.SetSendTimeout(300);
    std::string big(32 * 1024 * 1024, 'z');
    // Nobody reads, so the socket buffers fill up and the send stalls until the 300 ms run out.
    // The result is the part sent so far: it may be 0, but neither -1 nor the full size.
    int sent = pair.client.Send(big.data(), static_cast<int>(big.size()));
    EXPECT_GE(sent, 0);
    EXPECT_LT(sent, static_cast<int>(big.size()));
}

TEST(QMSocketConn, ReceiveWithoutDataTimesOutWithZeroAndAZeroedBuffer) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.server->SetRecvTimeout(200);
    char buffer[16];
    // Filled with 'x' so that zeros found afterwards can only come from Recv, even though no data
    // arrived.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(pair.server->Recv(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\0'));
    EXPECT_EQ(pair.server->Recv(nullptr, 16), 0);
}

TEST(QMSocketConn, PeerCloseReadsAsZeroAndSendToItFailsWithoutSignal) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.client.Close();
    char buffer[16];
    EXPECT_EQ(pair.server->Recv(buffer, sizeof buffer), 0);
    // A reset peer: without MSG_NOSIGNAL this would kill the test with SIGPIPE.
    int result = 0;
    // The first send after the peer's close can still succeed, because the reset only comes back
    // in answer to it. Up to 20 tries, 5 ms apart, give it time to arrive.
    for (int i = 0; i < 20 && result >= 0; ++i) {
        result = pair.server->Send("PNG\r\n", 5);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(result, -1);
}

TEST(QMSocketConn, CloseTwiceIsHarmlessAndLeavesNoSocket) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.client.Close();
    pair.client.Close();
    EXPECT_EQ(pair.client.GetHandle(), -1);
    EXPECT_FALSE(pair.client.IsReadable());
    EXPECT_EQ(pair.client.Send("x", 1), -1);
    EXPECT_EQ(pair.client.Send(nullptr, 1), -1);
}

TEST(QMSocketConn, CloseFromAnotherThreadWakesABlockedReceiveAndAccept) {
    ConnectedPair pair;
    ASSERT_TRUE(pair.Open());
    pair.server->SetRecvTimeout(60000);
    std::atomic<pid_t> tid{0};
    auto blocked = std::async(std::launch::async, [&] {
        tid = gettid();
        char buffer[16];
        return pair.server->Recv(buffer, sizeof buffer);
    });
    ASSERT_TRUE(nettest::Eventually([&] { return tid != 0; }));
    ASSERT_TRUE(nettest::WaitUntilBlockedIn(tid, "poll"));
    pair.server->Close();
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_LE(blocked.get(), 0);

    // Cleared before the second thread starts; otherwise the wait below would be satisfied by the
    // first thread's id.
    tid = 0;
    auto accepting = std::async(std::launch::async, [&] {
        tid = gettid();
        return pair.listener.Accept();
    });
    ASSERT_TRUE(nettest::Eventually([&] { return tid != 0; }));
    ASSERT_TRUE(nettest::WaitUntilBlockedIn(tid, "accept"));
    pair.listener.Close();
    ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(accepting.get(), nullptr);
}

TEST(QMSocketConn, ConnectFailures) {
    CQMSocketConn unresolved;
    EXPECT_FALSE(unresolved.Connect("no-such-host.invalid", 5258));
    EXPECT_EQ(unresolved.GetHandle(), -1) << "no socket is made for a name that does not resolve";

    // A free port with nobody listening.
    int port;
    {
        // The probe lives only in this block, so its listener is gone before the connect below,
        // which needs a port that refuses.
        CQMSocketConn probe;
        ASSERT_TRUE(probe.Create());
        ASSERT_TRUE(probe.Listen(0));
        port = probe.GetLocalPort();
    }
    CQMSocketConn refused;
    EXPECT_FALSE(refused.Connect("127.0.0.1", port));
    EXPECT_NE(refused.GetHandle(), -1) << "a failed connect leaves the socket to its owner";
    refused.Close();
}

TEST(QMSocketConn, ConnectGivesUpAfterItsTimeOut) {
    // A listener whose accept queue is full drops further handshakes, so connects hang.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in local;
    std::memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    int port = ntohs(local.sin_port);

    std::vector<std::unique_ptr<CQMSocketConn>> fillers;
    bool timedOut = false;
    // Even a backlog of 0 lets some connects through, so the first ones may succeed. They stay in
    // fillers to keep their places in the queue until a later one hangs.
    for (int i = 0; i < 8 && !timedOut; ++i) {
        auto conn = std::make_unique<CQMSocketConn>();
        conn->SetConnectTimeout(300);
        auto start = std::chrono::steady_clock::now();
        bool connected = conn->Connect("127.0.0.1", port);
        if (!connected) {
            // Only a failure after at least 250 ms counts as the time-out, a little under the 300
            // ms set to allow for timer rounding. A quick failure leaves the flag false and the
            // loop goes on.
            timedOut = std::chrono::steady_clock::now() - start >= 250ms;
        }
        fillers.push_back(std::move(conn));
    }
    ::close(fd);
    EXPECT_TRUE(timedOut);
}

TEST(QMSocketConn, ListenOnAPortInUseFails) {
    CQMSocketConn first;
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(first.Listen(0));
    CQMSocketConn second;
    ASSERT_TRUE(second.Create());
    EXPECT_FALSE(second.Listen(first.GetLocalPort()));
    CQMSocketConn none;
    EXPECT_FALSE(none.Listen(0)) << "Listen does not create the socket";
}

}  // namespace
