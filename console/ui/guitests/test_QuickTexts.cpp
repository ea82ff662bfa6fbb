// Quick texts on a real display: the application's modal dialogs answer with the agent's choice;
// in the Quillmere program signed in to the real server, a phrase of the quick-text pane reaches
// the open chat's input by a double click in the tree, from the Quick Text menu and by its hot
// key. A screenshot of the pane beside the chat page goes to the output folder.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "console/chat/QuickTextFile.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/QuickTextMenu.h"
#include "console/ui/BlockVisitorDlg.h"
#include "console/ui/EngageDlg.h"
#include "console/ui/ModalHost.h"
#include "console/ui/QuickTextDialogs.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/FrameFixture.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace console::ui;
using guitest::ConsoleProcess;

// Plays the agent: does to the dialog what the case says, then ends the run with the dialog's
// result, as its modal loop would.
class ActingModalHost : public IModalHost {
public:
    std::function<void(wxDialog&)> act;
    std::vector<std::string> shown;

    int ShowModal(wxDialog& dialog) override {
        shown.push_back(dialog.GetTitle().ToStdString(wxConvUTF8));
        dialog.SetReturnCode(wxID_CANCEL);
        if (act) {
            act(dialog);
        }
        return dialog.GetReturnCode();
    }
};

void Click(wxDialog& dialog, int id) {
    auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(id));
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

class ApplicationDialogs : public guitest::FrameTest {
protected:
    ApplicationDialogs() : FrameTest("Application dialogs") {}
    void SetUp() override {
        FrameTest::SetUp();
        SetModalHost(&m_host);
    }
    void TearDown() override {
        SetModalHost(nullptr);
        FrameTest::TearDown();
    }
    CQuickTextDialogs Dialogs() {
        return CQuickTextDialogs(
            m_frame, [this](const std::string& text) { m_boxes.push_back(text); }, [](bool) {},
            [this] { ++m_pushes; });
    }

    ActingModalHost m_host;
    std::vector<std::string> m_boxes;
    int m_pushes = 0;
};

