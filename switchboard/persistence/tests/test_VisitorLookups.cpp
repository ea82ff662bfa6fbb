#include "switchboard/persistence/VisitorLookups.h"

#include <gtest/gtest.h>

#include <string>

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
    for (const Probe& p : probes)
        EXPECT_EQ(IsAddressBlocked(m_db, p.site, p.address), p.blocked)
            << p.site << " " << p.address;
    // An address that does not parse is the number with all bits set.
    Block(demo, "255.255.255.0", "255.255.255.255", 2);
    EXPECT_TRUE(IsAddressBlocked(m_db, "DEMO", "garbage"));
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
    for (const Case& c : cases)
        EXPECT_EQ(GetLastChatTime(m_db, "DEMO", c.address, c.key), c.expected)
            << c.address << " " << c.key;
    EXPECT_EQ(GetLastChatTime(m_db, "demo", "", "K3"), 1738364400);
}

QM_INSTANTIATE_BACKENDS(VisitorLookupsTest);

}  // namespace
