// The console's desktop helpers: the opener of chat links, the start-up entry and the bounded
// read of the per-user store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/core/ShellHelpers.h"
#include "console/core/fakes/ConsoleUiFakes.h"
#include "tests/support/TempFolder.h"

namespace {

// The scheme decides, in upper or lower case, but it is not enough: "http:" with nothing behind it
// and an address with a line break are turned down too. A refused address must start no process at
// all.
TEST(ShellHelpers, TheOpenerOpensOnlyWebAndMailAddresses) {
    struct Row {
        const char* address;
        bool opened;
    };
    for (const Row& row : std::vector<Row>{
             {"http://shop.example/a", true},
             {"HTTPS://shop.example", true},
             {"ftp://files.example/x", true},
             {"mailto:someone@example.com", true},
             {"news:comp.lang.c", false},
             {"nntp://news.example/group", false},
             {"file:///etc/passwd", false},
             {"FILE://c/x", false},
             {"javascript:alert(1)", false},
             {"telnet://host", false},
             {"gopher://host", false},
             {"C:\\Windows\\notepad.exe", false},
             {"/usr/bin/xterm", false},
             {"--help", false},
             {"http:", false},
             {"http://a.example/\nx", false},
             {"", false},
         }) {
        // A new spawner for each row, so that the count of one below means this row's call alone.
        console::fakes::RecordingSpawner spawner;
        EXPECT_EQ(console::ShellOpen(row.address, spawner), row.opened) << row.address;
        if (row.opened) {
            // Has to stop the test when nothing was started, because the next line reads the first
            // element.
            ASSERT_EQ(spawner.started.size(), 1u);
            // The address is passed as one argument of its own and unchanged, with "HTTPS" still
            // in capitals.
            EXPECT_EQ(spawner.started[0], (std::vector<std::string>{"xdg-open", row.address}));
        } else {
            EXPECT_TRUE(spawner.started.empty()) << row.address;
        }
    }
}

// Points XDG_CONFIG_HOME at a temporary folder for the length of each test and puts the former
// state back, even after a failed ASSERT, since TearDown still runs.
class StartupEntry : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            m_saved = old;
            m_hadValue = true;
        }
        setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_hadValue) {
            setenv("XDG_CONFIG_HOME", m_saved.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    qmtest::TempFolder m_dir;
    std::string m_saved;
    // Tells a variable that was not set from one set to an empty text; m_saved is empty in both
    // cases.
    bool m_hadValue = false;
};

TEST_F(StartupEntry, TheEntryStartsTheProgramWhateverItsPathHolds) {
    EXPECT_EQ(console::AutostartEntryPath(), m_dir.File("autostart/Quillmere.desktop"));
    EXPECT_FALSE(console::IsRunAtStartup());
    ASSERT_TRUE(console::SetRunAtStartup("/opt/My \"Q\" $x\\y%z/Quillmere"));
    EXPECT_TRUE(console::IsRunAtStartup());
    // A quote, a dollar sign or a backslash gets a backslash for the quoting in Exec, and each
    // backslash is then doubled for the file format. So a quote ends up behind two backslashes,
    // and the single backslash before y becomes two and then four. A percent sign is doubled,
    // because a single one starts a field code.
    EXPECT_EQ(Read(console::AutostartEntryPath()),
              "[Desktop Entry]\nType=Application\nName=Quillmere\n"
              "Exec=\"/opt/My \\\\\"Q\\\\\" \\\\$x\\\\\\\\y%%z/Quillmere\"\n");
    // A line break would end the Exec line and start another key, so such a path is refused.
    EXPECT_FALSE(console::SetRunAtStartup("/opt/a\nExec=evil"));
    EXPECT_TRUE(console::ClearRunAtStartup());
    EXPECT_FALSE(console::IsRunAtStartup());
    // Clearing succeeds when there is no entry left to clear.
    EXPECT_TRUE(console::ClearRunAtStartup());
}

TEST(ShellHelpers, RegistryReadsAreBounded) {
    qmtest::TempFolder dir;
    platform::registry::Store store(dir.File("registry.ini"));
    const std::string key = "Software\\Quillmere\\Quillmere\\Settings";
    ASSERT_TRUE(store.SetText(key, "Short", "value"));
    ASSERT_TRUE(store.SetText(key, "Long", std::string(300, 'x')));
    // A cut never leaves half a character.
    ASSERT_TRUE(store.SetText(key, "Wide", std::string(258, 'x') + "\xc3\xa9"));
    ASSERT_TRUE(store.SetNumber(key, "Number", 7));
    EXPECT_EQ(console::QueryUserRegistryValue(store, key, "short"), "value");
    // 300 bytes come back as the first 259; a text that is too long is shortened and not refused.
    EXPECT_EQ(console::QueryUserRegistryValue(store, key, "Long"), std::string(259, 'x'));
    EXPECT_EQ(console::QueryUserRegistryValue(store, key, "Wide"), std::string(258, 'x'));
    // A number is not turned into text. It gives the same answer as a missing value or a missing
    // key.
    EXPECT_EQ(console::QueryUserRegistryValue(store, key, "Number"), std::nullopt);
    EXPECT_EQ(console::QueryUserRegistryValue(store, key, "Missing"), std::nullopt);
    EXPECT_EQ(console::QueryUserRegistryValue(store, "No\\Such\\Key", "Short"), std::nullopt);
}

}  // namespace
