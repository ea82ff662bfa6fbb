// qmvc.config: its XML form, loading it from the library's folder at attach, and the defaults of
// the settings this platform adds.
#include "qmvc/GatewayConfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/Log.h"
#include "qmvc/tests/GatewayTestSupport.h"

namespace {

// The map is compared whole, so an entry too many fails as much as a missing one.
TEST(GatewayConfig, ReadsEveryAppSettingsChildWithKeyAndValue) {
    struct Case {
        const char* name;
        std::string xml;
        // Says only that the XML is well formed: a file without any usable setting still parses
        // and gives an empty map.
        bool parses;
        qmvc::ConfigMap expected;
    };
    // An empty value is a value, so B is kept while A without one is skipped. For a key given
    // twice the later entry replaces the first, leaving A at "2". In the broken document the entry
    // before the error must not show up in the map either.
    const std::vector<Case> cases = {
        {"the usual form",
         "<?xml version=\"1.0\"?><configuration><appSettings>"
         "<add key=\"ConnectionString\" value=\"Provider=SQLite;Data Source=/x.db\"/>"
         "<add key=\"SMTPServer\" value=\"mail:2525\"/></appSettings></configuration>",
         true,
         {{"ConnectionString", "Provider=SQLite;Data Source=/x.db"}, {"SMTPServer", "mail:2525"}}},
        {"a child without a value, or without a key, is skipped",
         "<c><appSettings><add key=\"A\"/><add value=\"1\"/><add key=\"B\" value=\"\"/>"
         "</appSettings></c>",
         true,
         {{"B", ""}}},
        {"the child's name is not checked; a later key wins",
         "<c><appSettings><x key=\"A\" value=\"1\"/><y key=\"A\" value=\"2\"/></appSettings></c>",
         true,
         {{"A", "2"}}},
        {"two appSettings, one nested deeper",
         "<c><appSettings><add key=\"A\" value=\"1\"/></appSettings>"
         "<d><appSettings><add key=\"B\" value=\"2\"/></appSettings></d></c>",
         true,
         {{"A", "1"}, {"B", "2"}}},
        {"the element name is compared with case",
         "<c><AppSettings><add key=\"A\" value=\"1\"/></AppSettings></c>",
         true,
         {}},
        {"entities and text",
         "<c><appSettings>text<add key=\"K&amp;\" value=\"&lt;v&gt;\"/>"
         "</appSettings></c>",
         true,
         {{"K&", "<v>"}}},
        {"not XML", "<c><appSettings><add key=\"A\" value=\"1\"></c>", false, {}},
    };
    for (const Case& c : cases) {
        qmvc::ConfigMap map;
        EXPECT_EQ(qmvc::ParseGatewayConfig(c.xml, map), c.parses) << c.name;
        EXPECT_EQ(map, c.expected) << c.name;
    }
}

// The folder variable and the log settings belong to the whole process, so they are put back after
// each test; otherwise later tests would look for the file in a folder that is gone.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* saved = getenv("QM_MODULE_DIR");
        // Copied before setenv, which may make the pointer from getenv invalid. A variable that
        // was not set is kept as "", and TearDown then removes it.
        m_savedDir = saved != nullptr ? saved : "";
        setenv("QM_MODULE_DIR", m_folder.Path().c_str(), 1);
        m_savedLevel = FILELog::ReportingLevel();
    }
    void TearDown() override {
        if (m_savedDir.empty()) {
            unsetenv("QM_MODULE_DIR");
        } else {
            setenv("QM_MODULE_DIR", m_savedDir.c_str(), 1);
        }
        FILELog::ReportingLevel() = m_savedLevel;
        // Loading the configuration switches the tabs off; they are simply switched on again, not
        // restored from a saved value.
        FILELog::WriteTabs() = true;
    }
    // The stream is a temporary, so the file is written out and closed when the statement ends,
    // before anything loads it. A second call replaces the earlier text.
    void Write(const std::string& text) { std::ofstream(m_folder.File("qmvc.config")) << text; }

    gwtest::TempFolder m_folder;
    gwtest::ConfigScope m_config;
    std::string m_savedDir;
    int m_savedLevel = 0;
};

TEST_F(ConfigFile, LoadsFromTheLibraryFolderAtInfoLevel) {
    Write(
        "<configuration><appSettings><add key=\"PipePath\" value=\"/tmp/p\"/>"
        "<add key=\"kburl\" value=\"http://kb/\"/></appSettings></configuration>");
    // Set to another level first, so that the change to logINFO can be seen.
    FILELog::ReportingLevel() = logDEBUG4;
    // The folder comes back with a slash at its end, ready for a file name to be added.
    EXPECT_EQ(qmvc::GetLibraryFolder(), m_folder.Path() + "/");
    EXPECT_TRUE(qmvc::LoadGatewayConfig());
    EXPECT_EQ(FILELog::ReportingLevel(), logINFO);
    EXPECT_FALSE(FILELog::WriteTabs());
    EXPECT_EQ(qmvc::GetConfigValue("PipePath"), "/tmp/p");
    EXPECT_EQ(qmvc::GetConfigValue("kburl"), "http://kb/");
    // This setting has no default, so a missing one reads as empty.
    EXPECT_EQ(qmvc::GetConfigValue("SMTPServer"), "");
    EXPECT_EQ(qmvc::GetGatewayConnectionString(), u"");
}

TEST_F(ConfigFile, AMissingOrEmptyFileLeavesNoSettingsButTheDefaults) {
    // Loading has to drop what was there before even when it finds no file, or an old connection
    // string would stay in use.
    qmvc::GatewayConfig()["ConnectionString"] = "stale";
    EXPECT_FALSE(qmvc::LoadGatewayConfig());
    EXPECT_TRUE(qmvc::GatewayConfig().empty());
    Write("<configuration><appSettings/></configuration>");
    // The file is well formed but holds no setting, and that counts as not loaded, unlike in
    // ParseGatewayConfig.
    EXPECT_FALSE(qmvc::LoadGatewayConfig());
    Write("not xml");
    EXPECT_FALSE(qmvc::LoadGatewayConfig());
    EXPECT_TRUE(qmvc::GatewayConfig().empty());
    // The defaults come from GetConfigValue and are not stored in the map, which is still empty
    // here.
    EXPECT_EQ(qmvc::GetConfigValue("PipePath"), "/run/quillmere/quillmerevcpipe");
    EXPECT_EQ(qmvc::GetConfigValue("ServerName"), "localhost");
    EXPECT_EQ(qmvc::GetConfigValue("HomeUrl"), "/");
    EXPECT_EQ(qmvc::GetConfigValue("ConnectionString"), "");
}

TEST(GatewayConfigDefaults, EveryRedirectKeyHasATarget) {
    gwtest::ConfigScope config;
    // No setting is given at this point, so each target has to come from its default; the message
    // names the request that lacks one.
    for (size_t i = 0; i < qmvc::kRedirectTargetCount; ++i) {
        EXPECT_FALSE(qmvc::GetConfigValue(qmvc::kRedirectTargets[i].Setting).empty())
            << qmvc::kRedirectTargets[i].Request;
    }
    // A configured value goes before the default.
    config.Set("SupportUrl", "https://help.example/");
    EXPECT_EQ(qmvc::GetConfigValue("SupportUrl"), "https://help.example/");
}

}  // namespace
