// The workspace's dialogs on a real display: the options dialog writes its rows to the settings
// file as its rules say, Cancel leaves the file byte for byte, and the start-up entry comes and
// goes; the feedback dialog keeps its text after the real gateway's refusal and closes on a
// capture server's "ok"; the splash comes once and goes by itself. Screenshots of the options
// dialog and the splash go to the output folder.
#include <gtest/gtest.h>

#include <wx/msgdlg.h>
#include <wx/propgrid/propgrid.h>
#include <wx/stattext.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include "console/core/MailList.h"
#include "console/core/Settings.h"
#include "console/core/ShellHelpers.h"
#include "console/ui/ControlTools.h"
#include "console/ui/CustomItemChilds.h"
#include "console/ui/DialogHeader.h"
#include "console/ui/MailQueuePanes.h"
#include "console/ui/ModalHost.h"
#include "console/ui/PropertyGridDlg.h"
#include "console/ui/SendFeedbackDlg.h"
#include "console/ui/SplashWnd.h"
#include "console/ui/WorkspacePictures.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "console/ui/guitests/GuiWait.h"
#include "console/ui/guitests/MenuIdAssertions.h"
#include "console/workspace/Feedback.h"
#include "tests/support/IsapiHostProcess.h"
#include "tests/support/OneHttpExchange.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace console::ui;
using guitest::RunUntil;

// The read is binary so that two results can be compared byte for byte. A file that can't be
// opened gives an empty string instead of an error, which is why the Cancel test first asserts
// that its "before" text isn't empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Hands the click straight to the button's event handler, so it needs neither pointer nor focus
// and the dialog's handler has run by the time this returns. The event is a command event and
// climbs from the button to the dialog. A missing button fails the test, but the ASSERT leaves
// only this helper: the caller goes on.
void Press(wxWindow* dialog, int id) {
    wxWindow* button = dialog->FindWindow(id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Answers every box at once and keeps what it said.
class RecordingModalHost : public IModalHost {
public:
    // The style is kept beside the text because the tests also check which icon a box was given.
    struct Box {
        std::string text;
        long style;
    };
    // Dialogs that aren't message boxes are answered with OK too, but leave no entry in boxes. As
    // nothing blocks here, code that opens a box continues at once and the test can look at boxes
    // afterwards.
    int ShowModal(wxDialog& dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
            boxes.push_back(
                {box->GetMessage().ToStdString(wxConvUTF8), box->GetMessageDialogStyle()});
        }
        return wxID_OK;
    }
    std::vector<Box> boxes;
};

// The help area's text when it shows the help given; null otherwise.
wxStaticText* HelpTextShowing(wxWindow* manager, const wxString& help) {
    // Looks at direct children alone, and skips a text that isn't on the screen, so a hidden label
    // with the same words isn't taken for the help area. Callers poll this, as the help appears
    // some time after the click.
    for (wxWindow* child : manager->GetChildren()) {
        auto* text = dynamic_cast<wxStaticText*>(child);
        if (text == nullptr || !text->IsShownOnScreen()) {
            continue;
        }
        // Wrapped to the area's width, a line break stands where a blank was.
        wxString shown = text->GetLabel();
        shown.Replace("\n", " ");
        if (shown == help) {
            return text;
        }
    }
    return nullptr;
}

// The pixels of the screenshot in the screen's rectangle that are near black (text).
int DarkPixels(const std::string& shot, const wxRect& area) {
    // The screen's coordinates are used directly as the picture's, so the shot has to start at the
    // screen's origin. A file that doesn't load counts as 0 dark pixels, which lets a polling
    // caller simply try again.
    const wxImage screen(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
    if (!screen.IsOk()) {
        return 0;
    }
    // Clipping to the picture keeps the pixel reads below within its bounds when the area reaches
    // past the screen's edge.
    const wxRect inside = area.Intersect(wxRect(screen.GetSize()));
    int dark = 0;
    // GetBottom and GetRight name the last row and column inside the rectangle, hence the <= in
    // both loops. For an empty rectangle they lie before the first one and the loops don't run.
    for (int y = inside.GetTop(); y <= inside.GetBottom(); ++y) {
        for (int x = inside.GetLeft(); x <= inside.GetRight(); ++x) {
            // All three channels must be below 90: (80, 80, 80) adds 1, while a blue of (80, 80,
            // 200) adds 0.
            dark +=
                screen.GetRed(x, y) < 90 && screen.GetGreen(x, y) < 90 && screen.GetBlue(x, y) < 90;
        }
    }
    return dark;
}

// Gives each test a shown frame as parent, a fresh settings file in a temporary folder and a modal
// host that answers boxes without a user. Windows the tests create with plain new are children of
// the frame and go with it in TearDown; the dialogs held by unique_ptr go at the end of the test
// body, before it.
class WorkspaceDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // Redirects the start-up entry into the temporary folder, so this has to come before
        // anything asks for its path. The start-up test asserts that it worked before it writes.
        setenv("XDG_CONFIG_HOME", m_folder.Path().c_str(), 1);
        m_frame = new wxFrame(nullptr, wxID_ANY, "Workspace", wxPoint(20, 20), wxSize(900, 640));
        m_frame->Show();
        ASSERT_TRUE(RunUntil([&] { return m_frame->IsShownOnScreen(); }));
        NewSettings();
        // The host is a member of this fixture, so TearDown has to take the pointer back before
        // the fixture dies.
        SetModalHost(&m_boxes);
    }
    void TearDown() override {
        SetModalHost(nullptr);
        unsetenv("XDG_CONFIG_HOME");
        bool gone = false;
        // Destroying a top-level window is put off until the event loop gets to it, so the loop
        // has to run until the frame is really gone. Destroy events of child windows climb to the
        // frame as well; comparing the event's object keeps a child's end from being taken for the
        // frame's.
        m_frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
            event.Skip();
            gone = gone || event.GetEventObject() == m_frame;
        });
        m_frame->Destroy();
        EXPECT_TRUE(RunUntil([&] { return gone; }));
    }
    // Removing a file that doesn't exist is no error, so this works for the first call in SetUp as
    // well as between the cases of a test. The key file stays the same throughout, and a second
    // CSettings on the same two paths can read what the first one wrote.
    void NewSettings() {
        std::filesystem::remove(StorePath());
        m_settings = std::make_unique<CSettings>(StorePath(), m_folder.File("key"));
        m_settings->SetSiteIdSource([] { return std::string("DEMO"); });
    }
    std::string StorePath() const { return m_folder.File("settings.ini"); }

    // A dialog shown without its own loop, once it is on the screen.
    std::unique_ptr<CPropertyGridDlg> ShowOptions() {
        // The third argument is the dialog's way to navigate; here it just notes the address, so a
        // test can check what would have been opened.
        auto dialog = std::make_unique<CPropertyGridDlg>(
            m_frame, *m_settings, [this](const std::string& address) { m_navigated = address; });
        dialog->Show();
        // The result of the wait is dropped: the dialog is returned even if it didn't appear in
        // time, and the checks of the test have to notice.
        RunUntil([&] { return dialog->IsShownOnScreen(); });
        return dialog;
    }

    // Declared first and so destroyed last: it outlives m_settings, whose file lies in this
    // folder.
    qmtest::TempFolder m_folder;
    wxFrame* m_frame = nullptr;
    std::unique_ptr<CSettings> m_settings;
    RecordingModalHost m_boxes;
    std::string m_navigated;
};

