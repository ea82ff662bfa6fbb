/*
 * Tests CQMSecureConn on both sides of a loopback connection: plain traffic, the switch to TLS,
 * certificate checks, time-outs and closing. In most tests ServeEcho accepts one connection on the
 * server's thread, switches it to TLS and reports the outcome through a promise, while the test
 * plays the client. The server identity and the trusted certificate are static settings shared by
 * all connections, so SetUp loads them again before each test. RawClient talks to the server
 * through OpenSSL directly where a test needs settings or details that CQMSecureConn does not
 * offer.
 */
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <future>
#include <thread>

#include "common/QMSecureConn.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace std::chrono_literals;
using nettest::OneShotServer;

// One folder of certificates for the whole suite: key generation is the slow part.
class QMSecureConnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new nettest::TempDir;
        good = nettest::MakeCertificate(*dir, "localhost", "DNS:localhost,IP:127.0.0.1");
        other = nettest::MakeCertificate(*dir, "other.example", "DNS:other.example");
    }
    static void TearDownTestSuite() {
        CQMSecureConn::SetTrustedCertificate("");
        delete dir;
        dir = nullptr;
    }
    // Some tests replace the identity or the trusted certificate, so both are set again here and
    // do not depend on which test ran before.
    void SetUp() override {
        ASSERT_TRUE(good.ok && other.ok) << "the openssl command could not make certificates";
        ASSERT_TRUE(CQMSecureConn::LoadServerIdentity(good.cert, good.key));
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(good.cert));
    }

    // Serves one connection: switches to TLS in the server role and echoes one chunk.
    void ServeEcho(OneShotServer& server, std::promise<bool>& switched) {
        server.Serve([&switched](std::unique_ptr<CQMSocketConn> socket) {
            CQMSecureConn conn;
            // The promise is fulfilled here too, or a test waiting for the result would hang.
            if (!socket) {
                switched.set_value(false);
                return;
            }
            conn.Attach(std::move(socket));
            bool ok = conn.StartTls(nullptr, true);
            // Reported before the echo, so a test can wait for the server's side of the handshake
            // without sending anything.
            switched.set_value(ok);
            if (ok) {
                // Waits for at least one byte, so the server stays silent until the client has
                // sent something. ReceiveAfterTheSwitchDoesNotWaitForData relies on that.
                std::string got = nettest::ReadBytes(conn, 1);
                conn.Send(got.data(), static_cast<int>(got.size()));
                // Keeps the connection alive until the client closes; leaving the lambda at once
                // would destroy it while the client may still be reading.
                nettest::WaitForClose(conn);
            }
        });
    }

    static nettest::TempDir* dir;
    static nettest::Certificate good;
    static nettest::Certificate other;
};

nettest::TempDir* QMSecureConnTest::dir = nullptr;
nettest::Certificate QMSecureConnTest::good;
nettest::Certificate QMSecureConnTest::other;

TEST_F(QMSecureConnTest, ClientAndServerSwitchAndExchangeData) {
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);

    CQMSecureConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), false));
    EXPECT_FALSE(client.IsSecure());
    // The connection was made by address and without TLS, so the name to look for in the
    // certificate has to be set before StartTls.
    client.SetVerifyHost("localhost");
    ASSERT_TRUE(client.StartTls(nullptr, false));
    EXPECT_TRUE(client.IsSecure());
    // Waits for the server's own result, because the client can finish its side of the handshake
    // first.
    EXPECT_TRUE(switched.get_future().get());

    EXPECT_EQ(client.Send("hello", 5), 5);
    EXPECT_EQ(nettest::ReadBytes(client, 5), "hello");
    client.Close();
}

TEST_F(QMSecureConnTest, ConnectWithTlsVerifiesTheAddressAsGiven) {
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);
    CQMSecureConn client;
    // The certificate names IP:127.0.0.1.
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), true));
    EXPECT_TRUE(switched.get_future().get());
}

TEST_F(QMSecureConnTest, ReceiveAfterTheSwitchDoesNotWaitForData) {
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);
    CQMSecureConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), true));
    auto start = std::chrono::steady_clock::now();
    char buffer[16];
    // The result -2 means that nothing can be read yet, as opposed to a closed connection. The
    // time check proves that the call did not block for data.
    EXPECT_EQ(client.Recv(buffer, sizeof buffer), -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(QMSecureConnTest, ClientRefusesACertificateForAnotherHost) {
    // The server presents the other certificate and the client trusts it, so the chain is accepted
    // and only the host name "localhost" can cause the refusal.
    ASSERT_TRUE(CQMSecureConn::LoadServerIdentity(other.cert, other.key));
    ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(other.cert));
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);

    CQMSecureConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), false));
    client.SetVerifyHost("localhost");
    EXPECT_FALSE(client.StartTls(nullptr, false));
    EXPECT_FALSE(client.IsSecure());
    EXPECT_EQ(client.GetConn()->GetHandle(), -1) << "the plain socket is closed";
    // Sending must not fall back to the plain socket once TLS has failed.
    EXPECT_EQ(client.Send("secret", 6), 0) << "nothing goes out after a failed switch";
    EXPECT_FALSE(switched.get_future().get());
}

TEST_F(QMSecureConnTest, ClientRefusesACertificateItDoesNotTrust) {
    // The server still presents the good certificate, which does fit the address, so only the
    // missing trust can make the connection fail.
    ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(other.cert));
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);
    CQMSecureConn client;
    // With TLS requested, a failed handshake makes Connect itself return false.
    EXPECT_FALSE(client.Connect("127.0.0.1", server.Port(), true));
    EXPECT_FALSE(switched.get_future().get());
}

