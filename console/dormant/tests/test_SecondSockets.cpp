// The second socket set over real loopback sockets and real TLS: the plain socket's sends,
// receives and close, the TLS wrapper, and the two select loops with their handlers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/dormant/QMAsyncSocket.h"
#include "console/dormant/QMSecureSocket.h"
#include "console/dormant/QMSocket.h"
#include "console/dormant/QMSocketNB.h"
#include "console/dormant/QMThreadedSocket.h"
#include "console/dormant/tests/DormantTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetTestSupport.h"

namespace {

using dormant::CQMSocket;

// A loopback listener and the connection it took from a client.
class Listener {
public:
    Listener() {
        // The order matters: the descriptor is made first, then listening on port 0 lets the
        // system pick a free port, which the tests read back through Port().
        m_socket.Create();
        m_socket.Listen(0);
    }
    int Port() const { return m_socket.GetLocalPort(); }
    // The caller owns the accepted connection, and destroying it ends the peer's side. Tests that
    // need the peer open therefore keep the pointer to the end.
    std::unique_ptr<CQMSocketConn> Take() { return m_socket.Accept(); }

private:
    CQMSocketConn m_socket;
};

// Asks the system rather than the socket object, which shows that the descriptor was really closed
// and not merely forgotten. Ask right after the close, since the number can be given to the next
// descriptor opened.
bool DescriptorIsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(QMSocket, SendsWholeOrNothingAndGivesItsDescriptorUp) {
    Listener listener;
    CQMSocket socket;
    // Remembered now, because GetHandle() is negative once the socket has closed.
    const int fd = socket.GetHandle();
    ASSERT_GE(fd, 0);  // made at construction
    ASSERT_TRUE(socket.Connect("localhost", listener.Port()));
    std::unique_ptr<CQMSocketConn> peer = listener.Take();
    ASSERT_TRUE(peer);

    EXPECT_FALSE(socket.IsReadable());
    EXPECT_EQ(socket.Send("ping", 4, 0), 4);
    char buffer[16] = {0};
    EXPECT_EQ(peer->Recv(buffer, sizeof buffer), 4);
    EXPECT_EQ(peer->Send("pong", 4), 4);
    // The wait gives the bytes time to arrive; without it IsReadable() could be asked too early.
    ASSERT_EQ(socket.WaitFor(POLLIN, 10000), 1);
    EXPECT_TRUE(socket.IsReadable());
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");

    // A peer that reads nothing: the wait for room is bounded, and the answer is -1, not a part.
    socket.SetSendTimeout(200);
    // 64 MiB is meant to be far more than the socket buffers take, so the send fills them and then
    // has to wait for room that never comes.
    const std::string big(64 * 1024 * 1024, 'x');
    EXPECT_EQ(socket.Send(big.data(), static_cast<int>(big.size())), -1);

    socket.Close();
    EXPECT_LT(socket.GetHandle(), 0);
    EXPECT_FALSE(DescriptorIsOpen(fd));
}

// Recv answers 0 both for a time-out and for the peer's end. The handle tells them apart: still
// valid after the first, negative after the second.
TEST(QMSocket, AReceiveThatFindsThePeersEndClosesTheSocket) {
    Listener listener;
    CQMSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port()));
    std::unique_ptr<CQMSocketConn> peer = listener.Take();
    const int fd = socket.GetHandle();
    // With a time-out and nothing sent: 0, and the socket stays.
    socket.SetReceiveTimeout(1);
    char buffer[16];
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 0);
    EXPECT_GE(socket.GetHandle(), 0);
    peer->Close();
    EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 0);
    EXPECT_LT(socket.GetHandle(), 0);
    EXPECT_FALSE(DescriptorIsOpen(fd));
    EXPECT_FALSE(socket.IsReadable());
}

TEST(QMSocket, ConnectFailsForNoOneListening) {
    int port;
    {
        // The inner scope destroys the listener, leaving a port number that was valid a moment ago
        // and now has no one behind it.
        Listener closed;
        port = closed.Port();
    }
    CQMSocket socket;
    EXPECT_FALSE(socket.Connect("127.0.0.1", port));
}

class SecondSocketsTls : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no handshake is tried without
    // the identity.
    void SetUp() override { ASSERT_TRUE(nettest::UseLocalhostIdentity()); }
};

