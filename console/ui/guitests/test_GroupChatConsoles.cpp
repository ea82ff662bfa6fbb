// The agents' group chat in two Quillmere programs on the real server: Anna's line shows in
// Bob's console with its formatting, and goes on the wire as one relayed frame of RTF, which a
// third, scripted agent of the site records; alone, Anna is told that nobody else is online; and
// a visitor's line during Anna's chat reaches her chat page through the group chat pane, the
// agent connection's message window; a new group address written by the options dialog shows in
// the pane at once. A screenshot shows both consoles side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/Encoding.h"
#include "common/QMSecureConn.h"
#include "common/StringUtil.h"
#include "console/chat/Rtf.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "console/ui/guitests/PageServer.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using guitest::ConsoleProcess;

namespace {

constexpr const char* kPassword = "pw 1";

class GroupChatConsoles : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::AgentServer agents;
        agents.Start(kPassword, {{"bob", u"Bob"}, {"carl", u"Carl"}});
        if (HasFatalFailure()) {
            return;
        }
        m_server = std::move(agents.server);
        m_port = agents.port;
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(agents.caFile));
        m_annaHome = m_folder.Path() + "/anna";
        m_bobHome = m_folder.Path() + "/bob";
        agents.SignInAtStart(m_annaHome, kPassword, "anna");
        agents.SignInAtStart(m_bobHome, kPassword, "bob");
    }

    // Waits until the console counts that many other agents online, as its Send does.
    static bool WaitForOthers(ConsoleProcess& console, int count) {
        const std::string wanted = "Group others " + std::to_string(count);
        return qmtest::WaitUntil(
            [&] {
                return console.Send("group-others") && console.Sync() &&
                       console.LastLineStarting("Group others ") == wanted;
            },
            guitest::kWaitMs);
    }

    static bool StartSignedIn(ConsoleProcess& console) {
        return console.Start() && console.WaitForLine("StatusButton 200");
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<servertest::ServerProcess> m_server;
    int m_port = 0;
    std::string m_annaHome;
    std::string m_bobHome;
};

TEST_F(GroupChatConsoles, ALineOfOneConsoleShowsInTheOtherWithItsFormatting) {
    ConsoleProcess anna(m_annaHome, "anna");
    ASSERT_TRUE(StartSignedIn(anna)) << anna.Diagnostics() << m_server->Log();
    ASSERT_TRUE(m_server->WaitUntilAvailable("DEMO", 1)) << m_server->Log();
    ASSERT_TRUE(anna.Send("group-select"));
    ASSERT_TRUE(anna.WaitForLine("Group selected")) << anna.Diagnostics();

    // Alone on the site: the box, and the line stays in the input.
    ASSERT_TRUE(WaitForOthers(anna, 0)) << anna.Diagnostics();
    ASSERT_TRUE(anna.Send("group-keys Anyone?\\n"));
    ASSERT_TRUE(anna.WaitForLine("MessageBox There are no other agents online [information]"))
        << anna.Diagnostics();
    ASSERT_TRUE(anna.Sync());
    EXPECT_TRUE(anna.LineStarting("Group line ").empty()) << anna.Diagnostics();

    // Carl, a scripted console, records what the site's agents receive.
    agenttest::ScriptedAgent carl;
    ASSERT_TRUE(carl.Connect(m_port));
    ASSERT_TRUE(carl.SignInAndRegister("carl@DEMO", kPassword)) << m_server->Log();
    ConsoleProcess bob(m_bobHome, "bob");
    ASSERT_TRUE(StartSignedIn(bob)) << bob.Diagnostics() << m_server->Log();
    ASSERT_TRUE(WaitForOthers(anna, 2)) << anna.Diagnostics();
    ASSERT_TRUE(bob.Send("group-select"));
    ASSERT_TRUE(bob.WaitForLine("Group selected")) << bob.Diagnostics();
    // Side by side, each with its open-chats view as wide as the window.
    for (ConsoleProcess* console : {&anna, &bob}) {
        ASSERT_TRUE(console->Send(console == &anna ? "move 0 0 640 790" : "move 640 0 640 790"));
        ASSERT_TRUE(console->Send("hide-pane quicktext"));
        ASSERT_TRUE(console->Send("hide-pane agents"));
        ASSERT_TRUE(console->WaitForLine("Pane hidden agents")) << console->Diagnostics();
    }

    // The input still holds the refused line: it goes now, in bold.
    ASSERT_TRUE(anna.Send("group-keys  Bob, are you there?"));
    ASSERT_TRUE(anna.Send("group-click 133"));
    ASSERT_TRUE(anna.Send("group-keys  Yes\\n"));
    ASSERT_TRUE(bob.WaitForLineStarting("Group line Anna: ")) << bob.Diagnostics();
    EXPECT_EQ(bob.LineStarting("Group line Anna: "),
              "Group line Anna: Anyone? Bob, are you there? Yes");
    EXPECT_TRUE(anna.WaitForLine("Group line Anna: Anyone? Bob, are you there? Yes"))
        << anna.Diagnostics();

    // Bob's transcript: the bold word is bold there too.
    const std::string saved = m_folder.Path() + "/bob-transcript.rtf";
    ASSERT_TRUE(bob.Send("group-transcript " + saved));
    ASSERT_TRUE(bob.WaitForLine("Group transcript written")) << bob.Diagnostics();
    const chat::RichDocument transcript = chat::ReadRtf(guitest::ReadFile(saved));
    bool boldYes = false;
    bool plainQuestion = false;
    for (const chat::RichParagraph& paragraph : transcript.paragraphs) {
        for (const chat::RichRun& run : paragraph.runs) {
            if (run.text.find("Yes") != std::string::npos) {
                boldYes = run.format.bold;
            }
            if (run.text.find("are you there?") != std::string::npos) {
                plainQuestion = !run.format.bold;
            }
        }
    }
    EXPECT_TRUE(boldYes) << guitest::ReadFile(saved);
    EXPECT_TRUE(plainQuestion) << guitest::ReadFile(saved);

    // On the wire: one frame relayed from Anna, "MSG <sender> DN <length>", whose payload is the
    // header block and then the RTF as base64 of UTF-16LE.
    agenttest::Received frame;
    ASSERT_TRUE(carl.WaitForMessage("text/rtf64", frame)) << carl.Bytes();
    const std::vector<std::string> tokens = frame.Tokens();
    ASSERT_EQ(tokens.size(), 4u) << frame.line;
    EXPECT_EQ(tokens[0], "MSG");
    EXPECT_EQ(qm::ToUpper(tokens[1]), "ANNA@DEMO");
    EXPECT_EQ(tokens[2], "DN");
    EXPECT_EQ(tokens[3], std::to_string(frame.payload.size()));
    const std::string header = "Content-Type: text/rtf64\r\n\r\n";
    ASSERT_EQ(frame.payload.compare(0, header.size(), header), 0) << frame.payload;
    const std::string body = frame.payload.substr(header.size());
    EXPECT_EQ(body.find_first_of("\r\n "), std::string::npos);
    const std::string rtf = qm::ToUtf8(qm::Base64DecodeWide(body));
    EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u) << rtf;
    EXPECT_EQ(chat::RtfToPlainText(rtf), "Anyone? Bob, are you there? Yes");

    ASSERT_TRUE(anna.Sync());
    ASSERT_TRUE(bob.Sync());
    const std::string shot = guitest::OutputFolder() + "/group-chat-two-consoles.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;

    ASSERT_TRUE(bob.Send("command 57665"));
    EXPECT_EQ(bob.WaitForExit(), 0) << bob.Diagnostics();
    ASSERT_TRUE(anna.Send("command 57665"));
    EXPECT_EQ(anna.WaitForExit(), 0) << anna.Diagnostics();
}