TEST_F(ApplicationDialogs, TheBlockDialogAnswersTheChosenKindOrNothing) {
    struct Case {
        const char* name;
        std::function<void(wxDialog&)> act;
        std::optional<int> answer;
    };
    const std::vector<Case> cases = {
        {"Chatting", [](wxDialog& d) { Click(d, wxID_OK); }, 1},
        {"Visitor Monitoring", [](wxDialog& d) { Click(d, 3); }, 2},
        {"Cancel", [](wxDialog& d) { Click(d, wxID_CANCEL); }, std::nullopt},
        // Escape and the close box end the loop with cancel and choose nothing.
        {"closed", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        m_host.act = c.act;
        EXPECT_EQ(Dialogs().RunBlockVisitorDlg(), c.answer) << c.name;
    }
    EXPECT_EQ(m_host.shown, std::vector<std::string>(4, "Block Visitor"));
    // Enter presses the default button: "Chatting".
    CBlockVisitorDlg dialog(m_frame);
    auto* chatting = dynamic_cast<wxButton*>(dialog.GetDefaultItem());
    ASSERT_NE(chatting, nullptr);
    EXPECT_EQ(chatting->GetLabel(), "Chatting");
    EXPECT_EQ(dialog.GetBlockType(), -1);
    EXPECT_EQ(dialog.GetEscapeId(), wxID_CANCEL);
}

TEST_F(ApplicationDialogs, TheInvitationAnswersItsMessageAndPushPageRunsTheFramesDialog) {
    m_host.act = [](wxDialog& dialog) {
        auto& engage = dynamic_cast<CEngageDlg&>(dialog);
        engage.Edit().SetValue(wxString::FromUTF8("Can I help you, Zoë?"));
        Click(dialog, wxID_OK);
    };
    EXPECT_EQ(Dialogs().RunEngageDlg(), std::optional<std::string>("Can I help you, Zoë?"));
    // An empty message is refused and the dialog stays; cancelled, it answers nothing.
    m_host.act = [](wxDialog& dialog) { Click(dialog, wxID_OK); };
    EXPECT_EQ(Dialogs().RunEngageDlg(), std::nullopt);
    EXPECT_EQ(m_boxes, std::vector<std::string>{"Please enter your message.\n\nIf you do not want "
                                                "to continue, choose 'Cancel'."});
    EXPECT_EQ(m_host.shown, std::vector<std::string>(2, "Open a Chat Window"));
    Dialogs().RunPushWebPageDlg();
    EXPECT_EQ(m_pushes, 1);
}

// The dialog's control of the id, as its type.
template <typename Control>
Control& ControlOf(wxDialog& dialog, int id) {
    auto* control = dynamic_cast<Control*>(dialog.FindWindow(id));
    EXPECT_NE(control, nullptr) << id;
    return *control;
}

TEST_F(ApplicationDialogs, ThePhraseAndCategoryDialogsRefuseBlanksAndKeepTheHotKey) {
    std::vector<bool> suspended;
    CQuickTextDialogs dialogs(
        m_frame, [this](const std::string& text) { m_boxes.push_back(text); },
        [&](bool on) { suspended.push_back(on); }, [] {});
    console::tagQUICKTEXT phrase;
    phrase.ID = 21;
    phrase.Title = "Hours";
    phrase.Text = "We are open 9 to 5. ";
    phrase.Shortcut = (6u << 8) | 0x74;  // Ctrl+Alt+F5
    // Blanks for a title, then no text: both refused with the dialog kept; then OK keeps the
    // hot key the dialog was opened with.
    m_host.act = [&](wxDialog& dialog) {
        EXPECT_EQ(suspended, std::vector<bool>{true}) << "hot keys off while the dialog is open";
        auto& hotKey = ControlOf<CHotKeyCtrl>(dialog, 1042);
        EXPECT_EQ(hotKey.GetValue().utf8_string(), console::HotKeyText(phrase.Shortcut));
        EXPECT_NE(hotKey.GetValue(), "None");
        ControlOf<wxTextCtrl>(dialog, 1022).SetValue("   ");
        Click(dialog, wxID_OK);
        ControlOf<wxTextCtrl>(dialog, 1022).SetValue("Opening hours");
        ControlOf<wxTextCtrl>(dialog, 1021).SetValue("");
        Click(dialog, wxID_OK);
        EXPECT_EQ(dialog.GetReturnCode(), wxID_CANCEL);
        ControlOf<wxTextCtrl>(dialog, 1021).SetValue(wxString::FromUTF8("Geöffnet 9–17. "));
        Click(dialog, wxID_OK);
    };
    std::optional<console::tagQUICKTEXT> edited = dialogs.RunQuickTextItemDlg(phrase);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->ID, 21u);
    EXPECT_EQ(edited->Title, "Opening hours");
    EXPECT_EQ(edited->Text, "Geöffnet 9–17. ");
    EXPECT_EQ(edited->Shortcut, phrase.Shortcut);
    EXPECT_EQ(suspended, (std::vector<bool>{true, false}));
    EXPECT_EQ(m_boxes, (std::vector<std::string>{"Please enter the title of the item",
                                                 "Please enter the item text"}));
    // A key pressed in the field becomes the hot key, but not one that types (a plain key, or
    // Shift with one); Reset then stores none.
    m_host.act = [&](wxDialog& dialog) {
        auto& hotKey = ControlOf<CHotKeyCtrl>(dialog, 1042);
        for (const auto& [key, shift] : {std::pair<int, bool>{'A', false},
                                         {WXK_RETURN, false},
                                         {'A', true},
                                         {WXK_SPACE, true}}) {
            wxKeyEvent typing(wxEVT_KEY_DOWN);
            typing.m_keyCode = key;
            typing.SetShiftDown(shift);
            typing.SetEventObject(&hotKey);
            hotKey.GetEventHandler()->ProcessEvent(typing);
            EXPECT_EQ(hotKey.GetHotKey(), phrase.Shortcut) << key << " shift " << shift;
        }
        wxKeyEvent press(wxEVT_KEY_DOWN);
        press.m_keyCode = 'G';
        press.SetControlDown(true);
        press.SetShiftDown(true);
        press.SetEventObject(&hotKey);
        hotKey.GetEventHandler()->ProcessEvent(press);
        EXPECT_EQ(hotKey.GetHotKey(), (3u << 8) | 'G');
        Click(dialog, 1028);
        Click(dialog, wxID_OK);
    };
    edited = dialogs.RunQuickTextItemDlg(phrase);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->Shortcut, 0u);
    // The category: blanks refused, a name kept.
    m_boxes.clear();
    m_host.act = [&](wxDialog& dialog) {
        ControlOf<wxTextCtrl>(dialog, 1020).SetValue(" ");
        Click(dialog, wxID_OK);
        ControlOf<wxTextCtrl>(dialog, 1020).SetValue("Billing");
        Click(dialog, wxID_OK);
    };
    EXPECT_EQ(dialogs.RunQTCategoryDlg("Sales"), std::optional<std::string>("Billing"));
    EXPECT_EQ(m_boxes, std::vector<std::string>{"Please enter the category name"});
    m_host.act = nullptr;
    EXPECT_EQ(dialogs.RunQTCategoryDlg("Sales"), std::nullopt);
    // Each window titled by its band.
    EXPECT_EQ(m_host.shown,
              (std::vector<std::string>{"Quick Text", "Quick Text", "Category Information",
                                        "Category Information"}));
}

