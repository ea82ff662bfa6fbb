// The open-chats view in the Quillmere program against the real server: a visitor's chat
// request listed in the visitor pane is accepted by a double click on its row, which opens the
// chat's tab under the visitor's name; End Call on the active chat marks its tab as ended; Save
// Chat writes the transcript as RTF, and says so where the chosen place cannot take it.
// A screenshot of the frame with the chat goes to the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/chat/Rtf.h"
#include "console/core/Settings.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using guitest::ConsoleProcess;

namespace {

// Signed in at start-up from the saved settings.
class FrameChats : public guitest::SignedInAtStartTest {
protected:
    // The active chat's input as the program reads it ("\n" for a line break).
    static std::string Input(ConsoleProcess& console) {
        console.Send("log-input");
        console.Sync();
        const std::string line = console.LastLineStarting("Input ");
        return line.empty() ? "(none)" : line.substr(6);
    }
    static bool InputIs(ConsoleProcess& console, const std::string& text) {
        return qmtest::WaitUntil([&] { return Input(console) == text; }, guitest::kWaitMs);
    }
    // The active chat's transcript as plain text.
    std::string Transcript(ConsoleProcess& console) {
        const std::string file = m_folder.Path() + "/shown.rtf";
        std::filesystem::remove(file);
        console.Send("chat-transcript " + file);
        console.Sync();
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return chat::ReadRtf(bytes.str()).PlainText();
    }
    // Sends the line once the chat is under way (until then Enter is refused and the line
    // stays): true once the transcript shows it.
    bool SendWhenUnderWay(ConsoleProcess& console, const std::string& line) {
        console.Send("chat-keys " + line);
        return qmtest::WaitUntil(
            [&] {
                console.Send("chat-keys \\n");
                return Transcript(console).find(line) != std::string::npos;
            },
            guitest::kWaitMs);
    }
    // A real click with the button in the middle of the active chat's input or transcript.
    static bool ClickChat(ConsoleProcess& console, const std::string& control, int button = 1) {
        console.Send("chat-at " + control);
        console.Sync();
        int x = 0;
        int y = 0;
        const std::string prefix = "Chat " + control + " at ";
        if (std::sscanf(console.LastLineStarting(prefix).c_str() + prefix.size(), "%d %d", &x,
                        &y) != 2) {
            return false;
        }
        guitest::Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                         std::to_string(button));
        return true;
    }
    // A click into the control, until it has the keyboard focus.
    static bool ClickInto(ConsoleProcess& console, const std::string& control) {
        return ClickChat(console, control) &&
               qmtest::WaitUntil(
                   [&] {
                       console.Send("chat-focus");
                       console.Sync();
                       return console.LastLineStarting("Focus ") == "Focus " + control;
                   },
                   guitest::kWaitMs);
    }
    // A command of the frame, run to its end.
    static void Command(ConsoleProcess& console, unsigned id) {
        console.Send("command " + std::to_string(id));
        console.Sync();
    }
};

// Edit menu, input menu and file commands.
constexpr unsigned kUndo = 57643;
constexpr unsigned kCut = 57635;
constexpr unsigned kCopy = 57634;
constexpr unsigned kPaste = 57637;
constexpr unsigned kSelectAll = 32851;
constexpr unsigned kInputCut = 32818;

