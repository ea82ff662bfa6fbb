// The road of a visitor's chat through the real programs: the switchboard on SQLite, isapihost
// with qmvc.so serving the gateway and its static pages, two Quillmere programs signed in as
// Anna and Bob on this display, and a visitor in headless chromium on the demo pages, through
// the real monitoring script and chat window. The consoles are played through their test
// control (ConsoleTestHooks.h), the visitor through tests/browser/visitor-driver.mjs.
// Screenshots of the two consoles side by side go to the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "console/chat/RichText.h"
#include "console/chat/Rtf.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "console/ui/guitests/VisitorBrowser.h"
#include "tests/support/AgentServer.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/TempFolder.h"

using guitest::ConsoleProcess;
using guitest::VisitorBrowser;

namespace {

constexpr const char* kSite = "DEMO";
// Task panel items: the incoming call's Accept, the visitor list's Monitor, the agents' Chat.
constexpr int kAcceptRequest = 131;
constexpr int kMonitorCall = 136;
constexpr int kChatWithAgent = 119;
// Buttons of a chat page and commands of the frame.
constexpr int kBoldButton = 133;
constexpr int kTransferButton = 117;
constexpr int kPushPageCommand = 32905;
constexpr int kExitCommand = 57665;

class ChatRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(servertest::StartAgentServer(
            m_server, m_port, kSite, {{"anna", u"Anna", "pw anna"}, {"bob", u"Bob", "pw bob"}}));
        m_connection = "Provider=SQLite;Data Source=" + m_server->Dir() + "/quillmere.db";
        const char* source = std::getenv("QM_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "QM_SOURCE_DIR names the source tree";
        std::ofstream(m_folder.File("qmvc.config"))
            << "<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n"
            << "    <add key=\"ConnectionString\" value=\"" << m_connection << "\" />\n"
            << "    <add key=\"PipePath\" value=\"" << m_server->PipePath() << "\" />\n"
            << "  </appSettings>\n</configuration>\n";
        m_gateway = std::make_unique<hosttest::IsapiHostProcess>(
            ISAPIHOST_BINARY, m_folder.File("isapihost.log"), m_folder.Path());
        const int port = m_gateway->Start(
            {"--listen=127.0.0.1:0", std::string("--extension=") + QMVC_MODULE,
             std::string("--static-folder=") + source + "/qmvc/static", "--threads=32"});
        ASSERT_NE(port, 0) << m_gateway->Log();
        m_base = "http://127.0.0.1:" + std::to_string(port) + "/quillmere/";
        ASSERT_TRUE(m_visitor.Start()) << m_visitor.Error();
    }

    // A console signed in at its start as the agent, at its half of the screen (0 left, 1 right).
    std::unique_ptr<ConsoleProcess> StartConsole(const std::string& user,
                                                 const std::string& password, int half) {
        const std::string home = m_folder.Path() + "/" + user;
        const std::string config = home + "/.config/Quillmere";
        std::filesystem::create_directories(config);
        {
            CSettings settings(config + "/registry.ini", config + "/secret.key");
            settings.SetPort(m_port);
            settings.SetServerCAFile(nettest::LocalhostCertificate().cert);
            settings.SetSwitchboard("localhost");
            settings.SetSBMain(m_base);
            settings.SetAgentID(user);
            settings.SetSiteID("demo");
            settings.SetPwd(password);
            settings.SetSavePwd(1);
            settings.SetAutoLogin(1);
            settings.SetWndToTop(0);
            // Nobody touches the display's keys: the agents stay available however long.
            settings.SetAwayIdle(0);
        }
        auto console = std::make_unique<ConsoleProcess>(home, user);
        // Its own log too: a sign-in that falls back to the dialog says why there.
        console->SetEnv("QM_CONSOLE_LOG", "DEBUG");
        EXPECT_TRUE(console->Start()) << console->Diagnostics();
        EXPECT_TRUE(console->WaitForLine("StatusButton 200"))
            << console->Diagnostics() << "--- server:\n"
            << m_server->Log();
        console->Send("move " + std::to_string(half * 640) + " 0 640 800");
        // Half a screen is narrow: the chats get the docked panes' width.
        console->Send("hide-pane quicktext");
        console->Send("hide-pane agents");
        return console;
    }
    void StartBothConsoles() {
        m_anna = StartConsole("anna", "pw anna", 0);
        m_bob = StartConsole("bob", "pw bob", 1);
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(m_server->WaitUntilAvailable(kSite, 2)) << m_server->Log();
    }