class QuickTextsInTheProgram : public guitest::SignedInAtStartTest {
protected:
    void SetUp() override {
        SignedInAtStartTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The agent's own phrase, on the top level, with the hot key Ctrl+Shift+G.
        const std::string data = m_home + "/.local/share/Quillmere";
        std::filesystem::create_directories(data);
        console::tagQUICKTEXT phrase;
        phrase.ID = 20;
        phrase.Title = "Greeting";
        phrase.Text = "Grüße! ";
        phrase.Shortcut = (3u << 8) | 'G';
        ASSERT_TRUE(console::WriteTextFile(data + "/qt.dat",
                                           chat::WriteQuickTexts({{20, phrase}}).c_str()));
    }

    // The active chat's input, as the program reads it.
    std::string Input(ConsoleProcess& console) {
        EXPECT_TRUE(console.Send("log-input"));
        EXPECT_TRUE(console.Sync());
        return console.LastLineStarting("Input ");
    }
    // Waits until the input holds the text.
    bool InputIs(ConsoleProcess& console, const std::string& text) {
        return qmtest::WaitUntil([&] { return Input(console) == "Input " + text; },
                                 guitest::kWaitMs);
    }
};

TEST_F(QuickTextsInTheProgram, APhraseReachesTheChatFromTheTreeTheMenuAndItsHotKey) {
    guitest::GiveLongDoubleClicks(m_home);
    ConsoleProcess console(m_home, "quicktexts");
    guitest::StartWithARequestingVisitor(console, *m_server);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(console.Send("accept-row K1"));
    ASSERT_TRUE(console.WaitForLine("Chat tab Zoe")) << console.Diagnostics() << m_server->Log();
    ASSERT_EQ(Input(console), "Input ") << console.Diagnostics();

    ASSERT_TRUE(console.Send("pane-state quicktext"));
    ASSERT_TRUE(console.Sync());
    if (console.HasLine("Pane quicktext hidden")) {
        ASSERT_TRUE(console.Send("command 32885"));
    }
    // The tree: a double click on the phrase's row, given as the pointer gives it.
    ASSERT_TRUE(guitest::DoubleClickWhereTold(console, "quicktext-item Greeting",
                                              "QuickText item Greeting "))
        << console.Diagnostics();
    ASSERT_TRUE(InputIs(console, "Grüße! ")) << console.Diagnostics();

    // The menu: the phrase's item of the Quick Text menu.
    ASSERT_TRUE(console.Send("log-menu"));
    ASSERT_TRUE(console.WaitForLine("Menu end"));
    // Its item shows the title and the hot key.
    std::string item;
    for (const std::string& line : console.LogLines()) {
        if (line.rfind("Menu ", 0) == 0 && line.find("Quick Text/Greeting") != std::string::npos) {
            item = line;
        }
    }
    ASSERT_NE(item.find("Quick Text/Greeting"), std::string::npos) << console.Diagnostics();
    EXPECT_NE(item.find(console::HotKeyText((3u << 8) | 'G')), std::string::npos) << item;
    const std::string command = item.substr(5, item.find(' ', 5) - 5);
    ASSERT_TRUE(console.Send("command " + command));
    ASSERT_TRUE(InputIs(console, "Grüße! Grüße! ")) << console.Diagnostics();

    // The hot key, pressed on the keyboard with the input focused.
    guitest::Xdotool("key --clearmodifiers ctrl+shift+g");
    ASSERT_TRUE(InputIs(console, "Grüße! Grüße! Grüße! ")) << console.Diagnostics();

    const std::string shot = guitest::OutputFolder() + "/quick-texts-beside-chat.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

}  // namespace