// A colleague's hostile group lines: a million "{", 1 MB of text (each as large as the server's
// bound of a connection's waiting output lets through), and the 80 bytes that ask for a font of
// 20,000 points. The console shows each bounded (its text cut with the mark, the font held to
// the format bar's largest), and its window goes on answering.
TEST_F(GroupChatConsoles, AColleaguesHostileLinesShowBoundedAndTheWindowGoesOnAnswering) {
    ConsoleProcess anna(m_annaHome, "anna");
    ASSERT_TRUE(StartSignedIn(anna)) << anna.Diagnostics() << m_server->Log();
    ASSERT_TRUE(anna.Send("move 0 0 900 700"));
    ASSERT_TRUE(anna.Send("group-select"));
    ASSERT_TRUE(anna.WaitForLine("Group selected")) << anna.Diagnostics();
    agenttest::ScriptedAgent carl;
    ASSERT_TRUE(carl.Connect(m_port));
    ASSERT_TRUE(carl.SignInAndRegister("carl@DEMO", kPassword)) << m_server->Log();
    ASSERT_TRUE(WaitForOthers(anna, 1)) << anna.Diagnostics();

    const auto send = [&carl](const std::string& rtf) {
        return carl.SendFrame(
            "ALL", "Content-Type: text/rtf64\r\n\r\n" + qm::Base64EncodeWide(qm::FromUtf8(rtf)));
    };
    const std::string cut = chat::kCutMark;
    std::string text;
    while (text.size() < 1'000'000) {
        text += "Look at this. ";
    }
    // One at a time, so that the server's queue for Anna never holds two.
    ASSERT_TRUE(send("{\\rtf1 " + std::string(1'000'000, '{') + "deep}"));
    ASSERT_TRUE(anna.WaitForLineStarting("Group line Carl: ")) << m_server->Log();
    ASSERT_TRUE(send("{\\rtf1\\ansi " + text + "}"));
    ASSERT_TRUE(anna.WaitForLineStarting("Group line Carl: Look")) << m_server->Log();
    ASSERT_TRUE(send("{\\rtf1\\ansi {\\fs400000 HUGE}}"));
    ASSERT_TRUE(anna.WaitForLine("Group line Carl: HUGE")) << m_server->Log();
    // The window answers, and has shown each line as far as the bounds let it.
    ASSERT_TRUE(anna.Sync()) << anna.Diagnostics();
    EXPECT_EQ(anna.CountLines("Group line Carl: " + cut), 1u);
    const std::string shown = anna.LineStarting("Group line Carl: Look");
    EXPECT_EQ(shown, "Group line Carl: " + text.substr(0, 4096) + cut)
        << shown.substr(0, 200) << " (" << shown.size() << " bytes)";

    const std::string saved = m_folder.Path() + "/anna-group.rtf";
    ASSERT_TRUE(anna.Send("group-transcript " + saved));
    ASSERT_TRUE(anna.WaitForLine("Group transcript written")) << anna.Diagnostics();
    const chat::RichDocument transcript = chat::ReadRtf(guitest::ReadFile(saved));
    int hugeTwips = 0;
    size_t characters = 0;
    for (const chat::RichParagraph& paragraph : transcript.paragraphs) {
        for (const chat::RichRun& run : paragraph.runs) {
            characters += qm::Utf8ToUtf32(run.text).size();
            if (run.text == "HUGE") {
                hugeTwips = run.format.sizeTwips;
            }
        }
    }
    EXPECT_EQ(hugeTwips, 24 * 20);
    EXPECT_LT(characters, 3 * 4096u);

    ASSERT_TRUE(anna.Sync()) << anna.Diagnostics();
    const std::string shot = guitest::OutputFolder() + "/group-chat-hostile-lines.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;

    ASSERT_TRUE(anna.Send("command 57665"));
    EXPECT_EQ(anna.WaitForExit(), 0) << anna.Diagnostics();
}