    // The visitor Zoe on the demo page; her session id.
    std::string VisitorArrives() {
        std::string sid;
        EXPECT_TRUE(m_visitor.Do({"home", m_base, kSite, "Zoe"}, &sid)) << m_visitor.Error();
        return sid;
    }
    // Anna's console alone, and Zoe on the demo page; her session id (empty on failure).
    std::string AnnaAloneAndZoeArrives() {
        m_anna = StartConsole("anna", "pw anna", 0);
        if (HasFailure()) {
            return std::string();
        }
        EXPECT_TRUE(m_server->WaitUntilAvailable(kSite, 1)) << m_server->Log();
        return VisitorArrives();
    }
    // Zoe asks for a chat and Anna accepts it in her incoming calls.
    void AnnaAcceptsZoe(const std::string& sid) {
        ASSERT_TRUE(m_visitor.Do({"open-chat"})) << m_visitor.Error();
        ASSERT_TRUE(WaitForPaneRow(*m_anna, "calls", sid)) << m_anna->Diagnostics();
        ASSERT_TRUE(m_anna->Send("pane-task calls " + std::to_string(kAcceptRequest)));
        ASSERT_TRUE(m_anna->WaitForLine("Chat tab Zoe")) << m_anna->Diagnostics();
        ASSERT_TRUE(m_visitor.Do({"wait-transcript", "Anna has joined the conversation"}))
            << m_visitor.Error();
    }

    // Whether the pane lists the row now (choosing it, which logs its tasks).
    static bool PaneHasRow(ConsoleProcess& console, const std::string& pane,
                           const std::string& key) {
        console.Send("pane-row " + pane + " " + key);
        console.Sync();
        const std::vector<std::string> lines = console.LogLines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->rfind("Pane tasks " + pane + " " + key, 0) == 0) {
                return true;
            }
            if (*line == "No pane row " + pane + " " + key) {
                return false;
            }
        }
        return false;
    }
    static bool WaitForPaneRow(ConsoleProcess& console, const std::string& pane,
                               const std::string& key, bool listed = true,
                               int timeoutMs = guitest::kWaitMs) {
        return qmtest::WaitUntil([&] { return PaneHasRow(console, pane, key) == listed; },
                                 timeoutMs);
    }
    // The active chat page's transcript as the program writes it.
    std::string Transcript(ConsoleProcess& console) {
        const std::string file = console.LogPath() + ".rtf";
        std::filesystem::remove(file);
        console.Send("chat-transcript " + file);
        console.Sync();
        return guitest::ReadFile(file);
    }
    // Until the active chat page's transcript shows the text; its text then.
    std::string WaitForTranscript(ConsoleProcess& console, const std::string& text) {
        std::string shown;
        qmtest::WaitUntil(
            [&] {
                shown = chat::RtfToPlainText(Transcript(console));
                return shown.find(text) != std::string::npos;
            },
            guitest::kWaitMs);
        return shown;
    }
    std::string Value(const std::string& query) {
        CSqlServerDL db(qm::FromUtf8(m_connection));
        std::u16string value;
        return db.QueryValue(qm::FromUtf8(query), {}, value) ? qm::ToUtf8(value) : "(failed)";
    }
    void Shot(const std::string& name) {
        const std::string path = guitest::OutputFolder() + "/" + name;
        EXPECT_TRUE(guitest::Screenshot(path)) << path;
    }
    void ExitBoth() {
        for (ConsoleProcess* console : {m_anna.get(), m_bob.get()}) {
            if (console != nullptr && console->Running()) {
                console->Send("command " + std::to_string(kExitCommand));
                EXPECT_EQ(console->WaitForExit(), 0) << console->Diagnostics();
            }
        }
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    int m_port = 0;
    std::string m_connection;
    std::unique_ptr<hosttest::IsapiHostProcess> m_gateway;
    std::string m_base;
    VisitorBrowser m_visitor;
    std::unique_ptr<ConsoleProcess> m_anna;
    std::unique_ptr<ConsoleProcess> m_bob;
};

