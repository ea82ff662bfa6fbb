// The tools dialog's table and the file it saves: the records' bytes, a save that never leaves
// half a file, texts refused because they would read back otherwise, and the values a tool run
// accepts from a visitor.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "common/StringUtil.h"
#include "console/core/ExternalTool.h"
#include "console/core/ExternalToolsTable.h"
#include "console/core/tests/HeadlessConsole.h"
#include "tests/support/TempFolder.h"

namespace {

using console::CExternalToolsTable;
using console::tagEXTERNALTOOL;

// Checks the saved tools file from both sides, by its raw bytes and by loading it again, then the
// table that the dialog edits, the command-line helpers and the checks on a visitor's values. The
// save tests use FileBytes to compare files byte for byte, so a rewrite or a half-written file
// shows up. SaveExternalTools writes texts that will not read back, so FindUnstorable has to be
// asked before a save. The last test runs tools through a headless console and reads the outcome
// from the recorded spawner and desktop calls.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(ExternalToolsFile, SavedToolsReadBackAsWrittenInTheRecordFormat) {
    qmtest::TempFolder folder;
    const std::string path = folder.Path() + "/et.dat";
    std::map<uint32_t, tagEXTERNALTOOL> tools;
    // Tool 2 is put in first, yet tool 1 comes first in the file, since the map is ordered by id.
    // The title mixes a two-byte UTF-8 character with a four-byte one, which needs a surrogate
    // pair in UTF-16.
    tools[2] = {2, false, "Wh\xC3\xB6is \xF0\x9F\x98\x80", "/usr/bin/whois %VISITOR_IP%"};
    tools[1] = {1, true, "", "'/opt/my tool' \"a b\""};
    ASSERT_TRUE(console::SaveExternalTools(path, tools));

    const std::string bytes = FileBytes(path);
    // UTF-16LE, no byte-order mark, no declaration or root, one line-fed record per tool.
    const std::u16string expected =
        u"<TOOL><ID>1</ID><VMENU>1</VMENU><TITLE><![CDATA[]]></TITLE><CMDLINE><![CDATA['/opt/"
        u"my tool' \"a b\"]]></CMDLINE></TOOL>\n"
        u"<TOOL><ID>2</ID><VMENU>0</VMENU><TITLE><![CDATA[Wh\u00f6is \U0001F600]]></TITLE>"
        u"<CMDLINE><![CDATA[/usr/bin/whois %VISITOR_IP%]]></CMDLINE></TOOL>\n";
    EXPECT_EQ(bytes, console::ToolsFileBytes(expected));
    // With '<' as the first byte and zero as the second, the file starts with a little-endian
    // UTF-16 unit and not with a byte-order mark.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), '<');
    EXPECT_EQ(bytes[1], '\0');

    // The byte comparison above pins the writer; this pins the reader on the same file, so the two
    // cannot drift apart together unnoticed.
    const auto back = console::LoadExternalTools(path);
    ASSERT_EQ(back.size(), 2u);
    for (const auto& [id, tool] : tools) {
        SCOPED_TRACE(id);
        EXPECT_EQ(back.at(id).ID, id);
        EXPECT_EQ(back.at(id).VisitorMenu, tool.VisitorMenu);
        EXPECT_EQ(back.at(id).Title, tool.Title);  // every character survives
        EXPECT_EQ(back.at(id).CommandLine, tool.CommandLine);
    }

    // The last one removed: a file of zero bytes, which reads as no tools.
    ASSERT_TRUE(console::SaveExternalTools(path, {}));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_TRUE(console::LoadExternalTools(path).empty());
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Makes a save fail in three ways: a folder without write permission, a missing folder and a write
// that runs out of room. After the first and the last, the old bytes must still be there.
TEST(ExternalToolsFile, AFailedSaveKeepsTheOldFile) {
    qmtest::TempFolder folder;
    const std::string dir = folder.Path() + "/program";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/et.dat";
    ASSERT_TRUE(console::SaveExternalTools(path, {{1, {1, true, "Old", "old"}}}));
    const std::string before = FileBytes(path);
    // A folder where no file can be made (root may write anyway: then the save cannot fail).
    chmod(dir.c_str(), 0555);
    // The old file itself is still writable here, so overwriting it in place would succeed. The
    // save can only fail because it has to create something in the folder.
    const bool saved = console::SaveExternalTools(path, {{1, {1, true, "New", "new"}}});
    // The permissions come back before the checks, because the saves further down and the removal
    // of the temporary folder need a writable folder.
    chmod(dir.c_str(), 0755);
    if (geteuid() != 0) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(FileBytes(path), before);
    }
    // A path whose folder is missing fails and makes nothing.
    EXPECT_FALSE(console::SaveExternalTools(folder.Path() + "/none/et.dat", {}));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/none"));