// Loads the same key in both encodings, then tries a key of another certificate, a file that does
// not exist, and a key file in place of the certificate.
TEST_F(QMSecureConnTest, ServerKeyInBothDerFormsLoadsAndAMismatchedKeyIsRefused) {
    EXPECT_TRUE(CQMSecureConn::LoadServerIdentity(good.cert, good.keyPkcs1));
    EXPECT_TRUE(CQMSecureConn::LoadServerIdentity(good.cert, good.key));
    EXPECT_FALSE(CQMSecureConn::LoadServerIdentity(good.cert, other.key));
    EXPECT_FALSE(CQMSecureConn::LoadServerIdentity(good.cert, dir->File("missing.der")));
    EXPECT_FALSE(CQMSecureConn::LoadServerIdentity(good.key, good.key));
}

TEST_F(QMSecureConnTest, ServerWithoutAUsableIdentityClosesAndFails) {
    // The failed load must also stop the good identity from SetUp being used, otherwise the server
    // below could still switch.
    ASSERT_FALSE(CQMSecureConn::LoadServerIdentity(good.cert, other.key));
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);
    CQMSecureConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), false));
    client.SetHandshakeTimeout(3000);
    client.SetVerifyHost("localhost");
    // The server gives up before the client has started its handshake, since without an identity
    // it has nothing to present.
    EXPECT_FALSE(switched.get_future().get());
    EXPECT_FALSE(client.StartTls(nullptr, false));
}

TEST_F(QMSecureConnTest, ASecondSwitchClosesTheConnection) {
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);
    CQMSecureConn client;
    // Connect has already made the switch here, so the StartTls below is the second one. It must
    // close the connection and not just report failure.
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), true));
    EXPECT_FALSE(client.StartTls(nullptr, false));
    EXPECT_TRUE(client.IsClosed());
    EXPECT_EQ(client.Send("x", 1), 0);
}

TEST_F(QMSecureConnTest, SendAfterCloseWritesNothing) {
    std::promise<std::string> received;
    OneShotServer server;
    server.Serve([&received](std::unique_ptr<CQMSocketConn> socket) {
        CQMSecureConn conn;
        conn.Attach(std::move(socket));
        std::string data;
        nettest::WaitForClose(conn, &data);
        received.set_value(data);
    });
    CQMSecureConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), false));
    EXPECT_EQ(client.Send("A\r\n", 3), 3);
    client.Close();
    // A second Close must do no harm, and the send after it returns 0 without reaching the peer,
    // which receives only the first line.
    client.Close();
    EXPECT_EQ(client.Send("B\r\n", 3), 0);
    EXPECT_EQ(received.get_future().get(), "A\r\n");
}

TEST_F(QMSecureConnTest, HandshakeWithASilentPeerTimesOut) {
    std::promise<void> done;
    OneShotServer server;
    // The server keeps the socket open without answering, so the client's handshake can end only
    // by its own time-out of 300 ms and not by a close from the peer.
    server.Serve([&done](std::unique_ptr<CQMSocketConn> socket) {
        done.get_future().wait();  // accepts, never answers
        socket.reset();
    });
    CQMSecureConn client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), false));
    client.SetHandshakeTimeout(300);
    client.SetVerifyHost("localhost");
    EXPECT_FALSE(client.StartTls(nullptr, false));
    // Releases the server's thread, which waits for this before it drops the socket.
    done.set_value();
}

// Raw OpenSSL client for what our own client never does.
struct RawClient {
    // Created with the object, so a test can set protocol versions on it before Handshake makes
    // the connection from it.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = nullptr;
    CQMSocketConn socket;
    // SSL_set_fd leaves the descriptor with its owner, so SSL_free does not close it. The socket
    // member does that when it is destroyed after this body.
    ~RawClient() {
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
        SSL_CTX_free(ctx);
    }
    // Returns 1 on success, as SSL_connect does, and -1 when not even the plain connection came
    // about.
    int Handshake(int port) {
        if (!socket.Connect("127.0.0.1", port)) {
            return -1;
        }
        // This client is there to examine the server, so the certificate is not checked.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, socket.GetHandle());
        return SSL_connect(ssl);
    }
};

TEST_F(QMSecureConnTest, ServerRefusesVersionsBelowTls12) {
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);
    RawClient raw;
    // At higher security levels newer OpenSSL releases rule out these old versions on the client's
    // side. Level 0 allows them, so that the refusal comes from the server.
    SSL_CTX_set_security_level(raw.ctx, 0);
    SSL_CTX_set_min_proto_version(raw.ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(raw.ctx, TLS1_1_VERSION);
    EXPECT_NE(raw.Handshake(server.Port()), 1);
    EXPECT_FALSE(switched.get_future().get());
}

TEST_F(QMSecureConnTest, ServerSendsNoSessionTickets) {
    std::promise<bool> switched;  // outlives the server thread
    OneShotServer server;
    ServeEcho(server, switched);
    RawClient raw;
    ASSERT_EQ(raw.Handshake(server.Port()), 1);
    ASSERT_TRUE(switched.get_future().get());
    ASSERT_EQ(SSL_write(raw.ssl, "x", 1), 1);
    char c = 0;
    // In TLS 1.3 tickets are sent after the handshake, so looking at the session straight after
    // SSL_connect would prove nothing.
    ASSERT_EQ(SSL_read(raw.ssl, &c, 1), 1);  // any ticket would have been read before the echo
    EXPECT_EQ(SSL_version(raw.ssl), TLS1_3_VERSION);
    EXPECT_FALSE(SSL_SESSION_is_resumable(SSL_get0_session(raw.ssl)));
}

}  // namespace