// Each case types one text into one row, presses OK and reads the file again through a second
// CSettings. Emptying isn't treated alike for all rows: an emptied format, sound, skin or minutes
// keeps the old value, while an emptied group address is stored as empty.
TEST_F(WorkspaceDialogs, TheOptionsDialogWritesItsRowsByTheirRules) {
    struct Case {
        const char* what;
        int id;
        const char* text;
        const char* valueName;
        const char* stored;  // null: the value stays as it was
    };
    // Minutes are taken from the leading digits: "15abc" gives 15 and "abc" gives 0. The range of
    // the spin button doesn't limit typed text, so 150 is stored as it is.
    const Case cases[] = {
        {"minutes typed with letters after the number", 150, "15abc", "AwayIdleMin", "15"},
        {"minutes without a number", 150, "abc", "AwayIdleMin", "0"},
        {"minutes above the spin button's range", 150, "150", "AwayIdleMin", "150"},
        {"emptied minutes", 150, "", "AwayIdleMin", nullptr},
        {"a format", 161, "%H:%M", "TimeFormat", "%H:%M"},
        {"an emptied format", 161, "", "TimeFormat", nullptr},
        {"a group address", 163, "http://agents.example/", "AgentGrpURL", "http://agents.example/"},
        {"an emptied group address", 163, "", "AgentGrpURL", ""},
        {"an emptied skin", 210, "", "SkinFile", nullptr},
        {"a sound", 153, "/s/msg.wav", "SoundFileNewMsg", "/s/msg.wav"},
        {"an emptied sound", 152, "", "SoundFile", nullptr},
    };
    // Every case starts from a new file with known old values, 7 minutes and texts such as "old
    // TimeFormat". They differ from what any case expects to be stored, so a value left alone can
    // be told from one written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewSettings();
        m_settings->SetInt("AwayIdleMin", 7);
        for (const char* name :
             {"TimeFormat", "AgentGrpURL", "SkinFile", "SoundFile", "SoundFileNewMsg"}) {
            m_settings->SetText(name, std::string("old ") + name);
        }
        // Cleared for each case, so an address from an earlier one can't satisfy the check at the
        // end.
        m_navigated.clear();
        auto dialog = ShowOptions();
        wxPropertyGrid* grid = dialog->GetGridManager()->GetGrid();
        wxPGProperty* item = dialog->FindItem(c.id);
        ASSERT_NE(item, nullptr);
        // This sets the row's value without sending the grid's change event, so the dialog has to
        // pick the text up from the grid when OK is pressed.
        grid->SetPropertyValueString(item, wxString::FromUTF8(c.text));
        Press(dialog.get(), wxID_OK);
        EXPECT_FALSE(dialog->IsShown());
        // A new object on the same file shows what reached the disk, not what m_settings holds in
        // memory. The defaults -1 and "(missing)" match no expected value, so a missing entry
        // fails the comparison visibly.
        CSettings reread(StorePath(), m_folder.File("key"));
        const std::string name = c.valueName;
        const std::string stored = name == "AwayIdleMin" ? std::to_string(reread.GetInt(name, -1))
                                                         : reread.GetText(name, "(missing)");
        const std::string before = name == "AwayIdleMin" ? "7" : "old " + name;
        EXPECT_EQ(stored, c.stored != nullptr ? std::string(c.stored) : before);
        if (c.id == 163) {
            EXPECT_EQ(m_navigated, c.text);
        }
    }
}

