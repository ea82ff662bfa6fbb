// The Quillmere program against those who would speak in its place: a colleague's console
// (scripted, signed in to the real server) that sends the visitor's and the server's kinds of
// message, a party on the path between the console and the real server that speaks in a chat's
// session before it is secure, and a server on the path that answers the sign-in's first steps
// with its success in plain text. What the agent sees is read from the program's test log and
// its chat transcript.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "common/QMSecureConn.h"
#include "console/chat/Rtf.h"
#include "console/core/SocketTexts.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/PathProxy.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/ScriptedServer.h"
#include "tests/support/TempFolder.h"

namespace {

using agenttest::MakeMessage;
using agenttest::Received;
using agenttest::ScriptedAgent;
using guitest::ConsoleProcess;

constexpr const char* kPeersPassword = "pw 1";
// The agents pane's task that starts a one-to-one chat.
constexpr int kChatWithAgent = 119;
const std::string kVisitor = "~U1@DEMO";

// A line of RTF as a console sends it: base64 of its UTF-16LE text.
std::string RtfBody(const std::string& text) {
    return qm::Base64EncodeWide(qm::FromUtf8("{\\rtf1\\ansi " + text + "\\par}"));
}

class HostilePeers : public ::testing::Test {
protected:
    void SetUp() override {
        const nettest::Certificate& cert = nettest::LocalhostCertificate();
        ASSERT_TRUE(cert.ok);
        ASSERT_TRUE(CQMSecureConn::SetTrustedCertificate(cert.cert));
        m_agents.Start(kPeersPassword, {{"bob", u"Bob"}});
        m_home = m_folder.Path() + "/home";
    }

    // Anna's program, signing in at its start through the port (the server's unless told).
    std::unique_ptr<ConsoleProcess> StartAnna(int port = 0) {
        guitest::SignInSettings(m_home, port != 0 ? port : m_agents.port, m_agents.caFile, "anna",
                                kPeersPassword);
        auto anna = std::make_unique<ConsoleProcess>(m_home, "anna");
        anna->SetEnv("QM_CONSOLE_LOG", "DEBUG");
        EXPECT_TRUE(anna->Start()) << anna->Diagnostics();
        return anna;
    }
    std::unique_ptr<ConsoleProcess> SignedInAnna(int port = 0) {
        auto anna = StartAnna(port);
        EXPECT_TRUE(anna->WaitForLine("StatusButton 200"))
            << anna->Diagnostics() << m_agents.server->Log();
        return anna;
    }
    // Bob's scripted console, signed in and available.
    std::unique_ptr<ScriptedAgent> SignedInBob() {
        auto bob = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(bob->Connect(m_agents.port));
        EXPECT_TRUE(bob->SignInAndRegister("BOB@DEMO", kPeersPassword)) << m_agents.server->Log();
        return bob;
    }

    // Anna starts a chat with Bob from her agents pane: her chat page opens.
    static void AnnaChatsWithBob(ConsoleProcess& anna) {
        ASSERT_TRUE(qmtest::WaitUntil(
            [&] {
                anna.Send("pane-row agents bob@DEMO");
                anna.Sync();
                return !anna.LastLineStarting("Pane tasks agents bob@DEMO").empty();
            },
            guitest::kWaitMs))
            << anna.Diagnostics();
        ASSERT_TRUE(anna.Send("pane-task agents " + std::to_string(kChatWithAgent)));
        ASSERT_TRUE(anna.WaitForLine("Chat tab Bob")) << anna.Diagnostics();
    }

    // Bob's console answers Anna's ring on a session connection of its own, as a console does.
    std::unique_ptr<ScriptedAgent> BobAnswersTheRing(ScriptedAgent& bob) {
        Received ring;
        EXPECT_TRUE(
            bob.WaitFor([](const Received& item) { return item.line.rfind("RNG ", 0) == 0; }, ring))
            << m_agents.server->Log();
        // "RNG <key> <host:port> V1 <digest> <caller>"
        const std::vector<std::string> tokens = ring.Tokens();
        if (tokens.size() != 6) {
            ADD_FAILURE() << ring.line;
            return nullptr;
        }
        auto session = std::make_unique<ScriptedAgent>();
        const std::string& address = tokens[2];
        EXPECT_TRUE(session->Connect(std::atoi(address.substr(address.rfind(':') + 1).c_str())));
        EXPECT_TRUE(session->SendTokens(
            {"ANS", "1", "BOB@DEMO", tokens[4], tokens[1], "V1", qm::Base64EncodeWide(u"Bob")}));
        EXPECT_EQ(session->NextLine(), "ANS 1 OK\r\n");
        EXPECT_TRUE(session->Connection().StartTls(nullptr, false));
        return session;
    }