TEST_F(SecondSocketsTls, TheWrapperConnectsOverVerifiedTls) {
    nettest::OneShotServer server;
    std::string got;
    server.Serve([&](std::unique_ptr<CQMSocketConn> accepted) {
        CQMSecureConn conn;
        conn.Attach(std::move(accepted));
        if (conn.StartTls(nullptr, true)) {
            // Collects until five bytes are there, as one read may bring only part of "hello".
            got = nettest::ReadUntil(conn, [](const std::string& d) { return d.size() >= 5; });
            conn.Send("world", 5);
            // The condition is never true, so the server holds the connection until the client
            // closes or the limit runs out, and "world" is not cut off by an early close.
            nettest::ReadUntil(
                conn, [](const std::string&) { return false; }, nullptr, 10000);
        }
    });
    dormant::CQMSecureSocket wrapper;
    ASSERT_TRUE(wrapper.Connect("localhost", server.Port(), true));
    EXPECT_TRUE(wrapper.IsSecure());
    // The wrapper's connection must be this set's own socket class, not just any connection.
    EXPECT_NE(dynamic_cast<CQMSocket*>(wrapper.GetConn()), nullptr);
    EXPECT_EQ(wrapper.Send("hello", 5), 5);
    char buffer[16];
    int n = -2;
    // An answer of -2 means try again: a readable TLS socket may have delivered records that hold
    // no application data yet. Other answers end the loop.
    while (n == -2) {
        ASSERT_EQ(wrapper.GetConn()->WaitFor(POLLIN, 10000), 1);
        n = wrapper.Recv(buffer, sizeof buffer);
    }
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "world");
    // The client has to close before the Join, because the server's last read is waiting for that.
    // Reading got is in order only after the Join, as the server's handler writes it.
    wrapper.Close();
    server.Join();
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(wrapper.IsClosed());
}

TEST_F(SecondSocketsTls, TheWrapperRefusesAServerItCannotVerify) {
    nettest::OneShotServer server;
    server.Serve([](std::unique_ptr<CQMSocketConn> accepted) {
        CQMSecureConn conn;
        conn.Attach(std::move(accepted));
        // The result is ignored: the client is expected to break the handshake off, and the test
        // judges the client's side.
        conn.StartTls(nullptr, true);
    });
    dormant::CQMSecureSocket wrapper;
    // The certificate names localhost and 127.0.0.1, not this name.
    EXPECT_FALSE(wrapper.Connect("127.0.0.2", server.Port(), true));
    EXPECT_FALSE(wrapper.IsSecure());
    server.Join();
}

// Handlers that write down what the loop calls, and wake the test.
template <typename Base>
class Recorder : public Base {
public:
    using Base::Base;
    // Stops the loop while the recorder's members and overrides still exist. Left to the base
    // destructor, a late handler call would reach notes and a lock already destroyed.
    ~Recorder() override { this->Stop(); }

    void OnReadable() override {
        char buffer[64];
        const int n = this->Recv(buffer, sizeof buffer);
        Note(n > 0 ? "data:" + std::string(buffer, static_cast<size_t>(n)) : "end");
        // Both an end and an error stop the loop from inside its own handler, so Stop must also
        // work when called from there.
        if (n <= 0) {
            this->Stop();
        }
    }
    void OnException() override {
        char urgent;
        // Reading the urgent byte takes it off the socket, so the loop's next pass does not report
        // the same exception again.
        recv(this->GetConn()->GetHandle(), &urgent, 1, MSG_OOB);
        Note(std::string("urgent:") + urgent);
    }
    void OnIdle() override {
        ++idles;
        m_changed.notify_all();
    }
    void OnClosed(int code) override { Note("closed:" + std::to_string(code)); }

    // The condition runs with m_lock held, so it must not call Notes() or Note(), which take the
    // same lock. A false answer means ten seconds went by.
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), done);
    }
    bool WaitForNote(const std::string& note) {
        return WaitFor(
            [&] { return std::find(m_notes.begin(), m_notes.end(), note) != m_notes.end(); });
    }
    // Returns a copy, since the loop may still be adding notes while the test looks through them.
    std::vector<std::string> Notes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notes;
    }

    // Atomic because OnIdle counts without taking m_lock.
    std::atomic<int> idles{0};

private:
    void Note(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_notes.push_back(text);
        m_changed.notify_all();
    }

    std::vector<std::string> m_notes;  // guarded by m_lock
    std::mutex m_lock;
    std::condition_variable m_changed;
};