TEST_F(WorkspaceDialogs, TheOptionsDialogShowsYesNoAndCancelWritesNothing) {
    m_settings->SetInt("FlashWnd", 1);
    m_settings->SetText("TimeFormat", "%I:%M");
    // Taken after both settings were made and before the dialog exists. The settings have to be on
    // the disk by now, or the comparison at the end would prove nothing.
    const std::string before = ReadFile(StorePath());
    ASSERT_FALSE(before.empty());
    auto dialog = ShowOptions();
    wxPropertyGrid* grid = dialog->GetGridManager()->GetGrid();
    EXPECT_EQ(dialog->FindYesNo("FlashWnd")->GetValueAsString(), "Yes");
    // Neither this setting nor the minutes below were set by the test, so "No" and "10" are the
    // defaults the dialog shows for a fresh file.
    EXPECT_EQ(dialog->FindYesNo("FlashWndNewMsg")->GetValueAsString(), "No");
    EXPECT_EQ(dialog->FindItem(150)->GetValueAsString(), "10");
    // Every row can be seen: the categories and the event groups are open.
    EXPECT_TRUE(dialog->FindYesNo("PlaySoundNewVisitor")->IsVisible());
    // Every caption fits left of the splitter in this desktop's font, and the values keep room.
    for (wxPropertyGridIterator it = grid->GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
        wxPGProperty* item = *it;
        // A category's caption may run across the splitter, so the width rule applies to the other
        // rows.
        if (item->IsCategory()) {
            continue;
        }
        // The grid indents each level by 10 pixels beyond its margin.
        const int indent = grid->GetMarginWidth() + (static_cast<int>(item->GetDepth()) - 1) * 10;
        // With the margin M, a row at depth 1 starts at M and one at depth 3 at M + 20; its
        // caption's width on top of that must not pass the splitter.
        EXPECT_LE(indent + grid->GetTextExtent(item->GetLabel()).x, grid->GetSplitterPosition())
            << item->GetLabel();
    }
    // The values keep a third of the width, less one pixel for rounding: of 400 pixels, at least
    // 132 have to lie right of the splitter.
    EXPECT_GE(grid->GetClientSize().x - grid->GetSplitterPosition(),
              grid->GetClientSize().x / 3 - 1);
    EXPECT_EQ(grid->GetPropertyByName("New Caller group")->GetValueAsString(), "");
    // A user's click on a row, once the dialog stands where it stays: the help area shows the
    // row's help.
    wxPGProperty* away = dialog->FindYesNo("AwayIdle");
    // The click below goes to a point on the screen, so the dialog must have stopped moving before
    // that point is worked out.
    ASSERT_TRUE(guitest::Settled(dialog.get()));
    // The rectangle is in the coordinates of the grid's whole scrolled content. It takes two steps
    // to reach the pointer: CalcScrolledPosition gives the place in the visible window,
    // ClientToScreen the place on the screen. Half the splitter's position lies on the caption,
    // not on the value.
    const wxRect row = grid->GetPropertyRect(away, away);
    const wxPoint label = grid->CalcScrolledPosition(
        wxPoint(grid->GetSplitterPosition() / 2, row.y + row.height / 2));
    // Where the X server has the row now.
    const wxPoint at = grid->ClientToScreen(label);
    guitest::Xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
    wxStaticText* help = nullptr;
    // The click comes back through the X server and the event loop, so both the selection and the
    // help text are polled. The lambda also leaves the label it found in help, which the
    // screenshot check needs for its area.
    ASSERT_TRUE(RunUntil([&] {
        help = HelpTextShowing(dialog->GetGridManager(), away->GetHelpString());
        return grid->GetSelection() == away && help != nullptr;
    })) << (grid->GetSelection() != nullptr ? grid->GetSelection()->GetLabel() : "no row");
    // The shot once the help area's text is on the screen.
    const std::string shot = guitest::OutputFolder() + "/options-dialog.png";
    // A label can be shown before its pixels are drawn. Each try takes a new shot, until more than
    // 50 dark pixels in the label's area prove that the text is there.
    EXPECT_TRUE(RunUntil([&] {
        return guitest::Screenshot(shot) && DarkPixels(shot, help->GetScreenRect()) > 50;
    })) << shot;

    // The rows are changed both ways: ChangePropertyValue sends the change event as an edit by the
    // user does, SetPropertyValueString doesn't. Neither may reach the file or create the start-up
    // entry before OK.
    grid->ChangePropertyValue(dialog->FindYesNo("FlashWnd"), 0L);
    grid->ChangePropertyValue(dialog->FindYesNo("StartWithWindows"), 1L);
    grid->SetPropertyValueString(dialog->FindItem(161), "%H");
    Press(dialog.get(), wxID_CANCEL);
    RunUntil([&] { return !dialog->IsShown(); });
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(ReadFile(StorePath()), before);
    EXPECT_FALSE(std::filesystem::exists(console::AutostartEntryPath()));
}

