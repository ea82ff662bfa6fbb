// Site data, blocked addresses and missed-chat events on SQLite and PostgreSQL, and the gateway's
// own addresses.
#include "qmvc/GatewaySite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/AddressBlocks.h"
#include "common/DatabaseSchema.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/tests/GatewayDatabaseTest.h"
#include "qmvc/tests/GatewayTestSupport.h"
#include "tests/support/TestDatabase.h"

using gwtest::FakeExtensionRequest;

namespace {

class GatewayData : public gwtest::DatabaseTest {
protected:
    void SetUp() override {
        gwtest::DatabaseTest::SetUp();
        // When the base SetUp skips or fails, it merely returns to this function. Without the
        // check the insert would run against a database that is not ready.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // A second site lets the tests show that data of one site does not leak into another.
        Exec("INSERT INTO Sites (Name) VALUES ('S2')");
    }
    void AddSiteData(const std::string& site, int type, const std::u16string& data) {
        Exec("INSERT INTO SiteData (SiteName, Data, DataType) VALUES (?, ?, ?)",
             {qm::FromUtf8(site), data, qm::FromUtf8(std::to_string(type))});
    }
    // A range of the site as the server stores it: the unsigned form of the address number.
    void Block(const std::string& site, uint32_t first, uint32_t last, int type) {
        // The site's ID is looked up by name within the insert. For a name not in Sites the SELECT
        // yields no row, so nothing is stored and no error is raised; a test has to use an
        // existing site.
        Exec(
            "INSERT INTO BlockedIPs (IPStart, IPEnd, SiteID, BlockType) SELECT ?, ?, ID, ? FROM "
            "Sites WHERE Name = ?",
            {qm::FromUtf8(std::to_string(first)), qm::FromUtf8(std::to_string(last)),
             qm::FromUtf8(std::to_string(type)), qm::FromUtf8(site)});
    }
};

TEST_P(GatewayData, SiteDataOfBothTypesIsReadFresh) {
    AddSiteData("S1", 1, u"OnlineImgURL: on.gif\r\nVisitor Name: Gast \u00fc\r\n");
    AddSiteData("S1", 2, u"offline_subject: Hi\r\n");
    AddSiteData("S2", 1, u"");
    qm::SiteSettings settings;
    // The site is stored as "S1" and asked for as "s1", so the lookup must ignore case. The type
    // keeps the two rows apart: the offline mail subject must not appear among these settings.
    qmvc::LoadGatewaySiteData("s1", settings, qmvc::kSiteSettingsType);
    EXPECT_EQ(settings,
              (qm::SiteSettings{{u"OnlineImgURL", u"on.gif"}, {u"Visitor Name", u"Gast \u00fc"}}));
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"Visitor Name"), "Gast \xc3\xbc");
    qm::SiteSettings mail;
    qmvc::LoadGatewaySiteData("S1", mail, qmvc::kOfflineMailSettingsType);
    EXPECT_EQ(mail, (qm::SiteSettings{{u"offline_subject", u"Hi"}}));
    // One map serves three calls: a row with empty data, a site without a row, and a null name.
    // None of them may add an entry.
    qm::SiteSettings empty;
    qmvc::LoadGatewaySiteData("S2", empty, qmvc::kSiteSettingsType);
    qmvc::LoadGatewaySiteData("S3", empty, qmvc::kSiteSettingsType);
    qmvc::LoadGatewaySiteData(nullptr, empty, qmvc::kSiteSettingsType);
    EXPECT_TRUE(empty.empty());
    // No cache: a changed row shows at the next request.
    Exec("UPDATE SiteData SET Data = ? WHERE SiteName = 'S1' AND DataType = 1",
         {std::u16string(u"OnlineImgURL: new.gif\r\n")});
    // A new map is used so that the value can only come from this read and not from the earlier
    // one.
    qm::SiteSettings fresh;
    qmvc::LoadGatewaySiteData("S1", fresh, qmvc::kSiteSettingsType);
    EXPECT_EQ(qmvc::GetSiteSetting(fresh, u"OnlineImgURL"), "new.gif");
}

