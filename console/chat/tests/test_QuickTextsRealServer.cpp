// Quick texts between two consoles through the real server: a shared phrase with non-ASCII text
// and a hot key reaches the other console byte for byte, a personal one stays with its agent,
// and a console whose shared set is older than the server's leaves the server's alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "console/chat/AppQuickTextHost.h"
#include "console/chat/ShortcutPaneFolders.h"
#include "console/chat/tests/QuickTextFakes.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/tests/HeadlessConsole.h"
#include "console/core/tests/ManualUi.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

// One console with the quick-text library as its pane.
struct QuickTextConsole {
    QuickTextConsole(console::CHeadlessUiThread& ui, const std::string& folder)
        : console(ui, folder),
          host(
              console.app, [this] { ++menuRebuilds; },
              [this](const std::string& text) { errors.push_back(text); }),
          pane(host, tree, console.logic->GetDataFolder()) {
        console.frame.quickTexts = &pane;
        console.Run([this] { pane.LoadQuickTexts(); });
    }
    // The console outlives the pane: it gets its fake pane back first.
    ~QuickTextConsole() { console.frame.quickTexts = &console.frame.quickTextPane; }
    std::string File(bool shared) { return qmtest::ReadFileText(pane.QuickTextFile(shared)); }

    consoletest::HeadlessConsole console;
    chat::CAppQuickTextHost host;
    chattest::FakeQuickTextTree tree;
    chat::CShortcutPaneFolders pane;
    int menuRebuilds = 0;
    std::vector<std::string> errors;
};

class QuickTextsRealServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
        s_server = new servertest::ServerProcess(servertest::MakeTempDir());
        s_connection = new std::string(servertest::MakeDatabase(s_server->Dir(), "DEMO"));
        CSqlServerDL db(qm::FromUtf8(*s_connection));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "anna", u"Anna", "annapw"));
        ASSERT_TRUE(servertest::AddTestAgent(db, "DEMO", "bob", u"Bob", "bobpw"));
        s_port = s_server->StartForAgents(*s_connection, cert.cert, cert.key);
        ASSERT_NE(s_port, 0) << s_server->Log();
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_connection;
    }

    std::unique_ptr<QuickTextConsole> SignedIn(const std::string& user,
                                               const std::string& password) {
        const std::string folder = m_folder.Path() + "/" + user;
        std::filesystem::create_directories(folder);
        auto one = std::make_unique<QuickTextConsole>(m_ui, folder);
        CSettings& settings = one->console.settings;
        settings.SetSwitchboard("127.0.0.1");
        settings.SetPort(s_port);
        settings.SetAgentID(user);
        settings.SetSiteID("demo");
        settings.SetPwd(password);
        settings.SetSavePwd(1);
        settings.SetAutoLogin(1);
        one->console.Run([&] { one->console.app.SignInAtStartup(); });
        EXPECT_TRUE(one->console.WaitUntil([&] {
            return one->console.app.GetOwnStatus() == EOnlineStatus::kAvailable;
        })) << s_server->Log();
        return one;
    }

    // The site's stored quick texts of a type, "" while there are none.
    static std::string Stored(int type, const std::string& column = "Data") {
        CSqlServerDL db(qm::FromUtf8(*s_connection));
        std::u16string value;
        db.QueryValue(qm::FromUtf8("SELECT " + column +
                                   " FROM SiteData WHERE DataType = " + std::to_string(type)),
                      {}, value);
        return qm::ToUtf8(value);
    }

    static servertest::ServerProcess* s_server;
    static std::string* s_connection;
    static int s_port;
    consoletest::ManualUi m_time;
    console::CHeadlessUiThread& m_ui = m_time.ui;
    qmtest::TempFolder m_folder;
};

servertest::ServerProcess* QuickTextsRealServer::s_server = nullptr;
std::string* QuickTextsRealServer::s_connection = nullptr;
int QuickTextsRealServer::s_port = 0;