TEST_F(WorkspaceDialogs, TheStartupEntryComesAndGoesWithTheOption) {
    const std::string entry = console::AutostartEntryPath();
    // rfind from position 0 tests for a prefix. It is an ASSERT because the rest of the test
    // creates and removes this file, which must not happen in the user's own configuration.
    ASSERT_EQ(entry.rfind(m_folder.Path(), 0), 0u) << entry;
    // The order matters: the second pass can show a removal only because the first has created the
    // entry.
    for (long on : {1L, 0L}) {
        auto dialog = ShowOptions();
        dialog->GetGridManager()->GetGrid()->ChangePropertyValue(
            dialog->FindYesNo("StartWithWindows"), on);
        Press(dialog.get(), wxID_OK);
        EXPECT_EQ(std::filesystem::exists(entry), on == 1) << on;
        if (on == 1) {
            EXPECT_NE(ReadFile(entry).find("Exec="), std::string::npos);
            EXPECT_TRUE(m_settings->GetStartWithWindows());
        }
    }
}

// Adds the feedback dialog to the workspace fixture. The address is put in the settings before the
// dialog is made from them, and "DEMO" is the value that later arrives as the form's "gid".
class FeedbackDialog : public WorkspaceDialogs {
protected:
    std::unique_ptr<CSendFeedbackDlg> ShowFeedback(const std::string& gateway) {
        m_settings->SetSBMain(gateway);
        auto dialog = std::make_unique<CSendFeedbackDlg>(m_frame, *m_settings, "DEMO");
        dialog->Show();
        RunUntil([&] { return dialog->IsShownOnScreen(); });
        return dialog;
    }
};

TEST_F(FeedbackDialog, IsTitledByItsBandWhichItShowsAboveItsFields) {
    auto dialog = ShowFeedback("http://127.0.0.1:9/quillmere/");
    EXPECT_EQ(dialog->GetTitle(), "Send Feedback");
    ASSERT_TRUE(guitest::Settled(dialog.get()));
    // The band across the top at its height; the fields below it.
    wxWindow* band = nullptr;
    for (wxWindow* child : dialog->GetChildren()) {
        // The band is found by its type, as it is looked up among all the dialog's direct
        // children.
        if (dynamic_cast<console::ui::CDialogHeader*>(child) != nullptr) {
            band = child;
        }
    }
    ASSERT_NE(band, nullptr);
    const int height = static_cast<console::ui::CDialogHeader*>(band)->GetHeaderHeight();
    EXPECT_EQ(band->GetSize().y, height);
    // Two pixels of slack are allowed in the width, while the height has to match exactly.
    EXPECT_GE(band->GetSize().x, dialog->GetClientSize().x - 2);
    EXPECT_GE(dialog->GetSubjectEdit()->GetPosition().y, height);
    const std::string shot = guitest::OutputFolder() + "/feedback-dialog.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
}

