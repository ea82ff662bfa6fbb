// The console's settings over the per-user store: every default, values of the wrong form, names
// without case, the protected password, the gateway addresses and the time format.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/MD5.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "tests/support/TempFolder.h"

namespace {

// Bytes are read as they stand, with no text translation, because the password test searches them
// for raw byte sequences. A file that cannot be opened gives an empty string and not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// GoogleTest builds a new fixture for each test, so each one starts with its own folder and its
// own CSettings. The two path helpers also let a test open a second CSettings on the same files,
// which shows that a value has reached the disk and does not live only in m_settings.
class Settings : public ::testing::Test {
protected:
    std::string StorePath() const { return m_dir.File("Quillmere/registry.ini"); }
    std::string KeyPath() const { return m_dir.File("Quillmere/secret.key"); }

    // Has to stay declared before m_settings: members are initialised in order of declaration, and
    // the initialiser of m_settings already calls m_dir.File through both path helpers.
    qmtest::TempFolder m_dir;
    CSettings m_settings{StorePath(), KeyPath()};
};

TEST_F(Settings, AFreshProfileReadsEveryDefault) {
    const std::string folder = console::GetProgramFolder();
    // Each pair is the value read, then the value expected. All the getters run while the list is
    // built, before the test writes its first setting.
    const std::vector<std::pair<int, int>> numbers = {
        {m_settings.GetPort(), 5258},
        {m_settings.GetSavePwd(), 0},
        {m_settings.GetAutoLogin(), 0},
        {m_settings.GetAwayIdle(), 1},
        {m_settings.GetAwayIdleMin(), 10},
        {m_settings.GetShowNotifyWnd(), 1},
        {m_settings.GetPopupWindowNewMsg(), 1},
        {m_settings.GetPopupWindowVisitor(), 0},
        {m_settings.GetPlayNotifySound(), 1},
        {m_settings.GetPlaySoundNewMsg(), 1},
        {m_settings.GetPlaySoundNewVisitor(), 1},
        {m_settings.GetFlashWnd(), 0},
        {m_settings.GetFlashWndNewMsg(), 0},
        {m_settings.GetFlashWndVisitor(), 0},
        {m_settings.GetFlashIcon(), 1},
        {m_settings.GetFlashTrayIconNewMsg(), 0},
        {m_settings.GetFlashTrayIconVisitor(), 0},
        {m_settings.GetWndToTop(), 1},
        {m_settings.GetWndToTopNewMsg(), 0},
        {m_settings.GetWndToTopVisitor(), 0},
        {m_settings.GetNotifyWhenActive(), 1},
        {m_settings.GetNotifyWhenActiveNewMsg(), 0},
        {m_settings.GetNotifyWhenActiveVisitor(), 0},
        {m_settings.GetTimeStamps(), 0},
        {m_settings.GetSendHTMLMode(), 0},
        {m_settings.GetVisitorTimeout(), 45},
        {m_settings.GetCheckAsType(), 1},
        {m_settings.GetAlwaysSuggest(), 1},
        {m_settings.GetSuggestFrmMain(), 0},
        {m_settings.GetIgnoreNumbers(), 1},
        {m_settings.GetIgnoreInternet(), 1},
        {m_settings.GetIgnoreUppercase(), 1},
        {m_settings.GetSkin(), 201},
        {m_settings.GetSkinTitleBar(), 1},
        {m_settings.GetUseSystemColors(), 0},
        {m_settings.GetShowOnTaskbar(), 0},
        {m_settings.GetDontWarnMin(), 0},
        {m_settings.GetMainRowHeight(), 150},
        {m_settings.GetVColHeight(), 0},
        {m_settings.GetMailWidth(), 350},
    };
    // A failure prints the position counted from zero, so "number 5" is the sixth row,
    // GetShowNotifyWnd. A row put in the middle shifts the numbers after it.
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i].first, numbers[i].second) << "number " << i;
    }
    // The three sound files are expected as the folder with the file name put directly behind it,
    // so these rows rely on the folder ending in a slash, which is checked below.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {m_settings.GetSwitchboard(), ""},
        {m_settings.GetAgentID(), ""},
        {m_settings.GetSiteID(), ""},
        {m_settings.GetPwd(), ""},
        {m_settings.GetTimeFormat(), "%#I:%M:%S %p"},
        {m_settings.GetSoundFile(), folder + "newcall.wav"},
        {m_settings.GetSoundFileNewMsg(), folder + "newmsg.wav"},
        {m_settings.GetSoundFileNewVisitor(), folder + "newvisitor.wav"},
        {m_settings.GetDictionary(), ""},
        {m_settings.GetCustomDictionary(), ""},
        {m_settings.GetSkinFile(), ""},
        {m_settings.GetServerCAFile(), ""},
        {m_settings.GetDigestSalt(), qm::DefaultDigestSaltHex()},
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].first, texts[i].second) << "text " << i;
    }
    EXPECT_EQ(folder.back(), '/');
    // Reading creates nothing; the first automatic sign-in goes to the default port.
    EXPECT_FALSE(std::filesystem::exists(StorePath()));
    // The first write of the test. It has to come after the check that no store file exists, since
    // it is what creates the file.
    m_settings.SetSwitchboard("chat.example");
    // No port was stored, so the address joins the host just set with the default port:
    // "chat.example" and 5258.
    EXPECT_EQ(m_settings.GetServerAddress(), "chat.example:5258");
    EXPECT_TRUE(std::filesystem::exists(StorePath()));
}