// A visitor's line as the transcript shows it: its words two blanks apart.
std::string AsShown(const std::string& line) {
    std::string shown;
    for (const char c : line) {
        shown += c == ' ' ? std::string("  ") : std::string(1, c);
    }
    return shown;
}

// The paragraph of the document that holds the text; null when none does.
const chat::RichParagraph* ParagraphWith(const chat::RichDocument& document,
                                         const std::string& text) {
    for (const chat::RichParagraph& paragraph : document.paragraphs) {
        std::string all;
        for (const chat::RichRun& run : paragraph.runs) {
            all += run.text;
        }
        if (all.find(text) != std::string::npos) {
            return &paragraph;
        }
    }
    return nullptr;
}

TEST_F(ChatRoad, AVisitorsChatIsAcceptedTalkedTransferredEndedAndSavedOnce) {
    StartBothConsoles();
    if (HasFatalFailure()) {
        return;
    }
    const std::string sid = VisitorArrives();
    ASSERT_FALSE(sid.empty());
    AnnaAcceptsZoe(sid);
    if (HasFatalFailure()) {
        return;
    }

    // Anna types: Zoe sees that she is typing; her bold word and her link arrive formatted, and
    // what she typed as markup arrives as text.
    ASSERT_TRUE(m_anna->Send("chat-click " + std::to_string(kBoldButton)));
    ASSERT_TRUE(m_anna->Send("chat-keys Welcome"));
    ASSERT_TRUE(m_visitor.Do({"wait-typing", "1"})) << m_visitor.Error();
    ASSERT_TRUE(m_anna->Send("chat-click " + std::to_string(kBoldButton)));
    ASSERT_TRUE(
        m_anna->Send("chat-keys  to <i>Northwind</i>, see http://shop.example/help?a=1&b=2\\n"));
    ASSERT_TRUE(m_visitor.Do({"wait-transcript", "Northwind"})) << m_visitor.Error();
    std::string seen;
    ASSERT_TRUE(m_visitor.Do(
        {"chat-eval",
         "(() => { const d = window.frames.qmTranscriptFrm.document;"
         " const bold = [...d.querySelectorAll('b, strong')].map((e) => e.textContent).join('|');"
         " const links = [...d.querySelectorAll('a')].map((a) => a.getAttribute('href')).join('|');"
         " return [bold, d.querySelectorAll('i').length, links, d.body.innerText.includes("
         "'to <i>Northwind</i>, see http://shop.example/help?a=1&b=2')].join(' # '); })()"},
        &seen))
        << m_visitor.Error();
    EXPECT_EQ(seen, "Welcome # 0 # http://shop.example/help?a=1&b=2 # true");

    // Zoe types: Anna's page says so; her line shows under her name, in the remote colour.
    const std::string zoeSays = "Hi Anna, is <b>this</b> the shop & the kites?";
    ASSERT_TRUE(m_visitor.Do({"type", zoeSays})) << m_visitor.Error();
    EXPECT_TRUE(m_anna->WaitForLine("Chat status Zoe is typing")) << m_anna->Diagnostics();
    ASSERT_TRUE(m_visitor.Do({"press", "Enter"})) << m_visitor.Error();
    const std::string annaSees = WaitForTranscript(*m_anna, AsShown(zoeSays));
    EXPECT_NE(annaSees.find(AsShown(zoeSays)), std::string::npos) << annaSees;
    {
        const chat::RichDocument shown = chat::ReadRtf(Transcript(*m_anna));
        const chat::RichParagraph* header = ParagraphWith(shown, "Zoe:");
        const chat::RichParagraph* line = ParagraphWith(shown, AsShown(zoeSays));
        ASSERT_NE(header, nullptr) << chat::RtfToPlainText(Transcript(*m_anna));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(header->runs.front().format.bold);
        EXPECT_EQ(header->runs.front().format.color, chat::kColorRemoteBlue);
        EXPECT_EQ(line->runs.front().format.color, chat::kColorRemoteBlue);
    }

    // Anna pushes a page: it opens in Zoe's browser.
    ASSERT_TRUE(m_anna->Send("push-page " + m_base + "demo/kites.html"));
    ASSERT_TRUE(m_anna->Send("command " + std::to_string(kPushPageCommand)));
    std::string pushed;
    ASSERT_TRUE(m_visitor.Do({"wait-opened", "/demo/kites.html"}, &pushed)) << m_visitor.Error();
    EXPECT_EQ(pushed, m_base + "demo/kites.html");
    ASSERT_TRUE(m_anna->Sync());
    Shot("road-talk.png");
    ASSERT_TRUE(m_visitor.Do({"screenshot", guitest::OutputFolder() + "/road-talk-visitor.png"}));

    // Anna transfers the chat to Bob through the transfer dialog; Bob's console takes it.
    ASSERT_TRUE(m_anna->Send("transfer-to Bob"));
    ASSERT_TRUE(m_anna->Send("chat-click " + std::to_string(kTransferButton)));
    ASSERT_TRUE(m_anna->WaitForLineStarting("Transfer dialog ")) << m_anna->Diagnostics();
    EXPECT_EQ(m_anna->LineStarting("Transfer dialog "), "Transfer dialog Bob");
    ASSERT_TRUE(m_bob->WaitForLine("Chat tab Zoe")) << m_bob->Diagnostics() << m_server->Log();
    EXPECT_NE(WaitForTranscript(*m_bob, "Transferred from Anna").find("Transferred from Anna"),
              std::string::npos);
    EXPECT_NE(WaitForTranscript(*m_anna, "The call has been transferred.")
                  .find("The call has been transferred."),
              std::string::npos)
        << m_anna->Diagnostics();
    EXPECT_TRUE(m_anna->WaitForLine("Chat caption (Zoe)")) << m_anna->Diagnostics();

    // Bob goes on with the chat, both ways.
    ASSERT_TRUE(m_bob->Send("chat-keys Bob here & happy to help\\n"));
    ASSERT_TRUE(m_visitor.Do({"wait-transcript", "Bob here & happy to help"})) << m_visitor.Error();
    ASSERT_TRUE(m_visitor.Do({"type", "Thanks Bob"})) << m_visitor.Error();
    ASSERT_TRUE(m_visitor.Do({"press", "Enter"})) << m_visitor.Error();
    EXPECT_NE(WaitForTranscript(*m_bob, AsShown("Thanks Bob")).find(AsShown("Thanks Bob")),
              std::string::npos)
        << m_bob->Diagnostics();
    ASSERT_TRUE(m_bob->Sync());
    Shot("road-transferred.png");

    // Zoe closes the chat window: Bob's page shows the end; one saved chat holds everything.
    ASSERT_TRUE(m_visitor.Do({"close-chat"})) << m_visitor.Error();
    EXPECT_NE(WaitForTranscript(*m_bob, "The chat has ended").find("The chat has ended"),
              std::string::npos)
        << m_bob->Diagnostics();
    EXPECT_TRUE(m_bob->WaitForLine("Chat caption (Zoe)")) << m_bob->Diagnostics();
    ASSERT_TRUE(qmtest::WaitUntil([&] { return Value("SELECT COUNT(*) FROM ChatSessions") != "0"; },
                                  guitest::kWaitMs));
    ASSERT_TRUE(m_bob->Sync());
    Shot("road-ended.png");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM ChatSessions"), "1");
    const std::string saved = Value("SELECT Transcript FROM ChatSessions");
    for (const char* part : {"Anna has joined the conversation", "Welcome", "Northwind",
                             "Hi Anna, is", "Bob here", "Thanks Bob"}) {
        EXPECT_NE(saved.find(part), std::string::npos) << part << "\n" << saved;
    }
    ExitBoth();
}