TEST_F(FeedbackDialog, AnEmptyTextIsRefusedAndNothingIsPosted) {
    auto dialog = ShowFeedback("http://127.0.0.1:9/quillmere/");
    dialog->GetSubjectEdit()->SetValue("Subject");
    Press(dialog.get(), wxID_OK);
    // No wait is needed: the refusal is decided while the button's handler runs, before anything
    // is sent. In the gateway's test the box comes after the reply and has to be waited for.
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, console::workspace::kFeedbackEmptyText);
    EXPECT_TRUE(m_boxes.boxes[0].style & wxICON_INFORMATION);
    EXPECT_FALSE(dialog->IsSending());
    EXPECT_TRUE(dialog->IsShown());
    // The field keeps at most 2048 characters.
    dialog->GetFeedbackEdit()->SetValue(wxString(wxUniChar(0xE9), 2100));
    // The limit counts characters, not bytes: the letter used takes two bytes in UTF-8, so a limit
    // of 2048 bytes would have left 1024 of them.
    EXPECT_EQ(dialog->GetFeedbackEdit()->GetValue().length(), 2048u);
}

TEST_F(FeedbackDialog, TheRealGatewaysRefusalKeepsTheDialogAndItsText) {
    // The gateway takes feedback only where a feedback address is configured; here none is.
    std::ofstream(m_folder.File("qmvc.config"))
        << "<?xml version=\"1.0\"?>\n<configuration>\n  <appSettings>\n"
        << "    <add key=\"ConnectionString\" value=\"Provider=SQLite;Data Source="
        << m_folder.File("gateway.db") << "\" />\n"
        << "    <add key=\"PipePath\" value=\"" << m_folder.File("pipe") << "\" />\n"
        << "  </appSettings>\n</configuration>\n";
    // Runs the gateway module in a host process of its own, with its configuration, database and
    // log in the test's folder.
    hosttest::IsapiHostProcess host(ISAPIHOST_BINARY, m_folder.File("host.log"), m_folder.Path());
    // Port 0 lets the system choose a free port, and Start returns the one chosen. A result of 0
    // means that the host didn't come up; its log is then the failure message.
    const int port = host.Start({"--listen=127.0.0.1:0", std::string("--extension=") + QMVC_MODULE,
                                 "--static-folder=" + m_folder.Path()});
    ASSERT_NE(port, 0) << host.Log();
    m_settings->SetText(console::workspace::kSupportEmailSetting, "help@example.com");

    auto dialog = ShowFeedback("http://127.0.0.1:" + std::to_string(port) + "/quillmere/");
    // The signs &, = and + have a meaning in form data, so the text shows that sending doesn't
    // change what stands in the field.
    const wxString text = "The menu & the list = fine + fast";
    dialog->GetFeedbackEdit()->SetValue(text);
    Press(dialog.get(), wxID_OK);
    ASSERT_TRUE(RunUntil([&] { return !m_boxes.boxes.empty(); }));
    EXPECT_EQ(m_boxes.boxes[0].text.rfind("An error occured while sending the feedback.\n\n", 0),
              0u)
        << m_boxes.boxes[0].text;
    EXPECT_NE(m_boxes.boxes[0].text.find("help@example.com"), std::string::npos);
    EXPECT_TRUE(m_boxes.boxes[0].style & wxICON_EXCLAMATION);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->GetFeedbackEdit()->GetValue(), text);
    // The button works again after the failure, so the same text can be sent once more.
    EXPECT_TRUE(dialog->FindWindow(wxID_OK)->IsEnabled());
}