// The store file is written by hand after m_settings was built, so the values below are seen only
// because the store reads the file later than its construction.
TEST_F(Settings, AValueOfTheWrongFormReadsAsItsDefaultAndNamesHaveNoCase) {
    // An ofstream creates a file but not its folder, so the folder has to exist first.
    std::filesystem::create_directories(m_dir.File("Quillmere"));
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // first getter reads the file.
    std::ofstream(StorePath()) << "[" << CSettings::kSettingsKey << "]\n"
                               << "\"Port\"=dword:zz\n"              // malformed number
                               << "\"Skin\"=\"202\"\n"               // a text for a number
                               << "\"TIMEFORMAT\"=dword:00000001\n"  // a number for a text
                               << "\"awayidlemin\"=dword:0000001e\n"
                               << "\"switchBOARD\"=\"Chat.Example\"\n";
    EXPECT_EQ(m_settings.GetPort(), 5258);
    EXPECT_EQ(m_settings.GetSkin(), 201);
    EXPECT_EQ(m_settings.GetTimeFormat(), "%#I:%M:%S %p");
    // The digits after dword are hexadecimal: 1e is 1 * 16 + 14 = 30. The name is found although
    // the file has it in lower case.
    EXPECT_EQ(m_settings.GetAwayIdleMin(), 30);
    // Case is ignored in the name only; the text of the value comes back with its capitals.
    EXPECT_EQ(m_settings.GetSwitchboard(), "Chat.Example");

    // Written under the accessor's spelling, the value replaces the one of other case.
    m_settings.SetAwayIdleMin(5);
    // A second object reads the files afresh, so the 5 must have been written out.
    EXPECT_EQ(CSettings(StorePath(), KeyPath()).GetAwayIdleMin(), 5);
    const std::string text = ReadAll(StorePath());
    // The accessor's spelling is absent and so is the old number: the entry that was there has
    // been replaced, and no second one was added beside it.
    EXPECT_EQ(text.find("AwayIdleMin"), std::string::npos) << text;
    EXPECT_EQ(text.find("0000001e"), std::string::npos) << text;
    // The setter of DontWarnMin always writes 1.
    m_settings.SetDontWarnMin();
    EXPECT_EQ(m_settings.GetDontWarnMin(), 1);
    // Puts the stored value back to 0, so that the next call has to overwrite an existing 0 and
    // not merely fill a missing value.
    m_settings.SetInt("DontWarnMin", 0);
    m_settings.SetDontWarnMin();
    EXPECT_EQ(m_settings.GetDontWarnMin(), 1);
}

