/*
 * Checks how rows of site data are saved, replaced and loaded, and how site settings are read out
 * of one such row. The plain tests at the top need no reachable database; the fixture tests take
 * the backend as a parameter and work on the fixture's m_db. A save names an optional agent id, a
 * site and a kind of data, and a load with the same three gets back either the data or, with its
 * last argument true, the short text saved beside it. Settings pass through a process-wide cache,
 * so a changed row shows only after a reload or a clear.
 */
#include "switchboard/persistence/SiteData.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "switchboard/persistence/Database.h"
#include "tests/support/ServerDatabaseTest.h"

using namespace switchboard;
using qm::FromUtf8;

namespace {

TEST(SiteSettingDefaults, AbsentOrEmptyValuesTakeTheDefault) {
    // The welcome message is present but empty, which counts the same as absent: the lookup below
    // gives the built-in text.
    const SiteSettings settings = {{kSettingTyping, u"Busy typing"}, {kSettingWelcomeMessage, u""}};
    EXPECT_EQ(SettingOrDefault(settings, kSettingTyping), u"Busy typing");
    EXPECT_EQ(SettingOrDefault(settings, kSettingWelcomeMessage),
              u"An agent will be with you momentarily");
    EXPECT_EQ(SettingOrDefault(settings, kSettingChatRefused),
              u"Your call cannot be handled at this time.  Try your call again later.");
    EXPECT_EQ(SettingOrDefault(settings, u"Unknown key"), u"");
    // A stored value is returned even for a key that has no default, so the settings are consulted
    // before the table of defaults.
    EXPECT_EQ(SettingOrDefault({{u"Unknown key", u"v"}}, u"Unknown key"), u"v");
}

TEST(SiteData, WithoutADatabaseTheCallerLearnsItCannotBeReached) {
    // Settings() hands out the one shared object, so the test works on a copy-and-restore basis.
    // The EXPECT checks do not end the test when they fail, which lets the last line put the old
    // values back.
    const ServerSettings saved = Settings();
    Settings().ConnectionString.clear();
    EXPECT_EQ(NewDataLib(), nullptr);
    // No connection string at all and one naming a file in a folder that does not exist must end
    // in the same error text.
    for (const std::string& connection :
         {std::string(), std::string("Provider=SQLite;Data Source=/nonexistent/folder/x.db")}) {
        Settings().ConnectionString = connection;
        try {
            LoadSiteData("", kSharedQuickTextsData, "DEMO", nullptr, false);
            ADD_FAILURE() << "no error for \"" << connection << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error accessing database");
        }
    }
    Settings().ConnectionString.clear();
    // An unreachable database makes a save throw. This differs from a statement that fails on a
    // working connection, where the save returns false, as ASaveThatFailsMidwayKeepsThePreviousRow
    // expects.
    EXPECT_THROW(SaveSiteData("", "DEMO", kSharedQuickTextsData, u"x", "D", nullptr),
                 std::runtime_error);
    // Settings of an unreachable site are the defaults, not an error.
    EXPECT_TRUE(GetSiteSettings("DEMO").empty());
    EXPECT_EQ(GetSiteSetting("DEMO", kSettingTyping), u"%NAME% is typing");
    // Drops whatever the lookups above may have cached for DEMO, since the cache outlives this
    // test.
    ClearSiteSettingsCache();
    Settings() = saved;
}

class SiteDataTest : public qmtest::ServerDatabaseTest {
protected:
    // Replaces the whole settings row of one site and leaves the cache as it is. ASSERT_TRUE ends
    // only this helper on failure, not the test that called it.
    void PutSettings(const std::string& site, const std::u16string& text) {
        ASSERT_TRUE(SaveSiteData("", site, kSiteSettingsData, text, "D", &m_db));
    }
    // Makes inserting the data "poison" fail inside the database.
    void PoisonSiteDataInserts() {
        // SQLite takes the condition and the abort inside the trigger itself, while PostgreSQL
        // needs a trigger function, which must exist before the trigger that names it.
        if (GetParam() == qm::SqlBackend::SQLite) {
            Exec(
                "CREATE TRIGGER SiteDataPoison BEFORE INSERT ON SiteData WHEN NEW.Data = 'poison' "
                "BEGIN SELECT RAISE(ABORT, 'poisoned'); END");
        } else {
            // RETURN NEW lets other rows through; a BEFORE trigger that returned null would
            // silently skip the insert.
            Exec(
                "CREATE FUNCTION SiteDataPoison() RETURNS trigger LANGUAGE plpgsql AS "
                "$$ BEGIN IF NEW.Data = 'poison' THEN RAISE EXCEPTION 'poisoned'; END IF; "
                "RETURN NEW; END $$");
            Exec(
                "CREATE TRIGGER SiteDataPoison BEFORE INSERT ON SiteData FOR EACH ROW "
                "EXECUTE FUNCTION SiteDataPoison()");
        }
    }
};

TEST_P(SiteDataTest, ASiteWithoutSettingsUsesEveryDefault) {
    // With a row for another site in the table, the empty result for DEMO shows that the lookup
    // goes by site.
    PutSettings("OTHER", u"Typing: other site\r\n");
    EXPECT_TRUE(GetSiteSettings("DEMO").empty());
    for (const SiteSettingDefault& entry : kSiteSettingDefaults) {
        EXPECT_EQ(GetSiteSetting("DEMO", entry.Key), entry.Value) << qm::ToUtf8(entry.Key);
        // Without this check, an empty default would match an empty lookup result and go unnoticed
        // above.
        EXPECT_FALSE(std::u16string(entry.Value).empty());
    }
}

TEST_P(SiteDataTest, SettingsComeFromTheSiteRowWithDefaultsForAbsentKeys) {
    // The empty line ends the settings, so the URLPushText line behind it is not read.
    PutSettings("DEMO",
                u"Typing: %NAME% schreibt \u2026\r\nWelcome message: \r\nChat refused: No.\r\n"
                u"\r\nURLPushText: after the empty line\r\n");
    const SiteSettings settings = GetSiteSettings("DEMO");
    // Typing, Welcome message and Chat refused make three: a key with an empty value is still kept
    // as an entry, and only the lookup replaces it by the default.
    EXPECT_EQ(settings.size(), 3u);
    EXPECT_EQ(SettingOrDefault(settings, kSettingTyping), u"%NAME% schreibt \u2026");
    EXPECT_EQ(SettingOrDefault(settings, kSettingChatRefused), u"No.");
    EXPECT_EQ(SettingOrDefault(settings, kSettingWelcomeMessage),
              u"An agent will be with you momentarily");
    EXPECT_EQ(SettingOrDefault(settings, kSettingUrlPushText), u"Opened %URL%");
    EXPECT_EQ(GetSiteSetting("DEMO", kSettingCallAccepted), u"%NAME% has joined the conversation");
}

TEST_P(SiteDataTest, TheCacheHoldsUntilReloadOrClear) {
    PutSettings("DEMO", u"Typing: first\r\n");
    EXPECT_EQ(GetSiteSetting("DEMO", kSettingTyping), u"first");
    PutSettings("DEMO", u"Typing: second\r\n");
    // The row already says "second", but a save does not touch the cache, so the old value is
    // still served.
    EXPECT_EQ(GetSiteSetting("DEMO", kSettingTyping), u"first");
    ReloadSiteSettings("DEMO");
    EXPECT_EQ(GetSiteSetting("DEMO", kSettingTyping), u"second");
    PutSettings("DEMO", u"Typing: third\r\n");
    ClearSiteSettingsCache();
    EXPECT_EQ(GetSiteSetting("DEMO", kSettingTyping), u"third");
}

TEST_P(SiteDataTest, SavingReplacesOnlyTheRowOfItsKey) {
    // Four different keys: the shared texts of DEMO, the own texts of two of its agents, and the
    // shared texts of OTHER.
    ASSERT_TRUE(SaveSiteData("", "DEMO", kSharedQuickTextsData, u"shared 1", "S1", &m_db));
    ASSERT_TRUE(SaveSiteData("ANNA@DEMO", "DEMO", kAgentQuickTextsData, u"anna 1", "A1", &m_db));
    ASSERT_TRUE(SaveSiteData("BOB@DEMO", "DEMO", kAgentQuickTextsData, u"bob 1", "B1", &m_db));
    ASSERT_TRUE(SaveSiteData("", "OTHER", kSharedQuickTextsData, u"other", "O1", &m_db));
    // The object made for the call when none is given.
    ASSERT_TRUE(SaveSiteData("", "DEMO", kSharedQuickTextsData, u"shared 2", "S2", nullptr));
    // The agent id in lower case must hit the row saved as ANNA@DEMO instead of adding one.
    ASSERT_TRUE(SaveSiteData("anna@demo", "DEMO", kAgentQuickTextsData, u"anna 2", "A2", &m_db));

    // Six saves leave four rows, because the two later ones each replaced a row.
    EXPECT_EQ(Count("SiteData"), 4);
    EXPECT_EQ(LoadSiteData("", kSharedQuickTextsData, "DEMO", &m_db, false), u"shared 2");
    // The last argument selects the short text given to the save, "S2", in place of the data.
    EXPECT_EQ(LoadSiteData("", kSharedQuickTextsData, "DEMO", nullptr, true), u"S2");
    EXPECT_EQ(LoadSiteData("ANNA@DEMO", kAgentQuickTextsData, "DEMO", &m_db, false), u"anna 2");
    EXPECT_EQ(LoadSiteData("ANNA@DEMO", kAgentQuickTextsData, "DEMO", &m_db, true), u"A2");
    EXPECT_EQ(LoadSiteData("BOB@DEMO", kAgentQuickTextsData, "DEMO", &m_db, false), u"bob 1");
    EXPECT_EQ(LoadSiteData("", kSharedQuickTextsData, "OTHER", &m_db, false), u"other");
    // No agent's own list is read or replaced without the agent id.
    EXPECT_EQ(LoadSiteData("", kAgentQuickTextsData, "DEMO", &m_db, false), u"");
    EXPECT_EQ(LoadSiteData("CARL@DEMO", kAgentQuickTextsData, "DEMO", &m_db, false), u"");
    // An empty agent id is stored as NULL. The two rows are the shared texts of DEMO and of OTHER.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM SiteData WHERE SubID IS NULL"), "2");
}

TEST_P(SiteDataTest, LargeDataRoundTrips) {
    // The piece holds an apostrophe, accented letters, a surrogate pair and a line end, so faulty
    // quoting or conversion would show. It has 13 UTF-16 units, and 15385 rounds give 200005.
    std::u16string data;
    while (data.size() < 200000) data += u"It's \u00e9t\u00e9 \U0001F600\r\n";
    ASSERT_TRUE(SaveSiteData("", "DEMO", kSharedQuickTextsData, data, "D", &m_db));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both long texts.
    EXPECT_TRUE(LoadSiteData("", kSharedQuickTextsData, "DEMO", &m_db, false) == data);
}

TEST_P(SiteDataTest, ASaveThatFailsMidwayKeepsThePreviousRow) {
    ASSERT_TRUE(SaveSiteData("", "DEMO", kSharedQuickTextsData, u"shared", "S1", &m_db));
    ASSERT_TRUE(SaveSiteData("ANNA@DEMO", "DEMO", kAgentQuickTextsData, u"anna", "A1", &m_db));
    PoisonSiteDataInserts();

    // The delete runs, the insert fails: both are undone.
    EXPECT_FALSE(SaveSiteData("", "DEMO", kSharedQuickTextsData, u"poison", "S2", &m_db));
    // The same failure with an object made inside the call, which must roll back as well.
    EXPECT_FALSE(SaveSiteData("ANNA@DEMO", "DEMO", kAgentQuickTextsData, u"poison", "A2", nullptr));

    EXPECT_EQ(LoadSiteData("", kSharedQuickTextsData, "DEMO", &m_db, false), u"shared");
    // The short text must survive together with the data; "S2" here would mean the row was partly
    // replaced.
    EXPECT_EQ(LoadSiteData("", kSharedQuickTextsData, "DEMO", &m_db, true), u"S1");
    EXPECT_EQ(LoadSiteData("ANNA@DEMO", kAgentQuickTextsData, "DEMO", &m_db, false), u"anna");
    EXPECT_EQ(Count("SiteData"), 2);
    // The object is fit for the next save.
    EXPECT_TRUE(SaveSiteData("", "DEMO", kSharedQuickTextsData, u"shared 2", "S3", &m_db));
    EXPECT_EQ(LoadSiteData("", kSharedQuickTextsData, "DEMO", &m_db, false), u"shared 2");
}

// TEST_P only defines the tests; without an instantiation they would not run for a backend.
QM_INSTANTIATE_BACKENDS(SiteDataTest);

}  // namespace