TEST_F(FeedbackDialog, TheGatewaysOkClosesTheDialogAndTheFormKeepsTheText) {
    // Has to exist before the dialog, since its port is part of the address the dialog gets. It
    // answers one request and keeps it for the checks below.
    consoletest::OneExchange exchange(consoletest::Response("200 OK", "ok"), false);
    auto dialog =
        ShowFeedback("http://127.0.0.1:" + std::to_string(exchange.Port()) + "/quillmere/");
    dialog->GetSubjectEdit()->SetValue("Q&A");
    dialog->GetAddressEdit()->SetValue("me+you@example.com");
    dialog->GetFeedbackEdit()->SetValue("a & b = c + d");
    Press(dialog.get(), wxID_OK);
    ASSERT_TRUE(RunUntil([&] { return !dialog->IsShown(); }));
    // The dialog runs without a modal loop, so the return code is what the dialog itself set while
    // closing.
    EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
    EXPECT_TRUE(m_boxes.boxes.empty());
    const std::string request = exchange.Request();
    // The body starts after the blank line that ends the headers; 4 is the length of that
    // separator.
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    Poco::Net::HTMLForm form;
    std::istringstream in(body);
    // Poco decodes the body independently of the console's own encoding. An unescaped & in "a & b
    // = c + d" would cut the value there, and an unescaped + would come back as a blank.
    form.load(Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_POST, "/"), in);
    EXPECT_EQ(form.get("gid", "?"), "DEMO");
    EXPECT_EQ(form.get("t", "?"), "fb");
    // Address, subject and text travel in one field: two header-like lines, an empty line, then
    // the text, with CRLF line ends.
    EXPECT_EQ(form.get("feedback", "?"),
              "FROM: me+you@example.com\r\nSUBJECT: Q&A\r\n\r\na & b = c + d");
}

// Goes through the splash's life: none while it is disabled, one when enabled, the same one on a
// second request, and none again after it closed itself.
TEST_F(WorkspaceDialogs, TheSplashComesOnceAndGoesByItself) {
    CSplashWnd::EnableSplashScreen(false);
    CSplashWnd::ShowSplashScreen(m_frame);
    EXPECT_EQ(CSplashWnd::Current(), nullptr);

    CSplashWnd::EnableSplashScreen(true);
    CSplashWnd::ShowSplashScreen(m_frame);
    CSplashWnd* splash = CSplashWnd::Current();
    ASSERT_NE(splash, nullptr);
    CSplashWnd::ShowSplashScreen(m_frame);
    EXPECT_EQ(CSplashWnd::Current(), splash);
    ASSERT_TRUE(RunUntil([&] { return splash->IsShownOnScreen(); }));
    int painted = 0;
    // The splash may have been painted before this handler was bound, so Refresh below asks for
    // another paint. Skip passes the event on to the splash's own painting.
    splash->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++painted;
        event.Skip();
    });
    splash->Refresh();
    EXPECT_TRUE(RunUntil([&] { return painted >= 1; }, 2000));
    const std::string shot = guitest::OutputFolder() + "/splash.png";
    ASSERT_TRUE(guitest::Screenshot(shot)) << shot;
    // The picture is on the screen, whole: its corners and its middle as the shot has them.
    const wxImage picture = SplashPicture().ConvertToImage();
    EXPECT_EQ(splash->GetClientSize(), picture.GetSize());
    const wxImage screen(wxString::FromUTF8(shot), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(screen.IsOk());
    // The shot covers the screen and the picture just the splash, so each point of the picture is
    // moved by this origin before the colours are compared.
    const wxPoint origin = splash->ClientToScreen(wxPoint(0, 0));
    // The corner points lie two pixels inside: for a width of 400 the right one is at 397, where
    // 399 is the last column.
    for (const wxPoint& at :
         {wxPoint(2, 2), wxPoint(picture.GetWidth() - 3, picture.GetHeight() - 3),
          wxPoint(picture.GetWidth() / 2, picture.GetHeight() / 2)}) {
        const wxPoint on = origin + at;
        EXPECT_EQ(wxColour(screen.GetRed(on.x, on.y), screen.GetGreen(on.x, on.y),
                           screen.GetBlue(on.x, on.y)),
                  wxColour(picture.GetRed(at.x, at.y), picture.GetGreen(at.x, at.y),
                           picture.GetBlue(at.x, at.y)))
            << at.x << "," << at.y;
    }
    // From here on the pointer splash must not be used: the window has gone by itself.
    EXPECT_TRUE(RunUntil([] { return CSplashWnd::Current() == nullptr; }, 20000));
    // The switch is static and outlasts the test, so it is turned off again for the tests that
    // follow.
    CSplashWnd::EnableSplashScreen(false);
}

}  // namespace