TEST_F(Settings, TheSavedPasswordIsNeverOnDiskInTheClear) {
    // Holds spaces, double quotes and a two-byte UTF-8 letter, so the round trip covers characters
    // that a quoted text value would have to escape.
    const std::string password = "s3cret \"pw\" \xc3\xa9";
    m_settings.SetPwd(password);
    EXPECT_EQ(m_settings.GetPwd(), password);
    // The second object shares nothing with m_settings but the two files, so these must be enough
    // to recover the password.
    EXPECT_EQ(CSettings(StorePath(), KeyPath()).GetPwd(), password);

    // Neither the store nor the key file holds it, in any of its forms.
    struct stat st {};
    // Stops the test on failure, because st holds no real mode unless stat succeeded.
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    // The mask leaves the permission bits without the file type. 0600 lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const std::string& path : {StorePath(), KeyPath()}) {
        const std::string bytes = ReadAll(path);
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << path;
        // The digits are the bytes 73 33 63 72, the letters "s3cr" at the start of the password.
        EXPECT_EQ(bytes.find("73336372"), std::string::npos) << path;  // as hex digits
    }

    // Under another user's key (another key file) it reads as empty.
    EXPECT_EQ(CSettings(StorePath(), m_dir.File("other.key")).GetPwd(), "");
    // A corrupted value reads as empty too.
    m_settings.Store().SetBinary(CSettings::kSettingsKey, "pwd", "not sealed at all");
    EXPECT_EQ(m_settings.GetPwd(), "");
    // An empty password is an empty value.
    m_settings.SetPwd("");
    // Read from the store and not through GetPwd, which also answers with an empty text for a
    // value it cannot open and so could not tell the two apart.
    EXPECT_EQ(m_settings.Store().GetBinary(CSettings::kSettingsKey, "pwd"), std::string());
}

TEST_F(Settings, GatewayAddressesFollowTheServerHostUnlessSet) {
    struct Case {
        std::string host;
        std::string base;
    };
    const Case cases[] = {
        {"Chat.Example.COM", "http://chat.example.com/quillmere/"},
        {"HTTPS://Chat.Example", "https://chat.example/quillmere/"},
        {"http://chat", "http://chat/quillmere/"},
        {"", "http:///quillmere/"},
    };
    // One settings object serves all rows, each host replacing the one before. A host without a
    // scheme gets http, a scheme that is given is kept, and both are put in lower case. An empty
    // host is not treated specially, which gives the three slashes.
    for (const Case& c : cases) {
        m_settings.SetSwitchboard(c.host);
        EXPECT_EQ(m_settings.GetGatewayBaseUrl(), c.base) << c.host;
        EXPECT_EQ(m_settings.GetHomePageUrl(), c.base + "?t=rd&rq=home") << c.host;
    }

    m_settings.SetSwitchboard("chat.example");
    // Without a site there is no reports address; the group page falls back to it.
    EXPECT_EQ(m_settings.GetAgentReportsUrl(), "");
    m_settings.SetSiteIdSource([] { return std::string("DEMO"); });
    // The address carries the site and its salted digest. The expected digest comes from the same
    // function, so the test holds under whichever salt is in force in the process.
    const std::string reports =
        "http://chat.example/quillmere/?t=arpts&gid=DEMO&h=" + qm::SaltedMd5Hex("DEMO");
    EXPECT_EQ(m_settings.GetAgentReportsUrl(), reports);
    EXPECT_EQ(m_settings.GetAgentGroupUrl(), reports);

    // A base address that is set is taken whole, with no folder added, and wins over the
    // switchboard host, which is still chat.example here. The home page is built on the new base.
    m_settings.SetSBMain("https://gw.example/qm/");
    m_settings.SetAgentGrpURL("https://gw.example/group");
    EXPECT_EQ(m_settings.GetGatewayBaseUrl(), "https://gw.example/qm/");
    EXPECT_EQ(m_settings.GetHomePageUrl(), "https://gw.example/qm/?t=rd&rq=home");
    EXPECT_EQ(m_settings.GetAgentGroupUrl(), "https://gw.example/group");
    // A home page of its own wins in turn over the one built from the base address.
    m_settings.SetBrowserDefault("https://home.example/");
    EXPECT_EQ(m_settings.GetHomePageUrl(), "https://home.example/");
}

