/*
 * Runs a CQMClientSocket against a real client over loopback and checks framing, ordering, limits,
 * closing and the switch to TLS. The fixture's server thread hands the accepted socket to
 * TestConnection, whose handlers record lines and frames under a mutex while the test thread sends
 * through the client and polls copies of the records. Limits and time-outs are mostly set before
 * Start, which returns once the connection is attached. The promise "ended" is fulfilled when the
 * connection's loop returns, so tests wait for Ended before they check the final counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "common/BufferBudget.h"
#include "common/FrameReader.h"
#include "common/ProtocolMessage.h"
#include "common/QMClientSocket.h"
#include "common/StringUtil.h"
#include "common/tests/NetTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace std::chrono_literals;

// A server connection that records what its handlers get. "FAIL" answers false, "BOOM" throws,
// "STARTTLS" answers "OK" in plain text and switches to TLS in the server role.
class TestConnection : public CQMClientSocket {
public:
    // A proven peer may send frames up to the reader's default limits.
    explicit TestConnection(bool proven = true) {
        // The limits are raised in the constructor, before any byte can arrive. UnprovenConnection
        // passes false to keep the small ones.
        if (proven) {
            AllowFullFrames();
        }
    }

    // These three are atomic because the test's thread and the one serving the connection both use
    // them. The missedPings counter is touched in OnIdle alone and needs no protection.
    std::atomic<int> closes{0};
    std::atomic<bool> attached{false};
    std::atomic<bool> keepAlive{false};
    int32_t missedPings = 0;

    // Returns a copy made under the lock, so a test can look through it while the handlers go on
    // appending.
    std::vector<std::string> Commands() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    std::vector<CFrameReader::Item> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }

protected:
    // Start polls this flag before it lets a test send through the connection.
    bool OnConnected(bool) override {
        attached = true;
        return true;
    }
    void OnIdle() override {
        // Off unless a test asks for it, so that no unexpected PNG lines turn up in what the
        // client reads.
        if (keepAlive) {
            PingOrClose(missedPings);
        }
    }
    // Counts before calling the base class, so a test can prove that a connection is closed
    // exactly once however many sides close it.
    void OnClose(int code) override {
        ++closes;
        CQMClientSocket::OnClose(code);
    }
    bool OnCommand(const std::string& line) override {
        {
            // The inner block releases the lock before the line is acted on, so Commands does not
            // have to wait for a TLS handshake. The line is recorded first, which is why "FAIL 1"
            // and "BOOM 1" are still seen by the tests.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(line);
        }
        std::vector<std::string> tokens = qm::Tokenize(line);
        // A line without tokens gives an empty word, matches no case below and is answered with
        // true.
        const std::string word = tokens.empty() ? "" : tokens[0];
        if (word == "FAIL") {
            return false;
        }
        if (word == "BOOM") {
            throw std::runtime_error("handler failure");
        }
        if (word == "STARTTLS") {
            // Holding the send mutex over both calls keeps another sender that takes it from
            // putting a line between the plain-text "OK" and the start of the handshake.
            CMutexLock lock(&GetSendMutex());
            lock.Lock();
            SendLine("OK\r\n");
            StartTls(nullptr, true);
        }
        return true;
    }
    bool OnMessage(const std::string& line, const std::string& payload) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(CFrameReader::Item{line, payload});
        return true;
    }

private:
    // Guards the two vectors below, which the handlers fill and the tests read from another
    // thread.
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::vector<CFrameReader::Item> m_messages;
};

// A TestConnection serving one loopback client on a thread of its own.
class ClientSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(nettest::UseLocalhostIdentity()); }
    // Both ends are closed before the join, because the server's thread stays inside AttachAndRun
    // until the connection is over. This also covers tests that an ASSERT left early.
    void TearDown() override {
        client.Close();
        conn.Close();
        server.Join();
    }

    // With small kernel buffers on both ends, output piles up in the connection's own queue
    // soon after the client stops reading.
    void Start(int idleMs = 60000, bool smallBuffers = false) {
        // Set before the server starts, so the loop has the idle time from its first wait.
        conn.SetSelectTimeoutMs(idleMs);
        // The lambda runs on the server's thread and AttachAndRun blocks there for the life of the
        // connection. Only after it returns is the promise fulfilled, which makes Ended mean that
        // the loop has finished.
        server.Serve([this, smallBuffers](std::unique_ptr<CQMSocketConn> socket) {
            if (smallBuffers) {
                SetBuffer(*socket, SO_SNDBUF);
            }
            conn.AttachAndRun(std::move(socket), true, true);
            ended.set_value();
        });
        ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), false));
        if (smallBuffers) {
            SetBuffer(*client.GetConn(), SO_RCVBUF);
        }
        // Connect can succeed before the server's thread has attached the socket. Without this
        // wait a test could send through a connection that has no socket yet.
        ASSERT_TRUE(nettest::Eventually([this] { return conn.attached.load(); }));
    }
    // The kernel treats the size as a request and may round it, so the tests queue far more than
    // 4096 bytes instead of relying on an exact figure.
    static void SetBuffer(CQMSocketConn& socket, int option) {
        int size = 4096;
        setsockopt(socket.GetHandle(), SOL_SOCKET, option, &size, sizeof size);
    }
    // Queues lines until the connection refuses one; the number queued.
    int FillUntilRefused(size_t lineSize) {
        // The line is lineSize bytes with its ending, so 1024 gives 1022 letters plus CR LF. The
        // size must be at least 2.
        const std::string line = std::string(lineSize - 2, 'q') + "\r\n";
        // The cap on the loop turns a bound that is never applied into the result -1 instead of an
        // endless test.
        for (int i = 0; i < 1000000; ++i) {
            if (!conn.SendLine(line)) {
                return i;
            }
        }
        return -1;
    }
    // The dialogue's switch, from the client's side.
    void SwitchToTls() {
        ASSERT_EQ(client.Send("STARTTLS 1\r\n", 12), 12);
        // The plain-text answer has to be read before the handshake starts, or the TLS layer would
        // find it where it expects a record.
        ASSERT_EQ(nettest::ReadBytes(client, 4), "OK\r\n");
        // The client connected by address, so the name to check against the certificate is given
        // here.
        client.SetVerifyHost("localhost");
        ASSERT_TRUE(client.StartTls(nullptr, false));
    }
    void Send(const std::string& bytes) {
        ASSERT_EQ(client.Send(bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()));
    }
    // Waiting on the future does not use it up, so this can be called more than once. It gives up
    // after five seconds.
    bool Ended() { return endedFuture.wait_for(5s) == std::future_status::ready; }

    std::promise<void> ended;
    std::future<void> endedFuture = ended.get_future();
    TestConnection conn;
    CQMSecureConn client;
    // Declared last and therefore destroyed first, while the connection and the promise that its
    // thread uses still exist.
    nettest::OneShotServer server;
};

// Repeats the alphabet from a chosen start, so lost or shifted bytes show up in a comparison. With
// seed 3 the text begins at 'D', reaches 'Z' at index 22 and goes on with 'A'.
std::string Pattern(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>('A' + (seed + i) % 26);
    }
    return s;
}

// Reads frames from the client side until count items were parsed.
std::vector<CFrameReader::Item> ReadFrames(CQMSecureConn& client, size_t count,
                                           int timeoutMs = 10000) {
    CFrameReader reader;
    std::vector<CFrameReader::Item> items;
    size_t consumed = 0;
    nettest::ReadUntil(
        client,
        [&](const std::string& data) {
            // The callback gets all data received so far, not just the new part. Only the bytes
            // past "consumed" are appended, otherwise earlier frames would be parsed again.
            reader.Append(data.data() + consumed, data.size() - consumed);
            consumed = data.size();
            reader.Process();
            for (auto& item : reader.TakeQueue()) {
                items.push_back(std::move(item));
            }
            // One receive can complete several items, so the result may hold more than count.
            // After a time-out it holds fewer, which is why callers check the size.
            return items.size() >= count;
        },
        nullptr, timeoutMs);
    return items;
}

// The parameter is true for the run inside TLS and false for plain text.
class SplitFrame : public ClientSocketTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SplitFrame, FrameInManyReceivesArrivesOnceWhole) {
    Start();
    if (GetParam()) {
        SwitchToTls();
    }
    const std::string payload = Pattern(50000, 3);
    const std::string header = "MSG 7 N " + std::to_string(payload.size()) + " SVR\r\n";
    // Sending single bytes with a pause makes it likely that the header is spread over many
    // receives, so the reader has to keep a partial line between them.
    for (char c : header) {
        Send(std::string(1, c));
        std::this_thread::sleep_for(1ms);
    }
    // The 50000 bytes go out as 50 pieces of 997 and a last one of 150, so the pieces do not line
    // up with round buffer sizes. The pause follows the first piece and then every eighth.
    for (size_t pos = 0; pos < payload.size(); pos += 997) {
        Send(payload.substr(pos, 997));
        if (pos % (997 * 8) == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // A line sent behind the frame is handled after it, so once this one is recorded the frame
    // must have been delivered too.
    Send("PNG\r\n");
    // The TLS run has already recorded "STARTTLS 1", so it waits for two commands where the plain
    // one waits for one.
    ASSERT_TRUE(
        nettest::Eventually([&] { return conn.Commands().size() >= (GetParam() ? 2u : 1u); }));
    std::vector<CFrameReader::Item> messages = conn.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].line, "MSG 7 N 50000 SVR");
    EXPECT_TRUE(messages[0].payload == payload);
    EXPECT_EQ(conn.Commands().back(), "PNG");
    EXPECT_EQ(conn.IsSecure(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SplitFrame, ::testing::Bool());

TEST_F(ClientSocketTest, HandlerAnsweringFalseDropsTheRestOfTheBatch) {
    Start();
    // All three lines go out in one send, so the later ones are probably already parsed when the
    // first handler answers false. They must be dropped all the same.
    Send("FAIL 1\r\nB 2\r\nC 3\r\n");
    EXPECT_TRUE(nettest::WaitForClose(client));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(conn.Commands(), std::vector<std::string>{"FAIL 1"});
    EXPECT_EQ(conn.closes, 1);
}

// The exception must end in one ordinary close and must not leave the server's thread, where it
// would terminate the process.
TEST_F(ClientSocketTest, ExceptionInAHandlerClosesTheConnection) {
    Start();
    Send("BOOM 1\r\nB 2\r\n");
    EXPECT_TRUE(nettest::WaitForClose(client));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(conn.Commands(), std::vector<std::string>{"BOOM 1"});
    EXPECT_EQ(conn.closes, 1);
}

TEST_F(ClientSocketTest, TransactionIdsRunTo32000ThenStartAtOne) {
    Start();
    CProtocolMessage message;
    message.SetHeader("Type", "1");
    message.SetHeader("Content-Type", "text/plain");
    message.SetHeader("ChatKey", "K");
    // The client reads in parallel so that the frames do not pile up in the connection's queue
    // until a limit closes it.
    auto frames = std::async(std::launch::async, [&] { return ReadFrames(client, 32001); });
    for (int i = 0; i < 32001; ++i) {
        ASSERT_TRUE(message.Send(conn));
    }
    std::vector<CFrameReader::Item> items = frames.get();
    ASSERT_EQ(items.size(), 32001u);
    EXPECT_EQ(qm::Tokenize(items[0].line)[1], "1");
    EXPECT_EQ(qm::Tokenize(items[31999].line)[1], "32000");
    EXPECT_EQ(qm::Tokenize(items[32000].line)[1], "1");
    EXPECT_EQ(items[32000].line, "MSG 1 N " + std::to_string(message.Serialize().size()) + " ALL");
    EXPECT_EQ(items[32000].payload, "ChatKey: K\r\nContent-Type: text/plain\r\nType: 1\r\n\r\n");
    // Sends 1 to 32000 used the ids of the same number and send 32001 used 1 again, so the next id
    // is 2.
    EXPECT_EQ(conn.GetTransactionId(), 2);
}

TEST_F(ClientSocketTest, TlsBurstFromSeveralThreadsWhileReadingStaysFramed) {
    // The writers queue 3 * 6 frames of 1 MiB each, about 18 MiB, possibly faster than TLS can
    // carry them. A bound of 64 MiB keeps the queue limit out of this test.
    conn.SetOutputLimits(64 * 1024 * 1024, 120000);
    Start();
    SwitchToTls();
    // The client can finish its side of the handshake first, so the writers wait until the
    // connection itself reports TLS.
    ASSERT_TRUE(nettest::Eventually([&] { return conn.IsSecure(); }));
    constexpr int kWriters = 3;
    constexpr int kFramesEach = 6;
    constexpr int kClientLines = 300;
    auto writer = [this](char fill) {
        CProtocolMessage message;
        message.SetHeader("Content-Type", "text/plain");
        // Each writer fills its bodies with one letter of its own, so a single foreign byte gives
        // away two frames that were mixed.
        message.SetBody(std::string(1 << 20, fill));
        for (int i = 0; i < kFramesEach; ++i) {
            message.Send(conn);
            conn.SendLine("PNG\r\n");
        }
    };
    auto frames = std::async(std::launch::async,
                             [&] { return ReadFrames(client, 2 * kWriters * kFramesEach, 30000); });
    // The client writes too, so the connection reads while it writes.
    std::thread talker([&] {
        for (int i = 0; i < kClientLines; ++i) {
            Send("HELLO " + std::to_string(i) + "\r\n");
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back(writer, static_cast<char>('a' + w));
    }
    for (std::thread& t : writers) {
        t.join();
    }
    talker.join();
    std::vector<CFrameReader::Item> items = frames.get();
    ASSERT_EQ(items.size(), 2u * kWriters * kFramesEach);
    std::set<std::string> ids;
    int whole = 0;
    for (const auto& item : items) {
        if (item.line == "PNG") {
            continue;
        }
        std::vector<std::string> tokens = qm::Tokenize(item.line);
        // A frame's line has five parts: MSG, id, flag, length and target.
        ASSERT_EQ(tokens.size(), 5u) << item.line;
        ids.insert(tokens[1]);
        CProtocolMessage parsed;
        parsed.Parse(item.payload);
        const std::string& body = parsed.GetBody();
        ASSERT_EQ(body.size(), 1u << 20);
        EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "frames interleaved";
        ++whole;
    }
    EXPECT_EQ(whole, kWriters * kFramesEach);
    EXPECT_EQ(ids.size(), static_cast<size_t>(kWriters * kFramesEach));
    // The extra one is the "STARTTLS 1" line recorded before the 300 lines of the talker.
    ASSERT_TRUE(
        nettest::Eventually([&] { return conn.Commands().size() == 1u + kClientLines; }, 10000));
    EXPECT_EQ(conn.Commands().back(), "HELLO " + std::to_string(kClientLines - 1));
}

TEST_F(ClientSocketTest, SendsOfSeveralThreadsKeepTheirOrderAndIdsFollowTheQueue) {
    Start();
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    auto frames = std::async(std::launch::async,
                             [&] { return ReadFrames(client, 2 * kThreads * kEach, 20000); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // The mark names the thread and its step, so "2 17" is the 18th round of the third
                // thread. It travels in both the line and the frame's body.
                const std::string mark = std::to_string(t) + " " + std::to_string(i);
                conn.SendLine("LINE " + mark + "\r\n");
                CProtocolMessage message;
                message.SetHeader("Content-Type", "text/plain");
                message.SetBody(mark);
                message.Send(conn);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<CFrameReader::Item> items = frames.get();
    ASSERT_EQ(items.size(), 2u * kThreads * kEach);
    // Ids must rise by one in the order of arrival over all threads. That holds only if taking an
    // id and queuing its frame is one step; otherwise a thread holding id 5 could be overtaken by
    // one with id 6.
    int expectedId = 1;
    // Lines and frames are counted separately for each thread. The test therefore checks the order
    // within each kind, but not between a thread's line and its frame.
    std::vector<int> nextLine(kThreads, 0);
    std::vector<int> nextFrame(kThreads, 0);
    for (const auto& item : items) {
        std::vector<std::string> tokens = qm::Tokenize(item.line);
        if (tokens[0] == "LINE") {
            ASSERT_EQ(tokens.size(), 3u);
            int t = std::stoi(tokens[1]);
            EXPECT_EQ(std::stoi(tokens[2]), nextLine[t]++) << "lines of one thread reordered";
            continue;
        }
        ASSERT_EQ(tokens[0], "MSG");
        EXPECT_EQ(tokens[1], std::to_string(expectedId++)) << "ids out of queue order";
        CProtocolMessage parsed;
        parsed.Parse(item.payload);
        std::vector<std::string> mark = qm::Tokenize(parsed.GetBody());
        ASSERT_EQ(mark.size(), 2u);
        int t = std::stoi(mark[0]);
        EXPECT_EQ(std::stoi(mark[1]), nextFrame[t]++) << "frames of one thread reordered";
    }
}

TEST_F(ClientSocketTest, QueueBeyondItsBoundClosesTheConnectionAndSaysSo) {
    qmtest::LogCapture log;
    conn.SetOutputLimits(64 * 1024, 120000);
    Start();
    // One message larger than the bound still goes into an empty queue.
    const std::string big = Pattern(200 * 1024, 1);
    ASSERT_TRUE(conn.SendLine(big));
    ASSERT_TRUE(nettest::ReadBytes(client, big.size(), 10000) == big);
    // The last bytes can reach the client before the loop counts them as gone.
    ASSERT_TRUE(conn.WaitUntilFlushed(10000));
    // The client stops reading: the queue grows until it passes the bound.
    SetBuffer(*conn.GetConn(), SO_SNDBUF);
    SetBuffer(*client.GetConn(), SO_RCVBUF);
    // A positive number shows that some lines were accepted before the refusal; it also rules out
    // 0 and the -1 for a bound that never took effect.
    EXPECT_GT(FillUntilRefused(1024), 0);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(conn.closes, 1);
    EXPECT_NE(log.Text().find("WARNING: Closing the connection of 127.0.0.1: "), std::string::npos)
        << log.Text();
    EXPECT_TRUE(nettest::WaitForClose(client, nullptr, 10000));
    EXPECT_FALSE(conn.SendLine("late\r\n"));
}

TEST_F(ClientSocketTest, QueuedOutputWithoutProgressForTheSendTimeOutCloses) {
    qmtest::LogCapture log;
    // The queue bound is far above the 2 MiB sent below, so only the second value, 300
    // milliseconds without progress, can end the connection. The log gives it as 0.3 seconds.
    conn.SetOutputLimits(64 * 1024 * 1024, 300);
    Start(60000, true);
    // Far more than the kernel buffers take, queued at once so that the send time-out cannot end
    // the connection between two sends; the client never reads.
    ASSERT_TRUE(conn.SendLine(std::string(2 * 1024 * 1024, 's')));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(conn.closes, 1);
    EXPECT_NE(log.Text().find("its peer took no output for 0.3 seconds"), std::string::npos)
        << log.Text();
}

TEST_F(ClientSocketTest, CloseFromAnotherThreadDeliversWhatWasQueuedBeforeIt) {
    Start();
    constexpr int kLines = 3000;
    // The client has to read while the lines are queued, since roughly 260 KB may not fit into the
    // kernel's buffers. WaitForClose also collects what arrives before the end.
    auto received = std::async(std::launch::async, [&] {
        std::string data;
        nettest::WaitForClose(client, &data, 10000);
        return data;
    });
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
        const std::string line = "L " + std::to_string(i) + std::string(80, '.') + "\r\n";
        ASSERT_TRUE(conn.SendLine(line));
        expected += line;
    }
    // Called right after the last line, when output may still be waiting in the queue. The close
    // must send that first, so the client's text has to match in full.
    conn.Close();
    EXPECT_TRUE(received.get() == expected);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(conn.closes, 1);
}

TEST_F(ClientSocketTest, OutputThatWouldPassTheProcessWideBoundCloses) {
    qmtest::LogCapture log;
    qm::BufferBudget::SetLimit(64 * 1024);
    Start();
    // Refused although the queue is empty: the process-wide bound makes no exception for a single
    // large message, unlike the connection's own bound.
    EXPECT_FALSE(conn.SendLine(std::string(100 * 1024, 'b')));
    ASSERT_TRUE(Ended());
    // The bound belongs to the whole process, so it must not stay at 64 KiB for the tests that
    // follow.
    qm::BufferBudget::SetLimit(0);
    EXPECT_NE(log.Text().find("its output would pass the server's buffer bound of 65536 bytes"),
              std::string::npos)
        << log.Text();
    // Neither the refused message nor the closed connection may leave bytes counted against the
    // shared budget.
    EXPECT_EQ(qm::BufferBudget::InUse(), 0u);
}

TEST_F(ClientSocketTest, InputThatWouldPassTheProcessWideBoundCloses) {
    qmtest::LogCapture log;
    qm::BufferBudget::SetLimit(32 * 1024);
    Start();
    // Below the payload cap, so only the process-wide bound stops it.
    Send("MSG 1 N 100000 SVR\r\n" + std::string(40000, 'i'));
    EXPECT_TRUE(nettest::WaitForClose(client));
    ASSERT_TRUE(Ended());
    qm::BufferBudget::SetLimit(0);
    EXPECT_NE(log.Text().find("its input would pass the server's buffer bound of 32768 bytes"),
              std::string::npos)
        << log.Text();
    EXPECT_TRUE(conn.Messages().empty());
}

TEST_F(ClientSocketTest, PeerCloseAndLocalCloseTogetherGiveOneOnClose) {
    Start();
    // The two closes race on purpose, and either may come first. The later Close on the finished
    // connection must not count again either.
    std::thread closer([this] { conn.Close(); });
    client.Close();
    closer.join();
    ASSERT_TRUE(Ended());
    conn.Close();
    EXPECT_EQ(conn.closes, 1);
}

TEST_F(ClientSocketTest, LineOverTheLimitClosesTheConnection) {
    conn.GetFrameReader().SetLimits(100, 1000);
    Start();
    // The long line has no ending, so the connection must close as soon as the limit of 100 is
    // passed and not wait for a line feed. The short line before it is still handled.
    Send("A 1\r\n" + std::string(200, 'x'));
    EXPECT_TRUE(nettest::WaitForClose(client));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(conn.Commands(), std::vector<std::string>{"A 1"});
    EXPECT_EQ(conn.closes, 1);
}

TEST_F(ClientSocketTest, DeclaredPayloadOverTheLimitClosesBeforeItArrives) {
    conn.GetFrameReader().SetLimits(100, 1000);
    Start();
    // One byte over the payload limit of 1000, and no payload follows, so the header alone must
    // bring about the close.
    Send("MSG 1 N 1001 SVR\r\n");
    EXPECT_TRUE(nettest::WaitForClose(client));
    EXPECT_TRUE(conn.Messages().empty());
}

TEST_F(ClientSocketTest, PeerStallingMidFrameIsClosedByTheKeepAlive) {
    conn.keepAlive = true;
    Start(40);
    // Only 3 of the 100 declared bytes arrive. A half frame is no sign of life, so the pings sent
    // at each idle turn of 40 ms go unanswered and the connection is closed after the third.
    Send("MSG 1 N 100 SVR\r\nabc");
    std::string seen;
    EXPECT_TRUE(nettest::WaitForClose(client, &seen));
    EXPECT_EQ(seen, "PNG\r\nPNG\r\nPNG\r\n");
    EXPECT_TRUE(conn.Messages().empty());
}

TEST_F(ClientSocketTest, SwitchAtTheLineThenTrafficInsideTls) {
    Start();
    SwitchToTls();
    // A line and a frame in one send show that the reader goes on normally with bytes that arrive
    // through TLS.
    Send("HELLO 2\r\nMSG 3 N 5 SVR\r\nabcde");
    ASSERT_TRUE(nettest::Eventually([&] { return conn.Messages().size() == 1; }));
    EXPECT_EQ(conn.Commands(), (std::vector<std::string>{"STARTTLS 1", "HELLO 2"}));
    EXPECT_TRUE(conn.IsSecure());
    ASSERT_TRUE(conn.SendLine("QNG\r\n"));
    EXPECT_EQ(nettest::ReadBytes(client, 5), "QNG\r\n");
}

TEST_F(ClientSocketTest, SecondSwitchClosesTheConnection) {
    Start();
    SwitchToTls();
    // The handler calls StartTls again on a connection that is already inside TLS. That call
    // closes the connection, even though the handler itself answers true.
    Send("STARTTLS 2\r\n");
    EXPECT_TRUE(nettest::WaitForClose(client));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(conn.closes, 1);
}

// The bytes hold the switch command and the plain text sent right behind it.
struct Injection {
    const char* name;
    std::string bytes;
};

class PlainTextBehindSwitch : public ClientSocketTest,
                              public ::testing::WithParamInterface<Injection> {};

TEST_P(PlainTextBehindSwitch, IsRefusedAndNeverHandled) {
    Start();
    // Everything goes out in one send, so the extra bytes can reach the connection together with
    // the command, before any handshake. Carrying them over would treat plain text as if it had
    // come through TLS.
    Send(GetParam().bytes);
    std::string seen;
    EXPECT_TRUE(nettest::WaitForClose(client, &seen));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(seen, "OK\r\n");
    // The switch line is the only thing handled. What came behind it is neither executed now nor
    // kept for later.
    EXPECT_EQ(conn.Commands(), std::vector<std::string>{"STARTTLS 1"});
    EXPECT_TRUE(conn.Messages().empty());
    EXPECT_FALSE(conn.IsSecure());
    EXPECT_EQ(conn.closes, 1);
}

// The cases leave different things behind the command: a complete line or frame, which the reader
// may have queued already, and a part of one, which is still in its buffer.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainTextBehindSwitch,
    ::testing::Values(Injection{"WholeLine", "STARTTLS 1\r\nUSR 2 QMA S agent@site pw\r\n"},
                      Injection{"PartialLine", "STARTTLS 1\r\nUSR 2"},
                      Injection{"Frame", "STARTTLS 1\r\nMSG 2 N 3 SVR\r\nabc"},
                      Injection{"HalfFrame", "STARTTLS 1\r\nMSG 2 N 30 SVR\r\nabc"}),
    [](const ::testing::TestParamInfo<Injection>& info) { return info.param.name; });

// Until its peer has proved who it is, a connection takes only small lines and payloads.
struct UnprovenConnection : TestConnection {
    // LoopPeer creates the connection without arguments, and TestConnection's own default would
    // raise the limits.
    UnprovenConnection() : TestConnection(false) {}
};

TEST(ClientSocketLimits, SmallFramesUntilThePeerIsProven) {
    // Line limits count the text without its CR LF: "A " plus cap - 2 letters is exactly at the
    // cap and passes, one letter more closes. For frames the declared length counts, so cap + 1
    // closes before its payload is there.
    const size_t cap = CQMClientSocket::kUnprovenLimit;
    const struct {
        bool proven;
        std::string bytes;
        bool closes;
    } cases[] = {
        {false, "A " + std::string(cap - 2, 'x') + "\r\n", false},
        {false, "A " + std::string(cap - 1, 'x') + "\r\n", true},
        {false, "MSG 1 N " + std::to_string(cap + 1) + " SVR\r\n", true},
        {false, "MSG 1 N " + std::to_string(cap) + " SVR\r\n" + std::string(cap, 'p'), false},
        {true, "A " + std::string(4 * cap, 'x') + "\r\n", false},
        {true, "MSG 1 N " + std::to_string(4 * cap) + " SVR\r\n" + std::string(4 * cap, 'p'),
         false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh connection, since a closed one cannot be used again and the
        // raised limits would carry over.
        nettest::LoopPeer<UnprovenConnection> peer;
        if (c.proven) {
            peer->AllowFullFrames();
        }
        const std::string bytes = c.bytes + "END\r\n";
        ASSERT_EQ(write(peer.Fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        if (c.closes) {
            EXPECT_TRUE(nettest::Eventually([&] { return peer->closes == 1; })) << c.bytes.size();
            EXPECT_TRUE(peer->Messages().empty());
        } else {
            // The line behind it is handled only when the connection stayed open.
            EXPECT_TRUE(nettest::Eventually([&] {
                auto commands = peer->Commands();
                return !commands.empty() && commands.back() == "END";
            })) << c.bytes.size();
            EXPECT_EQ(peer->closes, 0);
        }
    }
}

}  // namespace