TEST_P(GatewayData, BlockedRangesAreFoundInTheServersUnsignedForm) {
    // 10.0.0.200 in the server's form: 10 | 200 << 24, beyond the signed 32-bit range.
    const uint32_t high = 10u | 200u << 24;
    // The first number of the address is the lowest byte: 200 * 16777216 + 10 = 3355443210, above
    // the signed limit of 2147483647. The u suffixes keep the shift unsigned; with plain int it
    // would overflow.
    Block("S1", high, high, 2);
    Block("S1", 10u | 1u << 24, 10u | 1u << 24, 1);  // 10.0.0.1
    Block("S1", 10u | 3u << 24, 10u | 3u << 24, 3);  // 10.0.0.3: not a block
    Block("S2", 10u | 4u << 24, 10u | 4u << 24, 2);  // 10.0.0.4 of another site
    uint32_t number = 0;
    // Checks that the lookup's own conversion gives the number stored above; otherwise the blocked
    // cases would fail for an unclear reason.
    ASSERT_TRUE(qm::AddressBlockNumber("10.0.0.200", number));
    EXPECT_EQ(number, high);
    struct Case {
        const char* site;
        std::string address;
        bool blocked;
    };
    // Types 1 and 2 block, type 3 does not, and a block holds for its own site alone. An empty
    // address, an IPv6 one, an incomplete one and a null site all count as not blocked.
    const std::vector<Case> cases = {
        {"S1", "10.0.0.200", true}, {"s1", "10.0.0.1", true},
        {"S1", "10.0.0.3", false},  {"S1", "10.0.0.4", false},
        {"S2", "10.0.0.4", true},   {"S1", "10.0.0.2", false},
        {"S1", "", false},          {"S1", "::1", false},
        {"S1", "10.0.0", false},    {nullptr, "10.0.0.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qmvc::IsGatewayAddressBlocked(&m_db, c.site, c.address), c.blocked)
            << (c.site != nullptr ? c.site : "(null)") << " " << c.address;
    }
    // Without a database nobody is blocked, even for an address that is listed.
    EXPECT_FALSE(qmvc::IsGatewayAddressBlocked(nullptr, "S1", "10.0.0.1"));
}

TEST_P(GatewayData, MissedChatsAreEventsOfType10) {
    // A null department is stored as NULL and not as empty text, which is how the two queries
    // below tell the rows apart. The call without a database must write nothing: its "x" would be
    // a second row in the first query.
    qmvc::WriteMissedChatEvent("S1", "Sales", &m_db);
    qmvc::WriteMissedChatEvent("S1", nullptr, &m_db);
    qmvc::WriteMissedChatEvent("S1", "x", nullptr);
    qm::SqlRows rows;
    ASSERT_TRUE(
        m_db.Query(u"SELECT SiteName, EventType, EventData, EventTime FROM EventLog "
                   u"WHERE EventData IS NOT NULL",
                   {}, rows));
    ASSERT_EQ(rows.size(), 1u);
    // The event time is the moment of the call and cannot be known here, so the column is compared
    // with itself and then only checked for not being empty.
    EXPECT_EQ(rows[0], (qm::SqlRow{u"S1", u"10", u"Sales", rows[0][3]}));
    EXPECT_FALSE(rows[0][3].empty());
    ASSERT_TRUE(
        m_db.Query(u"SELECT SiteName, EventType FROM EventLog WHERE EventData IS NULL", {}, rows));
    EXPECT_EQ(rows, (qm::SqlRows{{u"S1", u"10"}}));
}

INSTANTIATE_TEST_SUITE_P(Backends, GatewayData, qmtest::BackendValues(), qmtest::BackendParamName);

TEST(GatewayData, NoDatabaseMeansNoDataAndNobodyBlocked) {
    // Nothing is expected to listen at this address, so connecting fails. Loading then leaves the
    // settings empty, and the built-in defaults take over.
    gwtest::ConfigScope config(qmvc::ConfigMap{{qmvc::kConnectionStringKey,
                                                "Provider=PostgreSQL;Data Source="
                                                "127.0.0.1:1;Initial Catalog=x"}});
    qm::SiteSettings settings;
    qmvc::LoadGatewaySiteData("S1", settings, qmvc::kSiteSettingsType);
    EXPECT_TRUE(settings.empty());
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"OfflineImgURL"), "imgs/agentoffline.jpg");
}

