// External tools: the stored command line is split into arguments before a visitor's values go
// in, and the program starts without a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "console/core/ExternalTool.h"
#include "console/core/tests/HeadlessConsole.h"
#include "tests/support/TempFolder.h"

#include "tests/support/Wait.h"

using consoletest::HeadlessConsole;

namespace {

TEST(SplitCommandLine, SplitsLikeAShellWithoutExpanding) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"tool a  b\tc", {"tool", "a", "b", "c"}},
        {"'/opt/my tool' \"two words\" x", {"/opt/my tool", "two words", "x"}},
        {"a 'it''s' \"q\\\"d\" back\\ slash", {"a", "its", "q\"d", "back slash"}},
        {"echo $(id) `id` $HOME ;", {"echo", "$(id)", "`id`", "$HOME", ";"}},
        {"'' \"\"", {"", ""}},
        {"open 'unclosed rest", {"open", "unclosed rest"}},
        {"   ", {}},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(console::SplitCommandLine(line), expected);
    }
}

class ExternalTools : public ::testing::Test {
protected:
    void SetUp() override { m_console = std::make_unique<HeadlessConsole>(m_ui, m_folder.Path()); }
    console::CHeadlessUiThread m_ui;
    qmtest::TempFolder m_folder;
    std::unique_ptr<HeadlessConsole> m_console;
};

TEST_F(ExternalTools, AVisitorsValueIsOneArgumentAndNoShellRuns) {
    HeadlessConsole& c = *m_console;
    const std::string out = m_folder.Path() + "/argv.txt";
    const std::string marker = m_folder.Path() + "/PWNED";
    const std::string referrer = "http://x/?a=1; touch " + marker + " $(touch " + marker +
                                 ") `touch " + marker + "` \"q' 'q\"";
    // The tool writes each argument it got on a line of its own.
    c.Run([&] {
        c.app.SetProcessSpawner(nullptr);
        c.app.SetExternalTools({{7,
                                 "python3 -c 'import sys; open(sys.argv[1], "
                                 "\"w\").write(\"\\n\".join(sys.argv[2:]))' " +
                                     out + " --ref=%VISITOR_REFERRER% %VISITOR_IP%"}});
        c.frame.visitorsPane.selectedReferrer = referrer;
        c.frame.visitorsPane.selectedIPAddress = "10.0.0.7";
        c.app.OnExternalTool(33007);
    });
    // Written once the tool is done: the file is complete when it has both lines.
    std::string text;
    qmtest::WaitUntil([&] {
        std::ifstream in(out);
        std::stringstream content;
        content << in.rdbuf();
        text = content.str();
        return text.find("\n10.0.0.7") != std::string::npos;
    });
    EXPECT_EQ(text, "--ref=" + referrer + "\n10.0.0.7");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(c.desktop.Calls().empty());
}

TEST_F(ExternalTools, AsksOnceForMissingValues) {
    HeadlessConsole& c = *m_console;
    c.Run([&] {
        c.app.SetExternalTools({{1, "whois %VISITOR_IP% %VISITOR_REFERRER%"}, {2, "calc"}});
        c.desktop.answer = console::MessageBoxResult::kNo;
        c.app.OnExternalTool(33001);
        c.app.OnExternalTool(33002);  // no variables: runs without a visitor
        c.desktop.answer = console::MessageBoxResult::kYes;
        c.app.OnExternalTool(33001);
        c.app.OnExternalTool(33003);  // no such tool
    });
    EXPECT_EQ(c.spawner.Calls(), (std::vector<std::string>{"Spawn(calc)", "Spawn(whois,,)"}));
    const std::string ask =
        "MessageBox(The visitor's IP address could not be retrieved.\nBe sure a visitor is "
        "selected.\n\nDo you want to run the application?,Quillmere,4,yesno)";
    // One question per command: after a Yes the missing referrer asks nothing.
    EXPECT_EQ(c.desktop.Calls(), (std::vector<std::string>{ask, ask}));
}

}  // namespace
