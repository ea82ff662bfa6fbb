/*
 * Checks, over real socket pairs, how connections are registered under a name, looked up with a
 * use count, replaced and removed, and whom a site's messages reach. Two registries shared by the
 * whole process are involved: connections by name, and per-site properties whose Address tells
 * which server an agent is on. A broadcast reaches an agent only when both know it, so the fixture
 * fills them together and clears them around each test.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <type_traits>

#include "common/QMClientSocket.h"
#include "common/QMSocketConn.h"
#include "switchboard/ConnectionRegistry.h"
#include "switchboard/LiveRegistry.h"
#include "switchboard/ServerSettings.h"

using namespace switchboard;

namespace {

// A connection whose peer end the test reads.
struct Peer {
    CQMClientSocket connection;
    int fd = -1;

    Peer() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            connection.Attach(std::make_unique<CQMSocketConn>(fds[0]));
            // Stays -1 when no pair was made; poll skips a negative descriptor, so Read then
            // returns an empty string.
            fd = fds[1];
        }
    }
    ~Peer() {
        if (fd >= 0)
            close(fd);
    }
    // What arrived within a short wait.
    std::string Read() {
        std::string text;
        pollfd p{fd, POLLIN, 0};
        // Each further chunk gets its own 100 ms, so reading ends after 100 ms of silence, and
        // expecting "" costs that whole wait. At end of stream poll reports readiness at once
        // every time, so the break on zero bytes is what ends the loop.
        while (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
};

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ClearConnectionsForTesting();
        ClearRegistryForTesting();
        // Equals AddAgent's default address, which makes those agents local to this server.
        Settings().Address = "localhost:5258";
    }
    void TearDown() override {
        // The test's Peer objects are already destroyed here, so the plain pointers registered to
        // them must go before another test looks up a name.
        ClearConnectionsForTesting();
        ClearRegistryForTesting();
    }
    void AddAgent(const std::string& site, const std::string& name, Peer& peer,
                  const std::string& address = "localhost:5258") {
        RegisterConnection(name, &peer.connection);
        SetSiteConnectionProperty(site, name, "Address", address);
    }
};

}  // namespace

TEST_F(Registry, FindRaisesTheUseCountAndReleaseLowersIt) {
    Peer a;
    RegisterConnection("ANNA@DEMO", &a.connection);
    {
        ConnectionRef ref("ANNA@DEMO");
        ASSERT_TRUE(ref);
        // Registering takes no use: the count goes 0, 1, 2 and falls back to 0 when both
        // references leave the scope.
        EXPECT_EQ(a.connection.GetRefCount(), 1);
        ConnectionRef second("ANNA@DEMO");
        EXPECT_EQ(a.connection.GetRefCount(), 2);
    }
    EXPECT_EQ(a.connection.GetRefCount(), 0);
    EXPECT_FALSE(ConnectionRef("anna@demo"));  // names compare exactly
}

TEST_F(Registry, TheEndOfAReplacedConnectionDoesNotRemoveItsSuccessor) {
    Peer oldConnection, newConnection;
    RegisterConnection("ANNA@DEMO", &oldConnection.connection);
    RegisterConnection("ANNA@DEMO", &newConnection.connection);
    // The pointer must match as well as the name, so the late end of the old connection leaves the
    // new entry alone.
    EXPECT_FALSE(UnregisterConnection("ANNA@DEMO", &oldConnection.connection));
    {
        ConnectionRef ref("ANNA@DEMO");
        EXPECT_EQ(ref.get(), &newConnection.connection);
    }
    EXPECT_TRUE(UnregisterConnection("ANNA@DEMO", &newConnection.connection));
    EXPECT_FALSE(ConnectionRef("ANNA@DEMO"));
}

TEST_F(Registry, SendToConnectionReachesOnlyTheNamedOne) {
    Peer a, b;
    RegisterConnection("A@DEMO", &a.connection);
    RegisterConnection("B@DEMO", &b.connection);
    SendToConnection("A@DEMO", "PNG\r\n");
    SendToConnection("NOBODY@DEMO", "X\r\n");
    EXPECT_EQ(a.Read(), "PNG\r\n");
    EXPECT_EQ(b.Read(), "");
}

TEST_F(Registry, BroadcastSkipsTheSenderOtherServersAndOtherSites) {
    Peer a, b, remote, other;
    AddAgent("DEMO", "A@DEMO", a);
    AddAgent("DEMO", "B@DEMO", b);
    AddAgent("DEMO", "R@DEMO", remote, "otherhost:5258");
    AddAgent("ACME", "O@ACME", other);
    // Listed in the site but never registered as a connection: the broadcast has to pass over it
    // and still reach B.
    SetSiteConnectionProperty("DEMO", "GONE@DEMO", "Address", "localhost:5258");

    EXPECT_TRUE(BroadcastToSite("FLN A@DEMO\r\n", "DEMO", "A@DEMO"));
    EXPECT_EQ(a.Read(), "");
    EXPECT_EQ(b.Read(), "FLN A@DEMO\r\n");
    EXPECT_EQ(remote.Read(), "");
    EXPECT_EQ(other.Read(), "");
    EXPECT_EQ(b.connection.GetRefCount(), 0);
}

TEST_F(Registry, BroadcastToOnlyTheSenderSendsNothing) {
    Peer a;
    AddAgent("DEMO", "A@DEMO", a);
    // False means that nobody was sent to, whether the sender is alone or the site is unknown.
    EXPECT_FALSE(BroadcastToSite("X\r\n", "DEMO", "A@DEMO"));
    EXPECT_FALSE(BroadcastToSite("X\r\n", "NOSITE", ""));
}

TEST_F(Registry, ServerMessageIsAFourTokenFrameWithTheExactPayload) {
    Peer a, b;
    AddAgent("DEMO", "A@DEMO", a);
    AddAgent("DEMO", "B@DEMO", b);
    std::string payload(120, 'p');
    EXPECT_TRUE(SendServerMessage(payload, "DEMO"));
    // 120 is the payload's length in bytes; no line end follows the payload.
    EXPECT_EQ(a.Read(), "MSG SERVER DN 120\r\n" + payload);
    EXPECT_EQ(b.Read(), "MSG SERVER DN 120\r\n" + payload);
}

// Connections are owned and deleted through their base classes.
static_assert(std::has_virtual_destructor_v<CQMSecureConn>);
static_assert(std::has_virtual_destructor_v<CQMClientSocket>);
static_assert(std::has_virtual_destructor_v<CQMSocketConn>);