namespace {

TEST_F(WorkspaceDialogs, TheMailPanesFillFromTicketsAndNeverSaySentWhenNothingWas) {
    // The supplier returns a null connection, so no request can leave. This is what makes the mail
    // view report below that nothing was sent.
    console::CServerRequests server(nullptr, [] { return CSwitchboardSocket::Ptr(); });
    auto* queue = new CMailQueueDlg(m_frame, CMailQueueDlg::Kind::kQueue, server);
    std::vector<std::pair<int, bool>> counts;
    // Set before the tickets are read, so that each added row leaves an entry in counts.
    queue->GetList()->SetCountChanged(
        [&](int count, bool hasRows) { counts.emplace_back(count, hasRows); });
    console::ReadMailTickets(
        "<t><ticket id=\"3\" from=\"ann@example.com\" DateCreated=\"d\"/>"
        "<ticket id=\"4\" from=\"bob@example.com\"/></t>",
        *queue->GetList());
    ASSERT_EQ(queue->GetList()->GetItemCount(), 2);
    EXPECT_EQ(queue->GetList()->GetItemText(0, 2), "ann@example.com");
    EXPECT_EQ(queue->GetList()->GetItemText(1, 6), "4");
    // The chosen e-mail's row goes: "Take" and "Delete" go with it; another row's going leaves
    // them to the one chosen.
    queue->GetList()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_NE(queue->FindWindow(137), nullptr);
    // Row 1 is the chosen one. With row 0 gone it moves up to index 0, and the selection has to
    // move with it.
    queue->GetList()->DeleteItem(0);
    EXPECT_EQ(queue->GetList()->GetItemCount(), 1);
    // One entry for each change: two rows added, giving 1 and 2, then one deleted, giving 1 again.
    EXPECT_EQ(counts, (std::vector<std::pair<int, bool>>{{1, true}, {2, true}, {1, true}}));
    EXPECT_EQ(queue->GetList()->GetSelectedRow(), 0);
    EXPECT_NE(queue->FindWindow(137), nullptr);
    // Now the chosen row itself goes: window 137 disappears with it, while window 141 stays.
    queue->GetList()->DeleteItem(0);
    EXPECT_EQ(queue->FindWindow(137), nullptr);
    EXPECT_NE(queue->FindWindow(141), nullptr);

    auto* view = new CMailView(m_frame, server, "4");
    wxWindow* send = view->FindWindow(107);
    ASSERT_NE(send, nullptr);
    wxCommandEvent click(wxEVT_BUTTON, 107);
    click.SetEventObject(send);
    send->GetEventHandler()->ProcessEvent(click);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, console::workspace::kMailNotSentText);
    EXPECT_FALSE(view->FindWindow(191)->IsEnabled());
}

}  // namespace

namespace {

TEST(ControlTools, TheBarsMakeItByNameAndInAPopupItClearsTheToolsAfterIt) {
    guitest::ScopedMenuIdAssertions assertions;
    // wxWidgets creates the object from its class name, as the bars do, and returns null for a
    // name that isn't registered. The name in the class's own registration therefore has to stay
    // the same as this text.
    std::unique_ptr<wxObject> made(wxCreateDynamicObject("CControlTools"));
    auto* tools = dynamic_cast<console::ui::CControlTools*>(made.get());
    ASSERT_NE(tools, nullptr);
    EXPECT_TRUE(console::ui::CControlTools::CanDropOn(true));
    EXPECT_FALSE(console::ui::CControlTools::CanDropOn(false));

    const auto ids = [](wxMenu& menu) {
        std::vector<int> list;
        for (wxMenuItem* item : menu.GetMenuItems()) {
            list.push_back(item->GetId());
        }
        return list;
    };
    constexpr int kAnchor = 32900;
    // The tools before the anchor are not its own; those after it go, whatever their order.
    wxMenu popup;
    // 33002 stands before the anchor and stays. Of those after it 33000, 33001 and 33499 go, while
    // 32816 and 33500 stay, so the ids decide and 33499 and 33500 mark the upper border. The mixed
    // order shows that the search doesn't stop at the first foreign item.
    for (int id : {33002, kAnchor, 33000, 32816, 33001, 33499, 33500}) {
        popup.Append(id, "item");
    }
    tools->LayOut(&popup, kAnchor, false);
    EXPECT_EQ(ids(popup), (std::vector<int>{33002, kAnchor, 32816, 33500}));
    EXPECT_FALSE(tools->IsVisible());
    // While the bars are customised it stays visible; a copy takes that over.
    tools->LayOut(&popup, kAnchor, true);
    EXPECT_TRUE(tools->IsVisible());
    console::ui::CControlTools copy;
    tools->LayOut(&popup, kAnchor, false);
    // By now tools has been laid out without customising and is hidden, whereas a new object
    // starts visible; the copy is hidden only because Copy took the state over.
    copy.Copy(*tools);
    EXPECT_FALSE(copy.IsVisible());

    // Not in a popup: nothing.
    wxMenu other;
    other.Append(33000, "tool");
    console::ui::CControlTools outside;
    // The menu lacks the anchor and so isn't treated as a popup of this control: its item stays
    // although 33000 would go after an anchor. A null menu is accepted in the same way.
    outside.LayOut(&other, kAnchor, false);
    outside.LayOut(nullptr, kAnchor, false);
    EXPECT_EQ(ids(other), (std::vector<int>{33000}));
    EXPECT_TRUE(outside.IsVisible());
}

TEST_F(WorkspaceDialogs, PanesHeldWithoutWindowsTakeTheServersListsWithoutAChange) {
    console::CServerRequests server(nullptr, [] { return CSwitchboardSocket::Ptr(); });
    // A pane made without a parent has no list yet and no frame to own it, so it can live on the
    // stack.
    CMailQueueDlg held(CMailQueueDlg::Kind::kQueue, server);
    EXPECT_EQ(held.GetList(), nullptr);
    console::ReadMailTickets("<t><ticket id=\"3\" from=\"ann@example.com\"/></t>", held.Rows());
    // The ticket was read without an error but left no row, so the search returns -1. Deleting row
    // 0 next has nothing to act on and must be harmless.
    EXPECT_EQ(held.Rows().FindEmailItem(u"3"), -1);
    held.Rows().DeleteItem(0);
    // Once the window exists its rows fill its list (the frame owns it then).
    auto* created = new CMailQueueDlg(CMailQueueDlg::Kind::kQueue, server);
    // Second step of the two-step creation: the object exists first, and Create gives it its
    // window and, with that, the list that Rows fills.
    ASSERT_TRUE(created->Create(m_frame));
    console::ReadMailTickets("<t><ticket id=\"3\" from=\"ann@example.com\"/></t>", created->Rows());
    ASSERT_NE(created->GetList(), nullptr);
    EXPECT_EQ(created->GetList()->GetItemCount(), 1);
    EXPECT_EQ(created->Rows().FindEmailItem(u"3"), 0);
}

}  // namespace