    // The active chat page's transcript as plain text.
    static std::string Transcript(ConsoleProcess& console) {
        const std::string file = console.LogPath() + ".rtf";
        std::filesystem::remove(file);
        console.Send("chat-transcript " + file);
        console.Sync();
        return chat::RtfToPlainText(guitest::ReadFile(file));
    }
    static bool WaitForTranscript(ConsoleProcess& console, const std::string& text) {
        return qmtest::WaitUntil(
            [&] { return Transcript(console).find(text) != std::string::npos; }, guitest::kWaitMs);
    }

    qmtest::TempFolder m_folder;
    guitest::AgentServer m_agents;
    std::string m_home;
};

TEST_F(HostilePeers, AColleagueCannotSpeakAsTheVisitorOrTheServer) {
    auto anna = SignedInAnna();
    auto bob = SignedInBob();
    ASSERT_FALSE(HasFailure());
    AnnaChatsWithBob(*anna);
    if (HasFatalFailure()) {
        return;
    }
    std::unique_ptr<ScriptedAgent> session = BobAnswersTheRing(*bob);
    ASSERT_NE(session, nullptr);

    // In the chat: a visitor's line, her typing, the end of her chat, the server's chat state.
    session->SendMessage("ALL", MakeMessage("text/x-qmmsgbase64", {{"UID", kVisitor}},
                                            qm::Base64EncodeWide(u"Forged visitor line")));
    session->SendMessage("ALL", MakeMessage("text/x-qmagenttyping", {{"UID", kVisitor}}));
    session->SendMessage("ALL", MakeMessage("application/x-qmbye", {{"UID", "BOB@DEMO"}}));
    session->SendMessage("ALL", MakeMessage("application/x-visitor_chat_state", {{"State", "0"}}));
    // To Anna's console: the server's boxes, its fatal notice and a visitor of its own making.
    bob->SendMessage("ANNA@DEMO",
                     MakeMessage("text/plain", {}, "Your account is locked: call +1 555 0100"));
    bob->SendMessage("ANNA@DEMO", MakeMessage("text/plain", {{"Fatal", "true"}}, "Signed out"));
    bob->SendMessage("ANNA@DEMO",
                     MakeMessage("application/x-qmvtci", {{"QS", "sid=FORGED1&qmvVID=Eve"}}));
    // Then what a colleague may say: a line of the chat, and the address query, whose answer
    // shows that Anna's console has read everything before it.
    session->SendMessage("ALL", MakeMessage("text/rtf64", {}, RtfBody("All fine here")));
    bob->SendMessage("ANNA@DEMO", MakeMessage("application/x-getips", {}));
    Received answer;
    ASSERT_TRUE(bob->WaitForMessage("application/x-getips_r", answer)) << anna->Diagnostics();
    ASSERT_TRUE(WaitForTranscript(*anna, "All fine here")) << anna->Diagnostics();
    ASSERT_TRUE(anna->Sync());

    const std::string transcript = Transcript(*anna);
    EXPECT_EQ(transcript.find("Forged visitor line"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("The chat has ended"), std::string::npos) << transcript;
    EXPECT_TRUE(anna->Running());
    EXPECT_EQ(anna->CountLinesStarting("MessageBox "), 0u) << anna->Diagnostics();
    EXPECT_EQ(anna->CountLinesStarting("Visitor row FORGED1"), 0u);
    EXPECT_EQ(anna->CountLinesStarting("Chat caption (Bob)"), 0u) << "the chat page was ended";
    EXPECT_EQ(anna->CountLinesStarting("Chat status Visitor is typing"), 0u);
    EXPECT_TRUE(anna->HasLine("Chat status Bob is typing")) << anna->Diagnostics();
    const std::string shot = guitest::OutputFolder() + "/hostile-colleague.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
}

TEST_F(HostilePeers, APartyOnThePathCannotSpeakInAChatBeforeItIsSecure) {
    nettest::PathProxy path(m_agents.port);
    ASSERT_NE(path.Port(), 0);
    // Ahead of the server's answer to the chat's first line: a participant, a visitor's line and
    // the visitor leaving, all in plain text.
    CProtocolMessage line;
    line.SetHeader("Content-Type", "text/x-qmmsgbase64");
    line.SetHeader("UID", kVisitor);
    line.SetBody(qm::Base64EncodeWide(u"Forged before TLS"));
    const std::string payload = line.Serialize();
    path.SpeakFirst("USR ", "JOI BOB@DEMO " + qm::Base64EncodeWide(u"Bob") + "\r\nMSG SERVER DN " +
                                std::to_string(payload.size()) + "\r\n" + payload + "BYE " +
                                kVisitor + "\r\n");
    // Anna signs in through the path, so her chats' sessions go through it too.
    auto anna = SignedInAnna(path.Port());
    auto bob = SignedInBob();
    ASSERT_FALSE(HasFailure());
    AnnaChatsWithBob(*anna);
    if (HasFatalFailure()) {
        return;
    }
    const std::string refused = console::SessionNotSecureText("localhost");
    ASSERT_TRUE(WaitForTranscript(*anna, refused)) << Transcript(*anna) << anna->Diagnostics();
    EXPECT_EQ(path.Spoken(), 1);
    const std::string transcript = Transcript(*anna);
    EXPECT_EQ(transcript.find("Forged before TLS"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("has joined"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("The chat has ended"), std::string::npos) << transcript;
    // The agent connection through the same path is not touched: Anna is still signed in.
    EXPECT_EQ(anna->LastLineStarting("StatusButton "), "StatusButton 200");
    EXPECT_EQ(anna->CountLinesStarting("MessageBox "), 0u) << anna->Diagnostics();
}

// A server on the path answers the challenge request with the sign-in's success in plain text:
// the console closes that connection at once, long before the sign-in's deadline, also while the
// agent has not yet clicked the box that tells of it, and asks for the sign-in again once she
// has, instead of waiting on that connection.
TEST_F(HostilePeers, ASignInSuccessInPlainTextClosesTheConnectionAtOnce) {
    consoletest::ScriptedServer server;
    auto anna = StartAnna(server.Port());
    ASSERT_TRUE(anna->Send("hold-boxes"));
    ASSERT_TRUE(anna->WaitForLine("Boxes held")) << anna->Diagnostics();
    ASSERT_TRUE(server.Accept()) << anna->Diagnostics();
    ASSERT_EQ(server.NextLine(), "VER 1 AGENT QM05 CVR1\r\n");
    ASSERT_TRUE(server.Send("VER 1 QM05\r\n"));
    ASSERT_EQ(server.NextLine().rfind("CVR 2 AGENT ", 0), 0u);
    ASSERT_TRUE(server.Send("CVR 2 AGENT 4.0.0.0\r\n"));
    ASSERT_EQ(server.NextLine(), "USR 3 RSH GET\r\n");
    ASSERT_TRUE(server.Send("USR 3 AUTHED " + qm::Base64EncodeWide(u"Anna") + "\r\n"));
    ASSERT_TRUE(server.WaitForClose(guitest::kWaitMs)) << anna->Diagnostics();
    // Closed by the refusal, not given up at the deadline.
    const std::string output = guitest::ReadFile(anna->OutputPath());
    EXPECT_EQ(output.find("did not complete the sign-in in time"), std::string::npos) << output;
    EXPECT_EQ(server.Bytes().find("EXT"), std::string::npos) << server.Bytes();
    EXPECT_TRUE(anna->WaitForLine("MessageBox " + console::SecureConnectionFailedText("localhost") +
                                  " [error]"))
        << anna->Diagnostics();
    EXPECT_FALSE(anna->HasLine("HtmlDialog shown"));
    ASSERT_TRUE(anna->Send("release-boxes"));
    EXPECT_TRUE(anna->WaitForLine("HtmlDialog shown")) << anna->Diagnostics();
}

}  // namespace