TEST_F(ChatRoad, AnAgentsChatBetweenTheConsolesAndASupervisorWhomTheVisitorNeverHears) {
    StartBothConsoles();
    if (HasFatalFailure()) {
        return;
    }
    // Anna chats with Bob from her agents tab; Bob's console rings and opens the chat beside.
    ASSERT_TRUE(WaitForPaneRow(*m_anna, "agents", "bob@DEMO")) << m_anna->Diagnostics();
    ASSERT_TRUE(m_anna->Send("pane-task agents " + std::to_string(kChatWithAgent)));
    ASSERT_TRUE(m_anna->WaitForLine("Chat tab Bob")) << m_anna->Diagnostics();
    ASSERT_TRUE(m_bob->WaitForLine("Chat tab Anna")) << m_bob->Diagnostics() << m_server->Log();
    ASSERT_TRUE(m_bob->Send("chat-tab Anna"));
    ASSERT_TRUE(m_anna->Send("chat-keys Hello Bob, got a minute?\\n"));
    EXPECT_NE(WaitForTranscript(*m_bob, "Hello Bob, got a minute?").find("Hello Bob"),
              std::string::npos)
        << m_bob->Diagnostics();
    ASSERT_TRUE(m_bob->Send("chat-keys Sure, Anna\\n"));
    EXPECT_NE(WaitForTranscript(*m_anna, "Sure, Anna").find("Sure, Anna"), std::string::npos)
        << m_anna->Diagnostics();

    // Zoe chats with Anna; Bob monitors the call from his visitor list.
    const std::string sid = VisitorArrives();
    ASSERT_FALSE(sid.empty());
    AnnaAcceptsZoe(sid);
    if (HasFatalFailure()) {
        return;
    }
    const std::string monitor = " " + std::to_string(kMonitorCall);
    ASSERT_TRUE(qmtest::WaitUntil(
        [&] {
            PaneHasRow(*m_bob, "visitors", sid);
            const std::string tasks = m_bob->LastLineStarting("Pane tasks visitors " + sid);
            return tasks.find(monitor) != std::string::npos;
        },
        guitest::kWaitMs))
        << m_bob->Diagnostics();
    ASSERT_TRUE(m_bob->Send("pane-task visitors " + std::to_string(kMonitorCall)));
    ASSERT_TRUE(m_bob->WaitForLine("Chat tab Zoe")) << m_bob->Diagnostics();
    const std::string supervising =
        "You have joined the call as a supervisor.  Messages will not be sent to the visitor.";
    EXPECT_NE(WaitForTranscript(*m_bob, supervising).find(supervising), std::string::npos)
        << m_bob->Diagnostics();

    // Bob's word reaches Anna only; Anna's line after it reaches Zoe without it.
    ASSERT_TRUE(m_bob->Send("chat-keys Offer her the kite discount\\n"));
    EXPECT_NE(WaitForTranscript(*m_anna, "Offer her the kite discount").find("kite discount"),
              std::string::npos)
        << m_anna->Diagnostics();
    ASSERT_TRUE(m_anna->Send("chat-keys Today all kites are ten percent off\\n"));
    std::string shown;
    ASSERT_TRUE(m_visitor.Do({"wait-transcript", "ten percent off"}, &shown)) << m_visitor.Error();
    EXPECT_EQ(shown.find("discount"), std::string::npos) << shown;
    ExitBoth();
}