namespace {

TEST_F(WorkspaceDialogs, TheFourNumberItemsChildrenSetTheSidesAndAll) {
    auto* grid = new wxPropertyGrid(m_frame, wxID_ANY, wxDefaultPosition, wxSize(400, 300));
    auto* item = new console::ui::CCustomItemChilds("Margins");
    grid->Append(item);
    // Child 0 is "All" and 1 to 4 are the sides in the order of the parent's text, left, top,
    // right, bottom. The steps below address the children by these indexes.
    ASSERT_EQ(item->GetChildCount(), 5u);
    std::vector<std::string> captions;
    for (unsigned i = 0; i < item->GetChildCount(); ++i) {
        captions.push_back(item->Item(i)->GetLabel().utf8_string());
    }
    EXPECT_EQ(captions, (std::vector<std::string>{"All", "Left", "Top", "Right", "Bottom"}));
    EXPECT_EQ(item->GetValueAsString().utf8_string(), "0; 0; 0; 0");

    // Each change as the grid makes it when the agent edits the child.
    struct Step {
        unsigned child;
        long value;
        const char* text;
        long all;
    };
    // Each step builds on the one before. "All" = 5 sets the four sides; left = 2 makes them
    // differ, so "All" shows 0; bottom = -3 shows that negative numbers are kept; "All" = 7 then
    // overrides every side.
    const Step steps[] = {{0, 5, "5; 5; 5; 5", 5},
                          {1, 2, "2; 5; 5; 5", 0},
                          {4, -3, "2; 5; 5; -3", 0},
                          {0, 7, "7; 7; 7; 7", 7}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        // Goes through the grid's validation and change event, which is how the parent learns of
        // the new value. A refused value returns false and ends the test, as later steps depend on
        // it.
        ASSERT_TRUE(grid->ChangePropertyValue(item->Item(step.child), wxVariant(step.value)));
        EXPECT_EQ(item->GetValueAsString().utf8_string(), step.text);
        EXPECT_EQ(item->Item(0)->GetValue().GetLong(), step.all);
    }
    // The bottom child was -3 two steps earlier; setting "All" has to update the children's own
    // values too, not just the parent's text.
    EXPECT_EQ(item->Item(4)->GetValue().GetLong(), 7);

    // Two upper-case hex digits each for red, green and blue, padded with a zero: 255 gives FF, 0
    // gives 00 and 10 gives 0A.
    EXPECT_EQ(console::ui::ColorToHexText(wxColour(255, 0, 10)), "FF000A");
    EXPECT_EQ(console::ui::ColorToHexText(*wxBLACK), "000000");
}

}  // namespace
