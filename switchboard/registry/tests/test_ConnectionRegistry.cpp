/*
 * Exercises the connection registry together with the site map, because a broadcast needs both:
 * the map says who belongs to a site and at which server address, the registry supplies the
 * connection. Messages go out through connections with running loops, and each test reads the peer
 * ends to see who got what. Both structures are process-wide, so the fixture empties them before
 * and after every test.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <type_traits>

#include "common/QMClientSocket.h"
#include "common/QMSocketConn.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "tests/support/NetTestSupport.h"

using namespace switchboard;

namespace {

// A connection with its loop running, whose peer end the test reads.
using Peer = nettest::LoopPeer<>;

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ClearConnectionsForTesting();
        ClearRegistryForTesting();
        // The same address is AddAgent's default, so agents added without an address count as
        // connected to this server.
        Settings().Address = "localhost:5258";
    }
    void TearDown() override {
        ClearConnectionsForTesting();
        ClearRegistryForTesting();
    }
    // Files both halves a broadcast looks for, the connection under its name and the Address
    // property in the site map.
    void AddAgent(const std::string& site, const std::string& name, Peer& peer,
                  const std::string& address = "localhost:5258") {
        RegisterConnection(name, peer.Shared());
        SetSiteConnectionProperty(site, name, "Address", address);
    }
};

}  // namespace

TEST_F(Registry, AnEntryHoldsItsConnectionUntilItIsRemoved) {
    std::weak_ptr<CQMClientSocket> watched;
    {
        // The block ends this local owner, which leaves the registry's entry as the only one.
        auto connection = std::make_shared<CQMClientSocket>();
        watched = connection;
        RegisterConnection("ANNA@DEMO", connection);
    }
    ConnectionPtr found = FindConnection("ANNA@DEMO");
    EXPECT_EQ(found, watched.lock());
    EXPECT_FALSE(FindConnection("anna@demo"));  // names compare exactly
    // found still owns the connection here, so its raw pointer is valid for the comparison and the
    // object outlives the removal.
    EXPECT_TRUE(UnregisterConnection("ANNA@DEMO", found.get()));
    EXPECT_FALSE(watched.expired()) << "a finder keeps it while it holds it";
    found.reset();
    EXPECT_TRUE(watched.expired());
}

TEST_F(Registry, TheEndOfAReplacedConnectionDoesNotRemoveItsSuccessor) {
    Peer oldConnection, newConnection;
    RegisterConnection("ANNA@DEMO", oldConnection.Shared());
    RegisterConnection("ANNA@DEMO", newConnection.Shared());
    // The name now leads to the new connection, so the old pointer does not match and nothing is
    // removed.
    EXPECT_FALSE(UnregisterConnection("ANNA@DEMO", oldConnection.Shared().get()));
    EXPECT_EQ(FindConnection("ANNA@DEMO"), newConnection.Shared());
    EXPECT_TRUE(UnregisterConnection("ANNA@DEMO", newConnection.Shared().get()));
    EXPECT_FALSE(FindConnection("ANNA@DEMO"));
}

TEST_F(Registry, SendToConnectionReachesOnlyTheNamedOne) {
    Peer a, b;
    RegisterConnection("A@DEMO", a.Shared());
    RegisterConnection("B@DEMO", b.Shared());
    SendToConnection("A@DEMO", "PNG\r\n");
    // A name without a connection is passed over without an effect on the others.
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
    // This agent has a site-map entry with the right address but no connection, and the broadcast
    // has to get past it.
    SetSiteConnectionProperty("DEMO", "GONE@DEMO", "Address", "localhost:5258");

    EXPECT_TRUE(BroadcastToSite("FLN A@DEMO\r\n", "DEMO", "A@DEMO"));
    EXPECT_EQ(a.Read(), "");
    EXPECT_EQ(b.Read(), "FLN A@DEMO\r\n");
    EXPECT_EQ(remote.Read(), "");
    EXPECT_EQ(other.Read(), "");
}

TEST_F(Registry, BroadcastToOnlyTheSenderSendsNothing) {
    Peer a;
    AddAgent("DEMO", "A@DEMO", a);
    // The result tells whether anybody was sent the message: here the only agent is the excluded
    // sender, and the next site has no agents.
    EXPECT_FALSE(BroadcastToSite("X\r\n", "DEMO", "A@DEMO"));
    EXPECT_FALSE(BroadcastToSite("X\r\n", "NOSITE", ""));
}

TEST_F(Registry, ServerMessageIsAFourTokenFrameWithTheExactPayload) {
    Peer a, b;
    AddAgent("DEMO", "A@DEMO", a);
    AddAgent("DEMO", "B@DEMO", b);
    std::string payload(120, 'p');
    EXPECT_TRUE(SendServerMessage(payload, "DEMO"));
    // The fourth token is the payload's length, 120, and the payload follows the line break with
    // no ending of its own.
    EXPECT_EQ(a.Read(), "MSG SERVER DN 120\r\n" + payload);
    EXPECT_EQ(b.Read(), "MSG SERVER DN 120\r\n" + payload);
}

// Connections are owned and deleted through their base classes.
static_assert(std::has_virtual_destructor_v<CQMSecureConn>);
static_assert(std::has_virtual_destructor_v<CQMClientSocket>);
static_assert(std::has_virtual_destructor_v<CQMSocketConn>);