TEST_F(ChatRoad, AVisitorsLinksOpenOnlyForWebAddressesAndHerPageGetsNoWindowExternal) {
    const std::string sid = AnnaAloneAndZoeArrives();
    ASSERT_FALSE(sid.empty());
    AnnaAcceptsZoe(sid);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(m_visitor.Do(
        {"type", "see file:///etc/passwd or javascript:alert(1) or http://shop.example/ok now"}))
        << m_visitor.Error();
    ASSERT_TRUE(m_visitor.Do({"press", "Enter"})) << m_visitor.Error();
    WaitForTranscript(*m_anna, AsShown("shop.example/ok now"));
    // A file address is a link that is not opened; script is not even a link; a web address
    // opens in the desktop's browser.
    struct Case {
        const char* address;
        const char* outcome;
    };
    const Case cases[] = {
        {"file:///etc/passwd", "Link refused file:///etc/passwd"},
        {"javascript:alert(1)", nullptr},
        {"http://shop.example/ok", "ShellOpen http://shop.example/ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_TRUE(m_anna->Send(std::string("chat-link ") + c.address));
        ASSERT_TRUE(m_anna->Sync());
        if (c.outcome == nullptr) {
            EXPECT_TRUE(m_anna->HasLine(std::string("No chat link ") + c.address));
            continue;
        }
        // A real click on the link where the transcript shows it.
        const std::string at =
            m_anna->LastLineStarting(std::string("Chat link ") + c.address + " at ");
        ASSERT_FALSE(at.empty()) << m_anna->Diagnostics();
        int x = 0;
        int y = 0;
        ASSERT_EQ(std::sscanf(at.c_str() + at.rfind(" at ") + 4, "%d %d", &x, &y), 2) << at;
        guitest::Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        EXPECT_TRUE(m_anna->WaitForLine(c.outcome)) << m_anna->Diagnostics();
    }
    EXPECT_FALSE(m_anna->HasLine("ShellOpen file:///etc/passwd"));
    EXPECT_FALSE(m_anna->HasLine("ShellOpen javascript:alert(1)"));

    // The "Current Page" browser shows the visitor's page, without the console's object.
    ASSERT_TRUE(m_anna->Send("chat-info 1"));
    const std::string shownPage = "Chat page " + m_base + "demo/index.html ";
    ASSERT_TRUE(qmtest::WaitUntil(
        [&] {
            m_anna->Send(
                "chat-page-script document.title + ' | ' + typeof (window.external && "
                "window.external.QMSaveUIDGID) + ' | ' + typeof (window.webkit && "
                "window.webkit.messageHandlers && window.webkit.messageHandlers.qmexternal)");
            m_anna->Sync();
            const std::string line = m_anna->LastLineStarting(shownPage);
            return !line.empty() && line.find("(no document)") == std::string::npos;
        },
        guitest::kWaitMs))
        << m_anna->Diagnostics();
    EXPECT_EQ(m_anna->LastLineStarting(shownPage),
              shownPage + "Northwind Kites - Home | undefined | undefined");
    ExitBoth();
}

TEST_F(ChatRoad, TheChatsVisitorDetailsShowHerTableAndFollowHerThroughTheSite) {
    const std::string sid = AnnaAloneAndZoeArrives();
    ASSERT_FALSE(sid.empty());
    AnnaAcceptsZoe(sid);
    if (HasFatalFailure()) {
        return;
    }
    // Until the page's "Visitor Details" shows every text; what it shows then.
    const auto detailsShow = [&](const std::vector<std::string>& texts) {
        std::string shown;
        qmtest::WaitUntil(
            [&] {
                m_anna->Send("chat-info-text");
                m_anna->Sync();
                shown = m_anna->LastLineStarting("Chat details ");
                return std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
                    return shown.find(text) != std::string::npos;
                });
            },
            guitest::kWaitMs);
        return shown;
    };
    // The first page, shown as the chat opens: her address and the page she came to.
    ASSERT_TRUE(m_anna->Send("chat-info 0"));
    const std::string first = detailsShow(
        {"Visitor Information", "IP Address 127.0.0.1", "Landing Page Title Northwind Kites - Home",
         "Current Page Title Northwind Kites - Home", "Pages Visited 1"});
    EXPECT_NE(first.find("Current Page Title Northwind Kites - Home"), std::string::npos)
        << first << "\n"
        << m_anna->Diagnostics();
    EXPECT_NE(first.find("Landing Page " + m_base + "demo/index.html"), std::string::npos) << first;
    ASSERT_TRUE(m_anna->Sync());
    Shot("road-chat-visitor-details.png");

    // She goes on to the kites: the page follows, her landing page stays.
    ASSERT_TRUE(m_visitor.Do({"follow", "Our kites"})) << m_visitor.Error();
    const std::string then =
        detailsShow({"Current Page Title Northwind Kites - Our kites", "Pages Visited 2"});
    EXPECT_NE(then.find("Current Page Title Northwind Kites - Our kites"), std::string::npos)
        << then << "\n"
        << m_anna->Diagnostics();
    EXPECT_NE(then.find("Landing Page Title Northwind Kites - Home"), std::string::npos) << then;
    EXPECT_NE(then.find("Current Page " + m_base + "demo/kites.html"), std::string::npos) << then;

    // Her "Site Path": the kites above the home page she came from.
    ASSERT_TRUE(m_anna->Send("chat-info 2"));
    const std::string path = "Chat site path " + m_base +
                             "demo/kites.html | Northwind Kites - Our kites / " + m_base +
                             "demo/index.html | Northwind Kites - Home";
    EXPECT_TRUE(qmtest::WaitUntil(
        [&] {
            m_anna->Send("chat-site-path");
            m_anna->Sync();
            return m_anna->LastLineStarting("Chat site path ") == path;
        },
        guitest::kWaitMs))
        << m_anna->LastLineStarting("Chat site path ") << "\n"
        << m_anna->Diagnostics();
    ExitBoth();
}