// The salt in force belongs to the process and not to a CSettings: SaltedMd5Hex takes no settings
// and still follows ApplyDigestSalt. That is why the test has to put the default back.
TEST_F(Settings, TheStoredSaltIsTheSaltOfEveryDigest) {
    const std::string before = qm::SaltedMd5Hex("DEMO");
    // The setter takes the text without complaint. It is ApplyDigestSalt that turns it down, and
    // the salt in force then stays as it was.
    m_settings.SetDigestSalt("not a salt");
    EXPECT_FALSE(m_settings.ApplyDigestSalt());
    EXPECT_EQ(qm::SaltedMd5Hex("DEMO"), before);
    m_settings.SetDigestSalt("0102030405060708F0");
    ASSERT_TRUE(m_settings.ApplyDigestSalt());
    // The salt's 18 hex digits are 9 bytes, put behind the text before hashing: 4 + 9 = 13 bytes
    // here. None of them is zero, so the string built from the literal is not cut short.
    EXPECT_EQ(qm::SaltedMd5Hex("DEMO"),
              qm::Md5Hex(std::string("DEMO\x01\x02\x03\x04\x05\x06\x07\x08\xf0")));
    // Back to the default for the other tests of the process.
    m_settings.SetDigestSalt(qm::DefaultDigestSaltHex());
    ASSERT_TRUE(m_settings.ApplyDigestSalt());
    EXPECT_EQ(qm::SaltedMd5Hex("DEMO"), before);
}

TEST_F(Settings, TheStoredTimeFormatBecomesGlibcs) {
    const std::pair<std::string, std::string> cases[] = {
        {"%#I:%M:%S %p", "%-I:%M:%S %p"},
        {"%#d.%#m. %H:%M", "%-d.%-m. %H:%M"},
        {"%%#I %I", "%%#I %I"},  // a literal percent sign stays
        {"plain", "plain"},
    };
    for (const auto& [stored, glibc] : cases) {
        EXPECT_EQ(console::TranslateTimeFormat(stored), glibc) << stored;
    }
    // 09:05:07 in the morning, local time: no leading zero, English names.
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so this is 2 January 2026.
    parts.tm_year = 126;
    parts.tm_mon = 0;
    parts.tm_mday = 2;
    parts.tm_hour = 9;
    parts.tm_min = 5;
    parts.tm_sec = 7;
    // A negative value lets mktime find out whether summer time applies. The time goes in as local
    // time and is formatted as local time, so the result does not depend on the zone of the
    // machine.
    parts.tm_isdst = -1;
    EXPECT_EQ(console::FormatTimeStamp(m_settings.GetTimeFormat(), mktime(&parts)), "9:05:07 AM");
}

TEST_F(Settings, StartingWithTheSessionIsTheAutostartEntry) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // A copy, since the text behind the pointer from getenv may change once setenv is called.
    // Afterwards the pointer serves only to tell whether there was a value.
    const std::string saved = old != nullptr ? old : "";
    // The start-up entry is kept below this folder, so the test works in its temporary folder and
    // leaves the entry of the user who runs it alone.
    setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    // Off when there is none changes nothing and fails nothing.
    m_settings.SetStartWithWindows(false);
    EXPECT_FALSE(m_settings.GetStartWithWindows());
    m_settings.SetStartWithWindows(true);
    EXPECT_TRUE(m_settings.GetStartWithWindows());
    EXPECT_EQ(CSettings::AutostartFile(), m_dir.File("autostart/Quillmere.desktop"));
    // Only the opening quote and the folder are compared, which leaves the name of the program
    // file open.
    EXPECT_NE(ReadAll(CSettings::AutostartFile()).find("Exec=\"" + console::GetProgramFolder()),
              std::string::npos);
    m_settings.SetStartWithWindows(false);
    EXPECT_FALSE(m_settings.GetStartWithWindows());
    // A variable that was not set is removed again and not set to an empty text, which later tests
    // could tell from an absent one.
    if (old != nullptr) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
