// The name a visitor types into the pre-chat survey, through the real gateway and server to the
// console's logic signed in on that server: the chat request names the visitor as typed, whatever
// the name holds of the characters that URL encoding changes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/Encoding.h"
#include "console/core/tests/HeadlessConsole.h"
#include "tests/e2e/RestGatewaySystem.h"
#include "tests/support/LogCapture.h"

namespace {

class ConsoleVisitorName : public e2etest::RestGatewaySystem {
protected:
    std::string NewVisitor() {
        const httptest::HttpResult script = AskGateway("/quillmere/?t=vjs&gid=SITEA");
        std::smatch id;
        EXPECT_TRUE(std::regex_search(script.body, id, std::regex("m_qmSID = \"([0-9a-f]{32})\"")));
        return id[1].str();
    }

    qmtest::LogCapture m_log;
    console::CHeadlessUiThread m_ui;
};

TEST_P(ConsoleVisitorName, TheChatRequestShowsTheNameAsTyped) {
    qmtest::TempFolder folder;
    consoletest::HeadlessConsole console(m_ui, folder.Path());
    console.settings.SetSwitchboard("127.0.0.1");
    console.settings.SetPort(m_agentPort);
    console.settings.SetAgentID("alice");
    console.settings.SetSiteID(e2etest::kSite);
    console.settings.SetPwd(e2etest::kPassword);
    console.settings.SetSavePwd(1);
    console.settings.SetAutoLogin(1);
    console.Run([&] { console.app.SignInAtStartup(); });
    ASSERT_TRUE(console.WaitUntil([&] {
        return console.app.GetOwnStatus() == EOnlineStatus::kAvailable;
    })) << m_server->Log();
    ASSERT_TRUE(m_server->WaitUntilAvailable(e2etest::kSite, 1));

    // The name as typed, and as a browser posts the form (blanks as "+").
    const std::vector<std::pair<std::string, std::string>> names = {
        {"Ada Lovelace", "Ada+Lovelace"},
        {"Ada + Bob", "Ada+%2B+Bob"},
        {"100% sure", "100%25+sure"},
        {"Tom & Jerry=friends", "Tom+%26+Jerry%3Dfriends"},
        {"Zo\xc3\xab \xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "Zo%C3%AB+%D0%98%D0%B2%D0%B0%D0%BD"},
    };
    int window = 0;
    for (const auto& [typed, posted] : names) {
        SCOPED_TRACE(typed);
        const std::string sid = NewVisitor();
        const std::string suid = "u" + std::to_string(++window);
        ASSERT_EQ(
            Post("t=PSV&gid=SITEA&sid=" + sid + "&pb=true&qmvVID=" + posted + "&qmsve2=Prices")
                .status,
            200);
        AskGateway("/quillmere/?t=trp&gid=SITEA&qmsuid=" + suid + "&sid=" + sid);
        const std::string call =
            "OnNewChatRequest(~" + suid + "@SITEA," + sid + "," + typed + ",0,0)";
        EXPECT_TRUE(console.WaitUntil([&] {
            return consoletest::HeadlessConsole::HasCall(console.frame.visitorsPane, call);
        })) << call
            << " not in " << ::testing::PrintToString(console.frame.visitorsPane.Calls());
    }
}

QM_E2E_BACKENDS(ConsoleVisitorName);

}  // namespace
