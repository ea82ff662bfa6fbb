// The web host's settings: defaults, its own file, the command line over the file, and refusals.
#include "platform/isapi/host/HostSettings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

using platform::isapi::HostSettings;
using platform::isapi::LoadHostSettings;

namespace {

// Each test gets a temporary folder of its own and points QM_MODULE_DIR at it, so the default
// isapihost.ini is either the one the test wrote there or absent. A test passes a list of
// arguments to LoadHostSettings and then reads the filled HostSettings or the error text. Files
// must be written before that call. The variable belongs to the whole process, so it is removed
// after each test.
class HostSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // empty folder path.
        ASSERT_FALSE(m_temp.Path().empty());
        m_folder = m_temp.Path();
        // The default file is looked for in the program folder.
        setenv("QM_MODULE_DIR", m_folder.c_str(), 1);
    }
    void TearDown() override { unsetenv("QM_MODULE_DIR"); }

    qmtest::TempFolder m_temp;
    std::string m_folder;
};

TEST_F(HostSettingsFile, DefaultsAreSizedForPolling) {
    HostSettings settings;
    std::string error;
    ASSERT_TRUE(LoadHostSettings({}, settings, error)) << error;
    EXPECT_EQ(settings.Listen, "0.0.0.0:8080");
    EXPECT_EQ(settings.ScriptPath, "/quillmere/");
    EXPECT_GE(settings.Threads, 256);
    EXPECT_FALSE(settings.Tls());
    // Slow clients are held to deadlines and one address to a share of the places.
    EXPECT_EQ(settings.RequestSeconds, 10);
    EXPECT_EQ(settings.ConnectionsPerAddress, 64);
    EXPECT_GE(settings.MaxConnections, 20000);
}

TEST_F(HostSettingsFile, TheCommandLineWinsOverTheFile) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the settings are loaded. Threads is 300 here and 512 on the command line; Listen and
    // StaticFolder stand only here and must come through.
    std::ofstream(m_folder + "/isapihost.ini")
        << "# comment\nListen=127.0.0.1:9000\nThreads = 300\nStaticFolder=/srv/static\n";
    HostSettings settings;
    std::string error;
    ASSERT_TRUE(LoadHostSettings(
        {"--threads=512", "--script-path=/chat/gw", "--request-seconds=3", "--max-connections=100",
         "--connections-per-address=0", "--certificate-file=/c.pem", "--private-key-file=/k.pem"},
        settings, error))
        << error;
    EXPECT_EQ(settings.Listen, "127.0.0.1:9000");
    EXPECT_EQ(settings.Threads, 512);
    EXPECT_EQ(settings.StaticFolder, "/srv/static");
    EXPECT_EQ(settings.ScriptPath, "/chat/gw");
    EXPECT_EQ(settings.RequestSeconds, 3);
    EXPECT_EQ(settings.MaxConnections, 100);
    // Zero is a valid value for this setting, while --threads and --request-seconds refuse it.
    EXPECT_EQ(settings.ConnectionsPerAddress, 0);
    EXPECT_TRUE(settings.Tls());

    std::ofstream(m_folder + "/other.ini") << "Listen=[::]:0\n";
    HostSettings other;
    ASSERT_TRUE(LoadHostSettings({"--config=" + m_folder + "/other.ini"}, other, error)) << error;
    EXPECT_EQ(other.Listen, "[::]:0");
    // isapihost.ini still says 300 and other.ini has no Threads line, so 256 shows that a file
    // named by --config replaces the default file instead of adding to it.
    EXPECT_EQ(other.Threads, 256);
}

TEST_F(HostSettingsFile, RefusesWhatItCannotUse) {
    // Each entry has one fault, such as a port above 65535 or an argument without its leading
    // dashes. A file named by --config must exist, whereas a missing default file just leaves the
    // defaults.
    const std::vector<std::vector<std::string>> refused = {
        {"--threads=0"},         {"--threads=many"},
        {"--listen=8080"},       {"--listen=h:70000"},
        {"--script-path=gw"},    {"--unknown=1"},
        {"--request-seconds=0"}, {"--connections-per-address=-1"},
        {"listen=h:1"},          {"--config=" + m_folder + "/missing.ini"},
    };
    for (const auto& arguments : refused) {
        HostSettings settings;
        std::string error;
        EXPECT_FALSE(LoadHostSettings(arguments, settings, error)) << arguments[0];
        EXPECT_FALSE(error.empty());
    }
    // Written only after the loop, so that this bad file cannot be the reason for the refusals
    // above.
    std::ofstream(m_folder + "/isapihost.ini") << "Threads=-1\n";
    HostSettings settings;
    std::string error;
    EXPECT_FALSE(LoadHostSettings({}, settings, error));
    EXPECT_NE(error.find("isapihost.ini"), std::string::npos) << error;
}

}  // namespace