TEST(SiteSettingDefaults, ImagePathsTakeTheBaseTheCallerGives) {
    // A setting with text wins and is returned as it stands, without the base. One that is present
    // but empty counts as not set, so ChatWindowWidth falls back to 470.
    const qm::SiteSettings settings = {{u"InviteImgURL", u"http://x/i.jpg"},
                                       {u"ChatWindowWidth", u""}};
    const std::string base = "http://h:8080/quillmere/";
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"InviteImgURL", base), "http://x/i.jpg");
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"InviteOffImgURL", base), base + "imgs/invite.jpg");
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"INV_CLOSE_IMG", base),
              base + "imgs/rounded/rnd_close.gif");
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"PreChatAgentImgURL", base),
              base + "imgs/prechat.gif");
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"PreChatAgentImgURL"), "imgs/prechat.gif");
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"ChatWindowWidth", base), "470");
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"INV_CLOSE_Y"), "379");
    // OfflineImgURL is an exception among the image defaults: its path stays relative even when a
    // base is given.
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"OfflineImgURL", base), "imgs/agentoffline.jpg");
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"Visitor Name"), "Visitor");
    // A setting without a default gives an empty string.
    EXPECT_EQ(qmvc::GetSiteSetting(settings, u"OfflineEmailAddr"), "");
}

TEST(GatewayAddresses, CarryTheSchemeTheHostAndAPortOtherThanTheDefault) {
    // The configured name is the fallback when the host's SERVER_NAME is empty or not a plain host
    // name.
    gwtest::ConfigScope config(qmvc::ConfigMap{{qmvc::kServerNameKey, "gw.example"}});
    struct Case {
        const char* https;  // nullptr: no HTTPS variable
        const char* name;
        const char* port;
        std::string root;
        std::string script;
    };
    const std::vector<Case> cases = {
        {nullptr, "h", "80", "http://h/", "http://h/p/gw"},
        {"off", "h", "8080", "http://h:8080/", "http://h:8080/p/gw"},
        {"ON", "h.example", "443", "https://h.example/", "https://h.example/p/gw"},
        {"on", "h", "80", "https://h:80/", "https://h:80/p/gw"},
        {"", "10.1.2.3", "", "http://10.1.2.3/", "http://10.1.2.3/p/gw"},
        {"off", "[::1]", "8080", "http://[::1]:8080/", "http://[::1]:8080/p/gw"},
        {"off", "h\"><script>", "8080", "http://gw.example:8080/", "http://gw.example:8080/p/gw"},
        {"off", "h/x", "80", "http://gw.example/", "http://gw.example/p/gw"},
        {"off", "", "80", "http://gw.example/", "http://gw.example/p/gw"},
        {"off", "h", "80a", "http://h/", "http://h/p/gw"},
    };
    for (const Case& c : cases) {
        FakeExtensionRequest ecb(
            {{"SERVER_NAME", c.name}, {"SERVER_PORT", c.port}, {"SCRIPT_NAME", "/p/gw"}});
        if (c.https != nullptr) {
            ecb.SetVariable("HTTPS", c.https);
        }
        CGatewayRequest request(&ecb);
        EXPECT_EQ(qmvc::GetSiteRoot(request), c.root) << c.name << " " << c.port;
        EXPECT_EQ(qmvc::GetScriptUrl(request), c.script) << c.name << " " << c.port;
        // The folder is the script's path up to its last slash, so "/p/gw" gives "p/" after the
        // root, which already ends in a slash.
        EXPECT_EQ(qmvc::GetGatewayFolderUrl(request), c.root + "p/") << c.name;
        // rfind with position 0 tests whether the text starts with "https", so the flag must agree
        // with the scheme in the address.
        EXPECT_EQ(qmvc::IsHttps(request), c.root.rfind("https", 0) == 0);
    }
}

}  // namespace
