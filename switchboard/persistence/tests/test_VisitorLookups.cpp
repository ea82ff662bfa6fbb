/*
 * Checks that the database lookups for blocked addresses and last chats give the same answers as
 * the CVisitorLookups copy in memory. The fixture's helpers insert sites, ranges and chats
 * straight into the tables; a test then loads a copy and puts the same questions to both. Rows
 * inserted after Load reach the copy only through Refresh, so the order of writes, reads and
 * checks matters. The number conversion that the ranges rest on is tested alone, without a
 * database.
 */
#include "switchboard/persistence/VisitorLookups.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/LogCapture.h"
#include "tests/support/ServerDatabaseTest.h"

using namespace switchboard;
using qm::FromUtf8;

namespace {

TEST(AddressBlockNumber, ReadsTheNetworkBytesAsALittleEndianNumber) {
    struct Case {
        const char* address;
        uint32_t number;
    };
    const Case cases[] = {
        {"1.2.3.4", 67305985u},           {"0.0.0.0", 0u},
        {"10.0.0.5", 0x0500000Au},        {"192.168.1.200", 0xC801A8C0u},
        {"255.255.255.255", 0xFFFFFFFFu}, {"1.2.3", 0xFFFFFFFFu},
        {"10.0.0.256", 0xFFFFFFFFu},      {"", 0xFFFFFFFFu},
        {"not an address", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(AddressBlockNumber(c.address), c.number) << c.address;
}

class VisitorLookupsTest : public qmtest::ServerDatabaseTest {
protected:
    // Returns the ID as text, ready to bind as SiteID. Use a name once per test, since a second
    // call inserts another row of that name.
    std::u16string SiteId(const std::string& name) {
        Exec("INSERT INTO Sites (Name) VALUES (?)", {FromUtf8(name)});
        return Value("SELECT ID FROM Sites WHERE Name = ?", {FromUtf8(name)});
    }
    void Block(const std::u16string& site, const std::string& first, const std::string& last,
               int type) {
        Exec(
            "INSERT INTO BlockedIPs (IPStart, IPEnd, Description, SiteID, BlockType) "
            "VALUES (?, ?, 'Blocked by user ANNA', ?, ?)",
            {FromUtf8(std::to_string(AddressBlockNumber(first))),
             FromUtf8(std::to_string(AddressBlockNumber(last))), site,
             FromUtf8(std::to_string(type))});
    }
    // Takes the site by name, unlike Block, which needs its ID. The time called is Berlin local
    // time.
    void Chat(const std::string& called, const std::string& site, const std::string& address,
              const std::string& key) {
        Exec(
            "INSERT INTO ChatSessions (Transcript, TimeCalled, SiteName, IPAddress, VisitorKey) "
            "VALUES ('t', ?, ?, ?, ?)",
            {FromUtf8(called), FromUtf8(site), FromUtf8(address), FromUtf8(key)});
    }
};

TEST_P(VisitorLookupsTest, BlockedRangesHoldTheirBoundaries) {
    const std::u16string demo = SiteId("DEMO");
    const std::u16string other = SiteId("OTHER");
    Block(demo, "10.0.0.5", "10.0.0.9", 2);
    Block(demo, "192.168.1.128", "192.168.1.255", 2);  // numbers of 2^31 and more
    Block(demo, "172.16.0.1", "172.16.0.1", 1);
    Block(other, "10.0.0.100", "10.0.0.100", 2);
    struct Probe {
        const char* site;
        const char* address;
        bool blocked;
    };
    const Probe probes[] = {
        {"DEMO", "10.0.0.5", true},       {"DEMO", "10.0.0.9", true},
        {"DEMO", "10.0.0.7", true},       {"demo", "10.0.0.7", true},
        {"DEMO", "10.0.0.4", false},      {"DEMO", "10.0.0.10", false},
        {"DEMO", "192.168.1.128", true},  {"DEMO", "192.168.1.255", true},
        {"DEMO", "192.168.1.127", false}, {"DEMO", "172.16.0.1", false},
        {"DEMO", "10.0.0.100", false},    {"OTHER", "10.0.0.100", true},
        {"OTHER", "10.0.0.7", false},     {"NOSITE", "10.0.0.7", false},
        {"DEMO", "garbage", false},
    };
    // The copy in memory answers as the database does.
    CVisitorLookups copy;
    ASSERT_TRUE(copy.Load(m_db));
    for (const Probe& p : probes) {
        EXPECT_EQ(IsAddressBlocked(m_db, p.site, p.address), p.blocked)
            << p.site << " " << p.address;
        EXPECT_EQ(copy.IsAddressBlocked(p.site, p.address), p.blocked)
            << p.site << " " << p.address;
    }
    // An address that does not parse is the number with all bits set.
    Block(demo, "255.255.255.0", "255.255.255.255", 2);
    // The new range runs from 0x00FFFFFF to 0xFFFFFFFF and so holds it. The earlier ranges ended
    // at 0xFF01A8C0 at most, which is why the same text was not blocked above.
    EXPECT_TRUE(IsAddressBlocked(m_db, "DEMO", "garbage"));
    ASSERT_TRUE(copy.Refresh(m_db, false));
    EXPECT_TRUE(copy.IsAddressBlocked("DEMO", "garbage"));
}

TEST_P(VisitorLookupsTest, OnlyTheFirstRangeByIdThatHoldsTheAddressCounts) {
    const std::u16string demo = SiteId("DEMO");
    // Bounds are numbers whose lowest byte is the first octet: 9.0.0.5 to 11.0.0.5 holds
    // 10.0.0.5 and no other address ending in .0.0.5 but 9 and 11.
    Block(demo, "9.0.0.5", "11.0.0.5", 1);  // holds 10.0.0.5 first: not blocked
    Block(demo, "10.0.0.5", "10.0.0.5", 2);
    Block(demo, "20.0.0.6", "20.0.0.6", 2);  // first; the wide range after it does not count
    Block(demo, "19.0.0.6", "21.0.0.6", 3);
    CVisitorLookups copy;
    ASSERT_TRUE(copy.Load(m_db));
    struct Probe {
        const char* address;
        bool blocked;
    };
    for (const Probe& p : {Probe{"10.0.0.5", false}, Probe{"9.0.0.5", false},
                           Probe{"20.0.0.6", true}, Probe{"19.0.0.6", false}}) {
        EXPECT_EQ(IsAddressBlocked(m_db, "DEMO", p.address), p.blocked) << p.address;
        EXPECT_EQ(copy.IsAddressBlocked("DEMO", p.address), p.blocked) << p.address;
    }
}

TEST_P(VisitorLookupsTest, TheCopyLearnsTheServersOwnWritesAtOnceAndOthersAtItsNextRead) {
    const std::u16string demo = SiteId("DEMO");
    CVisitorLookups copy;
    ASSERT_TRUE(copy.Load(m_db));
    EXPECT_FALSE(copy.IsAddressBlocked("DEMO", "10.0.0.7"));
    // Noted by the server as it writes them.
    copy.NoteBlock("demo", 99, AddressBlockNumber("10.0.0.7"), AddressBlockNumber("10.0.0.7"), "2");
    copy.NoteChat("DEMO", "10.1.1.1", "K1", 1700000000);
    copy.NoteChat("DEMO", "10.1.1.1", "K1", 1600000000);  // an older one changes nothing
    EXPECT_TRUE(copy.IsAddressBlocked("DEMO", "10.0.0.7"));
    // The key alone finds the chat here; the next check finds it by address alone, with a key that
    // was never noted.
    EXPECT_EQ(copy.LastChatTime("DEMO", "", "K1"), 1700000000);
    EXPECT_EQ(copy.LastChatTime("demo", "10.1.1.1", "K5"), 1700000000);
    EXPECT_EQ(copy.LastChatTime("OTHER", "10.1.1.1", "K1"), 0);

    // Written by others: seen at the next read, a range edited in place only at a full one.
    Block(demo, "10.0.0.8", "10.0.0.8", 2);
    Chat("2025-02-01 00:00:00", "DEMO", "10.2.2.2", "K2");
    ASSERT_TRUE(copy.Refresh(m_db, false));
    EXPECT_TRUE(copy.IsAddressBlocked("DEMO", "10.0.0.8"));
    EXPECT_EQ(copy.LastChatTime("DEMO", "10.2.2.2", ""), 1738364400);
    Exec("UPDATE BlockedIPs SET BlockType = 1");
    ASSERT_TRUE(copy.Refresh(m_db, false));
    EXPECT_TRUE(copy.IsAddressBlocked("DEMO", "10.0.0.8"));
    ASSERT_TRUE(copy.Refresh(m_db, true));
    EXPECT_FALSE(copy.IsAddressBlocked("DEMO", "10.0.0.8"));
    // The server's note was only in memory; the table is what counts after a full read.
    EXPECT_FALSE(copy.IsAddressBlocked("DEMO", "10.0.0.7"));
    Exec("DELETE FROM BlockedIPs");
    Block(demo, "10.0.0.9", "10.0.0.9", 2);  // the same count, a newer id
    ASSERT_TRUE(copy.Refresh(m_db, false));
    EXPECT_TRUE(copy.IsAddressBlocked("DEMO", "10.0.0.9"));
    EXPECT_FALSE(copy.IsAddressBlocked("DEMO", "10.0.0.8"));
}

TEST_P(VisitorLookupsTest, TheLastChatIsTheNewestOfTheVisitorsKeyOrAddress) {
    Chat("2024-01-15 10:00:00", "DEMO", "10.9.9.9", "K1");
    Chat("2024-07-01 12:00:00", "DEMO", "10.0.0.1", "K2");
    Chat("2025-01-01 00:00:00", "OTHER", "10.0.0.1", "K1");
    Chat("2025-02-01 00:00:00", "DEMO", "", "K3");
    struct Case {
        const char* address;
        const char* key;
        int64_t expected;
    };
    // Berlin is one hour ahead of UTC in January and two in July.
    const Case cases[] = {
        {"10.0.0.1", "K1", 1719828000},
        {"", "K1", 1705309200},
        {"10.0.0.1", "", 1719828000},
        {"10.5.5.5", "KX", 0},
        {"", "", 0},
        {"", "K9", 0},
    };
    CVisitorLookups copy;
    ASSERT_TRUE(copy.Load(m_db));
    for (const Case& c : cases) {
        EXPECT_EQ(GetLastChatTime(m_db, "DEMO", c.address, c.key), c.expected)
            << c.address << " " << c.key;
        EXPECT_EQ(copy.LastChatTime("DEMO", c.address, c.key), c.expected)
            << c.address << " " << c.key;
    }
    EXPECT_EQ(GetLastChatTime(m_db, "demo", "", "K3"), 1738364400);
    EXPECT_EQ(copy.LastChatTime("demo", "", "K3"), 1738364400);
}

TEST_P(VisitorLookupsTest, ACopyThatCannotReadStaysUnloaded) {
    // With this table gone Load has to fail, and IsLoaded must stay false, so that an unread copy
    // is not taken for one that found no blocks.
    Exec("DROP TABLE BlockedIPs");
    CVisitorLookups copy;
    qmtest::LogCapture log;
    EXPECT_FALSE(copy.Load(m_db));
    EXPECT_FALSE(copy.IsLoaded());
}

// TEST_P bodies run only through an instantiation of their suite.
QM_INSTANTIATE_BACKENDS(VisitorLookupsTest);

}  // namespace