    // A full disk, also for root: the file size limit makes the child's writes fail past 1 KiB.
    std::map<uint32_t, console::tagEXTERNALTOOL> many;
    // The record of a one-digit id is 128 UTF-16 units, or 256 bytes, so four of them fill the
    // 1024 bytes allowed below. Forty records take more than 10 KiB, so the limit is hit in the
    // middle of the file.
    for (uint32_t id = 1; id <= 40; ++id) {
        many[id] = {id, true, "Tool " + std::to_string(id),
                    "/usr/bin/tool --number=" + std::to_string(id)};
    }
    // Read again instead of reusing the earlier bytes: when the test runs as root, the save into
    // the locked folder may have gone through and changed the file.
    const std::string kept = FileBytes(path);
    // The limit is set in a child process because it holds for the whole process, and a lowered
    // hard limit cannot be raised again without privileges.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default action of SIGXFSZ would kill the child at the limit. With the signal
        // ignored, the write returns an error that the save has to notice and report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 0 means that the save reported its failure. _exit skips destructors and exit
        // handlers, so the child does not delete the temporary folder that the parent still uses.
        _exit(console::SaveExternalTools(path, many) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was reported as saved";
    EXPECT_EQ(FileBytes(path), kept);
    // A count of one means that the broken-off save also removed whatever it had begun to write
    // beside the old file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ExternalToolsFile, TextThatWouldReadBackOtherwiseIsRefused) {
    // A text and the piece reported for it, where nullopt means that the text can be stored.
    // Opening tags match without their closing bracket, so "<TOOLS>" is reported as "<TOOL". A NUL
    // is reported as a visible backslash and zero, and its row gives the length 3 because the
    // literal would otherwise end at the NUL.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/usr/bin/tool --x=1 <in >out", std::nullopt},
        {"a]]>b", std::nullopt},
        {"x </CMDLINE> y", "</CMDLINE>"},
        {"x<CMDLINE", "<CMDLINE"},
        {"t</TITLE>", "</TITLE>"},
        {"<TOOLS>", "<TOOL"},
        {"end</TOOL>", "</TOOL>"},
        {std::string("a\0b", 3), "\\0"},
    };
    for (const auto& [text, piece] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(console::UnstorableToolText(text), piece);
    }
    // Every listed piece really breaks the read: the tool would not come back as written.
    qmtest::TempFolder folder;
    for (const std::string bad :
         {"x<CMDLINE y", "t</TITLE>", "<TOOLS", "e</TOOL>", "c</CMDLINE>"}) {
        SCOPED_TRACE(bad);
        const std::string path = folder.Path() + "/et.dat";
        // The bad text goes into the title of one tool and the command line of the other, so a
        // piece counts as breaking when either field is damaged. The save itself reports success,
        // as it does not check the texts.
        ASSERT_TRUE(console::SaveExternalTools(
            path, {{1, {1, true, bad, "cmd"}}, {2, {2, true, "two", bad}}}));
        const auto back = console::LoadExternalTools(path);
        // The counts are tested before at(), which would throw if the damaged file had lost a
        // tool.
        const bool same = back.size() == 2 && back.count(1) == 1 && back.at(1).Title == bad &&
                          back.at(1).CommandLine == "cmd" && back.count(2) == 1 &&
                          back.at(2).CommandLine == bad;
        EXPECT_FALSE(same);
    }

    // A CDATA end reads back whole, so it is kept.
    const std::string path = folder.Path() + "/et.dat";
    // This sequence would normally close the CDATA section early. One text has it in the middle
    // and the other at its very end, right before the real section end.
    ASSERT_TRUE(console::SaveExternalTools(path, {{1, {1, true, "a]]>b", "c]]>"}}}));
    EXPECT_EQ(console::LoadExternalTools(path).at(1).Title, "a]]>b");
    EXPECT_EQ(console::LoadExternalTools(path).at(1).CommandLine, "c]]>");