TEST_F(QuickTextsRealServer, ASharedPhraseReachesTheOtherConsoleByteForByte) {
    auto anna = SignedIn("anna", "annapw");
    auto bob = SignedIn("bob", "bobpw");
    ASSERT_TRUE(anna && bob);
    // A console shows itself signed in before the server has handled its first presence; until
    // then the site's notices, the change of its quick texts among them, pass bob by.
    ASSERT_TRUE(s_server->WaitUntilAvailable("DEMO", 2)) << s_server->Log();
    const std::string title =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x80\x94 caf\xC3\xA9";
    const std::string text =
        "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x98\x95 \xE2\x82\xAC 5  ";
    const uint32_t ctrlAltF5 = 0x0674;
    anna->console.Run([&] {
        anna->pane.RebuildTree();
        anna->pane.AddItem(0, title, text, true, ctrlAltF5);
        anna->pane.AddItem(0, "Private", "anna only", false, 0);
    });
    // The server keeps the shared set as it was sent, under the digest of anna's file.
    ASSERT_TRUE(qmtest::WaitUntil([&] { return !Stored(3).empty(); })) << s_server->Log();
    const std::string shared = anna->File(true);
    EXPECT_EQ(console::TextFileBytes(Stored(3)), shared);
    std::string digest;
    console::Md5FileHex(anna->pane.QuickTextFile(true), digest);
    EXPECT_EQ(Stored(3, "Digest"), digest);
    // Bob hears of the change and fetches it: the same bytes, the same entry, in his tree.
    ASSERT_TRUE(bob->console.WaitUntil([&] { return bob->File(true) == shared; }))
        << bob->File(true);
    bob->console.Run([&] {
        const auto& items = bob->pane.GetQuickTexts();
        ASSERT_EQ(items.count(140), 1u);
        EXPECT_EQ(items.at(140).Title, title);
        EXPECT_EQ(items.at(140).Text, text);
        EXPECT_EQ(items.at(140).Shortcut, ctrlAltF5);
        EXPECT_TRUE(items.at(140).Share);
        EXPECT_NE(bob->pane.TreeItemOf(140), 0u);
        EXPECT_EQ(bob->tree.Path(bob->pane.TreeItemOf(140)), title);
        // Anna's own phrase stays hers.
        for (const auto& [id, item] : items) {
            EXPECT_NE(item.Text, "anna only");
        }
    });
    EXPECT_EQ(bob->File(false).find("anna only"), std::string::npos);
    EXPECT_NE(anna->File(false).find("anna only"), std::string::npos);
    EXPECT_TRUE(bob->errors.empty() && anna->errors.empty());
}

TEST_F(QuickTextsRealServer, AConsoleWithAnOlderSharedSetLeavesTheServersAlone) {
    auto anna = SignedIn("anna", "annapw");
    ASSERT_TRUE(anna);
    anna->console.Run([&] { anna->pane.RebuildTree(); });
    // Another console stores a newer shared set that anna has not fetched (no notice).
    const std::string newer = chat::WriteQuickTexts(
        {{141, console::tagQUICKTEXT{141, 0, "Newer", "from elsewhere", true, 0}}});
    anna->console.Run([&] {
        CProtocolMessage put;
        put.SetFlag("N");
        put.SetTarget("SVR");
        put.SetHeader("Content-Type", "application/x-putdata");
        put.SetHeader("DataType", "3");
        put.SetHeader("Digest", chat::QuickTextDigest(newer));
        put.SetBody(newer);
        anna->console.app.SendToServer(&put);
    });
    ASSERT_TRUE(qmtest::WaitUntil([&] { return Stored(3) == newer; })) << s_server->Log();
    // Anna changes a phrase of her own: her personal set goes up, her older shared set does not.
    anna->console.Run([&] { anna->pane.EditItem(2, "Welcome!", "Hi there!  ", false, 0); });
    ASSERT_TRUE(qmtest::WaitUntil([&] { return Stored(4).find("Hi there!") != std::string::npos; }))
        << s_server->Log();
    EXPECT_EQ(Stored(3), newer);
}

}  // namespace