TEST_F(ChatRoad, AVisitorWhoLeavesWhileHerRequestIsListedLeavesNothingToAccept) {
    const std::string sid = AnnaAloneAndZoeArrives();
    ASSERT_FALSE(sid.empty());
    ASSERT_TRUE(m_visitor.Do({"open-chat"})) << m_visitor.Error();
    ASSERT_TRUE(WaitForPaneRow(*m_anna, "calls", sid)) << m_anna->Diagnostics();

    // She closes the chat window and then her browser: her request goes at once, her row
    // once the server no longer hears from her.
    ASSERT_TRUE(m_visitor.Do({"close-chat"})) << m_visitor.Error();
    ASSERT_TRUE(m_visitor.Do({"leave"})) << m_visitor.Error();
    ASSERT_TRUE(WaitForPaneRow(*m_anna, "calls", sid, false)) << m_anna->Diagnostics();
    // Accept on the Incoming Calls tab, and a double click on her row while it is still there.
    ASSERT_TRUE(m_anna->Send("pane-task calls " + std::to_string(kAcceptRequest)));
    ASSERT_TRUE(m_anna->Send("accept-row " + sid));
    ASSERT_TRUE(m_anna->Sync());
    // The server forgets a silent visitor after a minute.
    ASSERT_TRUE(WaitForPaneRow(*m_anna, "visitors", sid, false, 150000))
        << m_anna->Diagnostics() << m_server->Log();
    ASSERT_TRUE(m_anna->Send("accept-row " + sid));
    ASSERT_TRUE(m_anna->Send("pane-task calls " + std::to_string(kAcceptRequest)));
    ASSERT_TRUE(m_anna->Sync());
    EXPECT_TRUE(m_anna->HasLine("No visitor row " + sid));
    EXPECT_FALSE(m_anna->HasLine("Chat tab Zoe")) << m_anna->Diagnostics();
    ExitBoth();
}

}  // namespace