    // Tool 3 is fine and comes first, so the search has to go past it to tool 5. The result is the
    // id, by which the dialog's row can be found, and the finished message with the title and the
    // offending piece.
    CExternalToolsTable table(
        {{3, {3, true, "Fine", "fine"}}, {5, {5, true, "Bad", "x</CMDLINE>"}}});
    const auto refused = table.FindUnstorable();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->first, 5u);
    EXPECT_EQ(refused->second,
              "The tool \"Bad\" cannot be saved: its title and command line may not contain "
              "\"</CMDLINE>\".");
    table.SetCommandLine(5, "x");
    EXPECT_FALSE(table.FindUnstorable());
}

TEST(ExternalToolsTable, AddTakesTheLowestFreeIdBelowTheRoutedLimit) {
    CExternalToolsTable table(
        {{1, {1, false, "a", "a"}}, {2, {2, false, "b", "b"}}, {4, {4, false, "d", "d"}}});
    // Ids 1, 2 and 4 are taken, so the gap at 3 is filled first and the next new tool gets 5.
    EXPECT_EQ(table.Add(), 3u);
    const tagEXTERNALTOOL* added = table.Find(3);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->VisitorMenu);
    EXPECT_EQ(added->Title, "New Menu Item");
    EXPECT_EQ(added->CommandLine, "");
    EXPECT_EQ(table.Add(), 5u);

    table.SetTitle(4, "renamed");
    table.SetVisitorMenu(4, true);
    table.SetCommandLine(99, "not there");  // no such tool: nothing is added
    table.Remove(1);
    // Three tools at the start, two added and one removed leave four; the edit of tool 99 has not
    // created a fifth.
    EXPECT_EQ(table.Tools().size(), 4u);
    EXPECT_EQ(table.Find(4)->Title, "renamed");
    EXPECT_TRUE(table.Find(4)->VisitorMenu);
    EXPECT_EQ(table.Find(99), nullptr);
    // A removed tool's id is free again and, being the lowest, is given out next.
    EXPECT_EQ(table.Add(), 1u);

    // Every id from 1 to 499 taken: no more tools (33000 + id must stay routed).
    CExternalToolsTable full({});
    // Ids are handed out in order from 1, and the ASSERT stops at the first one out of step, so
    // the table is known to be full when the last Add is tried.
    for (uint32_t i = 1; i < console::kToolIdLimit; ++i) {
        ASSERT_EQ(full.Add(), i);
    }
    EXPECT_FALSE(full.Add());
}

// The command line is trimmed and the variable follows after one space. A line with nothing but
// blanks comes back exactly as it was, spaces included, so a variable never stands where the
// program's name belongs.
TEST(ExternalToolsTable, InsertingAVariableTrimsAndLeavesAnEmptyLineAlone) {
    EXPECT_EQ(console::AppendToolVariable("  whois \t", "%VISITOR_REFERRER%"),
              "whois %VISITOR_REFERRER%");
    EXPECT_EQ(console::AppendToolVariable("a b", "%VISITOR_IP%"), "a b %VISITOR_IP%");
    EXPECT_EQ(console::AppendToolVariable("", "%VISITOR_IP%"), "");
    EXPECT_EQ(console::AppendToolVariable("   ", "%VISITOR_HOSTNAME%"), "   ");
}

// Quoting is tested against the splitter that reads the line later: whatever the path holds,
// splitting must give it back as the first argument. The empty path matters too, since unquoted it
// would vanish and the variable would move into the program's place.
TEST(ExternalToolsTable, AChosenProgramStaysOneWord) {
    for (const std::string path : {"/usr/bin/whois", "/opt/my tools/it's \"q\"\\x", ""}) {
        SCOPED_TRACE(path);
        const std::string line = console::QuoteCommandWord(path) + " %VISITOR_IP%";
        EXPECT_EQ(console::SplitCommandLine(line),
                  (std::vector<std::string>{path, "%VISITOR_IP%"}));
    }
    // A path without special characters is left unquoted, so the user sees it in the dialog as it
    // was chosen.
    EXPECT_EQ(console::QuoteCommandWord("/usr/bin/whois"), "/usr/bin/whois");
}