TEST_F(FrameChats, ADoubleClickOnARequestingVisitorOpensItsChatAndEndCallEndsIt) {
    ConsoleProcess console(m_home, "chats");
    guitest::StartWithARequestingVisitor(console, *m_server);
    if (HasFatalFailure()) {
        return;
    }
    // End Call has no active chat to act on yet.
    ASSERT_TRUE(console.Send("command 32784"));
    ASSERT_TRUE(console.Sync());
    EXPECT_FALSE(console.HasLine("Chat caption (Zoe)"));

    ASSERT_TRUE(console.Send("accept-row K1"));
    ASSERT_TRUE(console.WaitForLine("Chat tab Zoe")) << console.Diagnostics() << m_server->Log();
    ASSERT_TRUE(console.Sync());
    const std::string shot = guitest::OutputFolder() + "/frame-chat-accepted.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    // A second double click only selects the chat that is open.
    ASSERT_TRUE(console.Send("accept-row K1"));
    ASSERT_TRUE(console.Sync());
    const std::vector<std::string> lines = console.LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Chat tab Zoe")), 1)
        << console.Diagnostics();

    ASSERT_TRUE(console.Send("command 32784"));
    EXPECT_TRUE(console.WaitForLine("Chat caption (Zoe)")) << console.Diagnostics();

    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

TEST_F(FrameChats, SaveChatWritesTheTranscriptAndSaysWhenThePlaceCannotTakeIt) {
    ConsoleProcess console(m_home, "save-chat");
    guitest::StartWithARequestingVisitor(console, *m_server);
    if (HasFatalFailure()) {
        return;
    }
    // Settings... and Send Feedback... open their dialogs (closed at once here), in turn.
    const size_t before = console.LogLines().size();
    ASSERT_TRUE(console.Send("command 32780"));
    ASSERT_TRUE(console.Send("command 32802"));
    ASSERT_TRUE(console.Sync());
    {
        const std::vector<std::string> lines = console.LogLines();
        auto at = lines.begin() + static_cast<std::ptrdiff_t>(before);
        for (const char* line : {"PropertyGridDlg", "Dialog Quillmere Settings", "SendFeedbackDlg",
                                 "Dialog Send Feedback"}) {
            at = std::find(at, lines.end(), std::string(line));
            ASSERT_NE(at, lines.end()) << line << console.Diagnostics();
        }
    }

    ASSERT_TRUE(console.Send("accept-row K1"));
    ASSERT_TRUE(console.WaitForLine("Chat tab Zoe")) << console.Diagnostics() << m_server->Log();
    const std::string line = "Your order & {parcel} left today";
    ASSERT_TRUE(SendWhenUnderWay(console, line)) << console.Diagnostics();

    const std::string folder = m_folder.Path() + "/saved";
    std::filesystem::create_directories(folder);
    const std::string saved = folder + "/chat with Zoe.rtf";
    // The file dialog's loop runs the control lines after it too: a round trip says nothing
    // of the save, the file (renamed into place whole) does.
    ASSERT_TRUE(console.Send("save-as " + saved));
    ASSERT_TRUE(console.Send("command 32816"));
    ASSERT_TRUE(qmtest::WaitUntil([&] { return std::filesystem::exists(saved); }, guitest::kWaitMs))
        << console.Diagnostics();
    // The dialog offered the visitor's name and today's date as the file's name.
    char today[16];
    const time_t now = time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    EXPECT_TRUE(console.HasLine("Save offered Zoe " + std::string(today) + ".rtf"))
        << console.Diagnostics();
    std::ifstream in(saved, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Read back as RTF: the agent's name in its bold colour, then the line.
    const chat::RichDocument read = chat::ReadRtf(bytes.str());
    const std::string text = read.PlainText();
    EXPECT_NE(text.find(line), std::string::npos) << bytes.str();
    bool nameFound = false;
    for (const chat::RichParagraph& paragraph : read.paragraphs) {
        for (const chat::RichRun& run : paragraph.runs) {
            if (run.text.find("Anna:") != std::string::npos) {
                nameFound = true;
                EXPECT_TRUE(run.format.bold);
                EXPECT_EQ(run.format.color, chat::kColorOwnName);
            }
        }
    }
    EXPECT_TRUE(nameFound) << bytes.str();
    const char* const failed = "MessageBox An error occured while trying to save the file [none]";
    EXPECT_FALSE(console.HasLine(failed));

    // A full disk (its device behind the name chosen) and a place that takes no new file.
    const std::string full = folder + "/full.rtf";
    std::filesystem::create_symlink("/dev/full", full);
    const std::string places[] = {full, "/proc/quillmere-chat.rtf"};
    int boxes = 0;
    for (const std::string& place : places) {
        SCOPED_TRACE(place);
        ASSERT_TRUE(console.Send("save-as " + place));
        ASSERT_TRUE(console.Send("command 32816"));
        ++boxes;
        EXPECT_TRUE(qmtest::WaitUntil(
            [&] {
                const std::vector<std::string> lines = console.LogLines();
                return std::count(lines.begin(), lines.end(), std::string(failed)) == boxes;
            },
            guitest::kWaitMs))
            << console.Diagnostics();
    }
    // Nothing new beside the saved chat, the device and its link as they were.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_TRUE(std::filesystem::is_symlink(full));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));

    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

TEST_F(FrameChats, TheEditCommandsTheInputsMenuAndCtrlOWorkOnTheChatsRichTextControls) {
    ConsoleProcess console(m_home, "chat-editing");
    guitest::StartWithARequestingVisitor(console, *m_server);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(console.Send("accept-row K1"));
    ASSERT_TRUE(console.WaitForLine("Chat tab Zoe")) << console.Diagnostics() << m_server->Log();

    // Typed on the keyboard into the input the pointer chose.
    ASSERT_TRUE(ClickInto(console, "input")) << console.Diagnostics();
    guitest::Xdotool("type --delay 30 'Kites fly'");
    ASSERT_TRUE(InputIs(console, "Kites fly")) << console.Diagnostics();

    // The Edit menu's commands, on the input that has the focus.
    Command(console, kSelectAll);
    Command(console, kCut);
    EXPECT_EQ(Input(console), "");
    Command(console, kPaste);
    Command(console, kPaste);
    EXPECT_EQ(Input(console), "Kites flyKites fly");
    Command(console, kUndo);
    EXPECT_EQ(Input(console), "Kites fly");
    Command(console, kSelectAll);
    Command(console, kCopy);
    Command(console, kPaste);
    EXPECT_EQ(Input(console), "Kites fly");
    // The input menu's Cut, on the same input.
    Command(console, kSelectAll);
    Command(console, kInputCut);
    EXPECT_EQ(Input(console), "");

    // The read-only transcript: copied from, never cut nor pasted into.
    const std::string line = "Your kite & its {tail} are on the way";
    ASSERT_TRUE(SendWhenUnderWay(console, line)) << console.Diagnostics();
    const std::string transcript = Transcript(console);
    ASSERT_TRUE(ClickInto(console, "transcript")) << console.Diagnostics();
    Command(console, kSelectAll);
    Command(console, kCut);
    Command(console, kPaste);
    Command(console, kUndo);
    EXPECT_EQ(Transcript(console), transcript);
    Command(console, kCopy);
    ASSERT_TRUE(ClickInto(console, "input")) << console.Diagnostics();
    Command(console, kPaste);
    const std::string pasted = Input(console);
    EXPECT_NE(pasted.find("Anna:"), std::string::npos) << pasted;
    EXPECT_NE(pasted.find(line), std::string::npos) << pasted;

    // The input's own menu on a right click: its items, and Paste chosen with the pointer.
    Command(console, kSelectAll);
    Command(console, kCut);
    ASSERT_EQ(Input(console), "");
    ASSERT_TRUE(ClickChat(console, "input", 3));
    const std::string menuPrefix = "Menu drawn ";
    ASSERT_TRUE(qmtest::WaitUntil(
        [&] {
            const std::string drawn = console.LastLineStarting(menuPrefix);
            return drawn.find(" Input ") != std::string::npos;
        },
        guitest::kWaitMs))
        << console.Diagnostics();
    const std::string drawn = console.LastLineStarting(menuPrefix);
    int x = 0, y = 0, width = 0, height = 0;
    char items[64] = {};
    ASSERT_EQ(std::sscanf(drawn.c_str() + menuPrefix.size(), "%d %d %d %d Input %63[^\n]", &x, &y,
                          &width, &height, items),
              5)
        << drawn;
    EXPECT_EQ(std::string(items), "Cut, Copy, Paste");
    ASSERT_GT(height, 0) << drawn;
    const std::string shot = guitest::OutputFolder() + "/chat-input-menu.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    // The third of three rows.
    guitest::Xdotool("mousemove " + std::to_string(x + width / 2) + " " +
                     std::to_string(y + height * 5 / 6) + " click 1");
    ASSERT_TRUE(console.WaitForLine("Command 32820")) << console.Diagnostics();
    EXPECT_TRUE(InputIs(console, pasted)) << Input(console);

    // Ctrl+O on the keyboard: the open dialog (answered at once here); print setup its own.
    guitest::Xdotool("key --clearmodifiers ctrl+o");
    ASSERT_TRUE(console.WaitForLine("Command 57601")) << console.Diagnostics();
    EXPECT_TRUE(console.WaitForLine("Dialog (wxFileDialog)")) << console.Diagnostics();
    Command(console, 57606);
    EXPECT_TRUE(console.HasLine("Dialog (wxGtkPageSetupDialog)")) << console.Diagnostics();

    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

}  // namespace