TEST_F(GroupChatConsoles, ANewAddressFromTheOptionsDialogShowsInThePaneAtOnce) {
    guitest::PageServer pages(std::map<std::string, std::string>{
        {"/group.html", "<html><body><h1>The group page</h1></body></html>"},
        {"/new-group.html", "<html><body><h1>The new group page</h1></body></html>"}});
    {
        const std::string config = m_annaHome + "/.config/Quillmere";
        CSettings(config + "/registry.ini", config + "/secret.key")
            .SetText("AgentGrpURL", pages.Address("/group.html"));
    }
    ConsoleProcess anna(m_annaHome, "anna");
    ASSERT_TRUE(StartSignedIn(anna)) << anna.Diagnostics() << m_server->Log();
    ASSERT_TRUE(anna.Send("group-select"));
    ASSERT_TRUE(anna.WaitForLine("Group selected")) << anna.Diagnostics();
    // The pane's first showing fetched the configured page.
    ASSERT_TRUE(qmtest::WaitUntil([&] { return !pages.UserAgents("/group.html").empty(); },
                                  guitest::kWaitMs))
        << anna.Diagnostics();

    // Tools, Settings: the address written into its row, then OK.
    ASSERT_TRUE(anna.Send("settings-set 163 " + pages.Address("/new-group.html")));
    ASSERT_TRUE(anna.Send("command 32780"));
    ASSERT_TRUE(anna.WaitForLine("Settings dialog OK")) << anna.Diagnostics();
    EXPECT_TRUE(qmtest::WaitUntil([&] { return !pages.UserAgents("/new-group.html").empty(); },
                                  guitest::kWaitMs))
        << anna.Diagnostics();
    ASSERT_TRUE(anna.Sync());
    const std::string shot = guitest::OutputFolder() + "/group-page-from-settings.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;

    ASSERT_TRUE(anna.Send("command 57665"));
    EXPECT_EQ(anna.WaitForExit(), 0) << anna.Diagnostics();
}

TEST_F(GroupChatConsoles, AVisitorsLineReachesTheChatPageThroughTheGroupChatPane) {
    ConsoleProcess anna(m_annaHome, "anna");
    guitest::StartWithARequestingVisitor(anna, *m_server);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(anna.Send("accept-row K1"));
    ASSERT_TRUE(anna.WaitForLine("Chat tab Zoe")) << anna.Diagnostics() << m_server->Log();

    ASSERT_EQ(m_server->Ask("VMSG 5 K1 gid=demo&qmsuid=U1&qmsid=K1 " +
                            qm::Base64EncodeWide(u"Is anyone there?")),
              "OK\r\n");
    ASSERT_TRUE(anna.WaitForLineStarting("Group forwards chat text of ")) << anna.Diagnostics();
    ASSERT_TRUE(anna.WaitForLineStarting("Chat status Last message received at "))
        << anna.Diagnostics();
    const std::string saved = m_folder.Path() + "/anna-chat.rtf";
    ASSERT_TRUE(anna.Send("chat-transcript " + saved));
    ASSERT_TRUE(anna.WaitForLine("Chat transcript written")) << anna.Diagnostics();
    // The transcript puts two blanks between a message's words.
    const std::string text = chat::RtfToPlainText(guitest::ReadFile(saved));
    EXPECT_NE(text.find("Zoe:\n  Is  anyone  there?"), std::string::npos) << text;
    // The pane handed it on and kept nothing of it.
    EXPECT_TRUE(anna.LineStarting("Group line ").empty()) << anna.Diagnostics();

    ASSERT_TRUE(anna.Send("command 57665"));
    EXPECT_EQ(anna.WaitForExit(), 0) << anna.Diagnostics();
}

}  // namespace