TEST(QMThreadedSocket, RunsItsLoopOnAThreadAndStopsOnce) {
    Listener listener;
    Recorder<dormant::CQMThreadedSocket> socket;
    // Shortens a pass so that the sixty quiet ones needed below go by quickly.
    socket.SetPassMs(1);
    ASSERT_TRUE(socket.Start("127.0.0.1", listener.Port(), false));
    EXPECT_TRUE(socket.IsRunning());
    std::unique_ptr<CQMSocketConn> peer = listener.Take();
    ASSERT_TRUE(peer);
    ASSERT_EQ(peer->Send("abc", 3), 3);
    EXPECT_TRUE(socket.WaitForNote("data:abc"));
    // Sixty quiet passes make one idle call.
    EXPECT_TRUE(socket.WaitFor([&] { return socket.idles >= 1; }));
    socket.Stop();
    socket.Stop();
    EXPECT_FALSE(socket.IsRunning());
    EXPECT_TRUE(socket.WaitForNote("closed:0"));
    const std::vector<std::string> notes = socket.Notes();
    // Two calls to Stop must still give one closing notice, so the notes are counted and not just
    // searched.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "closed:0"), 1);
}

TEST(QMThreadedSocket, TheLoopEndsWhenItsConnectionIsClosedUnderIt) {
    Listener listener;
    Recorder<dormant::CQMThreadedSocket> socket;
    ASSERT_TRUE(socket.Start("127.0.0.1", listener.Port(), false));
    std::unique_ptr<CQMSocketConn> peer = listener.Take();
    // Closing the connection without Stop makes the loop's wait fail, which is reported as -1; an
    // orderly Stop gives 0.
    socket.Close();
    EXPECT_TRUE(socket.WaitForNote("closed:-1"));
    EXPECT_FALSE(socket.IsRunning());
    Recorder<dormant::CQMThreadedSocket> unconnected;
    // Nothing can be reached on port 0, so Start fails at the connect and leaves no loop running.
    EXPECT_FALSE(unconnected.Start("127.0.0.1", 0, false));
    EXPECT_FALSE(unconnected.IsRunning());
}

TEST(QMSocketNB, WatchesDataUrgentDataAndItsIdleInterval) {
    qmtest::LogCapture log;
    Listener listener;
    auto client = std::make_unique<CQMSocketConn>();
    ASSERT_TRUE(client->Connect("127.0.0.1", listener.Port()));
    std::unique_ptr<CQMSocketConn> peer = listener.Take();
    // Idle every 10 seconds: every second quiet pass of 5 seconds.
    Recorder<dormant::CQMSocketNB> socket(10);
    socket.SetPassMs(1);
    // AttachAndRun keeps its caller until the loop ends, hence the thread. The client is moved
    // from on that thread, so the test must not touch it afterwards.
    std::thread loop([&] { socket.AttachAndRun(std::move(client), true); });
    ASSERT_EQ(send(peer->GetHandle(), "u", 1, MSG_OOB), 1);
    EXPECT_TRUE(socket.WaitForNote("urgent:u"));
    ASSERT_EQ(peer->Send("abc", 3), 3);
    EXPECT_TRUE(socket.WaitForNote("data:abc"));
    EXPECT_TRUE(socket.WaitFor([&] { return socket.idles >= 2; }));
    // The close reads as 0 bytes in OnReadable, which calls Stop, so the loop ends with code 0.
    peer->Close();
    EXPECT_TRUE(socket.WaitForNote("closed:0"));
    loop.join();
    EXPECT_NE(log.Text().find(dormant::CQMSocketNB::kExitText), std::string::npos);
}

TEST(QMSocketNB, AFailedWaitInTheAttachVariantIsLogged) {
    qmtest::LogCapture log;
    dormanttest::SocketPair pair;
    Recorder<dormant::CQMSocketNB> socket(0);
    socket.SetPassMs(1);
    std::thread loop([&] { socket.AttachAndRun(std::move(pair.ours), true); });
    ASSERT_TRUE(pair.Write("abc"));
    EXPECT_TRUE(socket.WaitForNote("data:abc"));  // the loop is in its passes
    // Done only after the data note, so that the failure hits a loop already running and not its
    // start.
    socket.Close();
    EXPECT_TRUE(socket.WaitForNote("closed:-1"));
    loop.join();
    // Read after the join, when the count can no longer change.
    EXPECT_EQ(socket.idles, 0);  // an idle interval of 0 is none
    EXPECT_NE(log.Text().find(dormant::CQMSocketNB::kClosingText), std::string::npos);
}

TEST(QMAsyncSocket, PassesItsNotificationsToTheBase) {
    Listener listener;
    dormant::CQMAsyncSocket socket;
    EXPECT_TRUE(socket.Connect("127.0.0.1", listener.Port()));
    std::unique_ptr<CQMSocketConn> peer = listener.Take();
    peer->Close();
    EXPECT_TRUE(socket.Pump(10000));  // the close notification
    // A wait of 0 returns at once, and false shows that the close was not reported a second time.
    EXPECT_FALSE(socket.Pump(0));     // once
}

}  // namespace