// The whole value has to match, so a valid address with something after it fails, and so does the
// incomplete "1.2.3". A host name may have up to 253 characters. A referrer needs http or https in
// either case, a host and no control characters; quotes, spaces and dollar signs may stay, since
// the value is passed as one argument.
TEST(ExternalToolValues, OnlyValuesThatAreWhatTheirNameSaysAreUsed) {
    for (const auto& [value, ok] :
         std::vector<std::pair<std::string, bool>>{{"10.0.0.7", true},
                                                   {"2001:db8::1", true},
                                                   {"::1", true},
                                                   {"", false},
                                                   {"10.0.0.7; id", false},
                                                   {"host.example", false},
                                                   {"1.2.3", false}}) {
        EXPECT_EQ(console::IsToolAddressValue(value), ok) << value;
    }
    for (const auto& [value, ok] :
         std::vector<std::pair<std::string, bool>>{{"dsl-1.example.net", true},
                                                   {"LOCALHOST", true},
                                                   {"", false},
                                                   {"a b", false},
                                                   {"x$(id)", false},
                                                   {"-", true},
                                                   {std::string(254, 'a'), false},
                                                   {std::string(253, 'a'), true}}) {
        EXPECT_EQ(console::IsToolHostNameValue(value), ok) << value;
    }
    for (const auto& [value, ok] :
         std::vector<std::pair<std::string, bool>>{{"http://example.com/", true},
                                                   {"HTTPS://example.com", true},
                                                   {"https://x/?q='a b'; $(id) \"c\"", true},
                                                   {"ftp://example.com/", false},
                                                   {"file:///etc/passwd", false},
                                                   {"http:///path", false},
                                                   {"example.com/page", false},
                                                   {"-o/tmp/x", false},
                                                   {"http://x/\nnext", false},
                                                   {"http://x/\x7F", false},
                                                   {"", false}}) {
        EXPECT_EQ(console::IsToolReferrerValue(value), ok) << value;
    }
}

class ExternalToolRun : public ::testing::Test {
protected:
    void SetUp() override {
        m_console = std::make_unique<consoletest::HeadlessConsole>(m_ui, m_folder.Path());
    }
    // The console is given the UI thread and the folder, so both are declared before it and
    // outlive it: members are destroyed in reverse order.
    console::CHeadlessUiThread m_ui;
    qmtest::TempFolder m_folder;
    std::unique_ptr<consoletest::HeadlessConsole> m_console;
};

TEST_F(ExternalToolRun, AValueThatIsNotWhatItsNameSaysAsksTheQuestion) {
    consoletest::HeadlessConsole& c = *m_console;
    c.Run([&] {
        c.app.SetExternalTools({{1, "open %VISITOR_REFERRER%"}, {2, "ping %VISITOR_IP%"}});
        // Both values are present but fail their checks: this one starts like an option instead of
        // http, and the address below has text after it. They are treated like values that are
        // missing.
        c.frame.visitorsPane.selectedReferrer = "--output=/tmp/x";
        c.frame.visitorsPane.selectedIPAddress = "10.0.0.1 -f";
        c.desktop.answer = console::MessageBoxResult::kNo;
        // Command ids are 33000 plus the tool's id, so 33001 runs tool 1 and 33002 tool 2.
        c.app.OnExternalTool(33001);
        c.app.OnExternalTool(33002);
        c.desktop.answer = console::MessageBoxResult::kYes;
        c.app.OnExternalTool(33001);  // run anyway: the bad value is left out, not passed
    });
    // The one spawn comes from the Yes. Its trailing comma is an empty second argument: the
    // variable's place is kept although its value was dropped.
    EXPECT_EQ(c.spawner.Calls(), (std::vector<std::string>{"Spawn(open,)"}));
    EXPECT_EQ(c.desktop.Calls(),
              (std::vector<std::string>{
                  "MessageBox(The visitor's referrer could not be retrieved.\n\nDo you want to "
                  "run the application?,Quillmere,4,yesno)",
                  "MessageBox(The visitor's IP address could not be retrieved.\nBe sure a "
                  "visitor is selected.\n\nDo you want to run the application?,Quillmere,4,"
                  "yesno)",
                  "MessageBox(The visitor's referrer could not be retrieved.\n\nDo you want to "
                  "run the application?,Quillmere,4,yesno)"}));
}

}  // namespace
