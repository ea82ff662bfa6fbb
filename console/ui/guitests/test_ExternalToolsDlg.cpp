// The external tools dialog on a real display with a real tools file: what Add and OK write
// (the file's bytes), Remove and OK leaving a file of no bytes, Cancel giving the running console
// the file's tools back, text the file cannot carry refused with the dialog kept open, a save
// that fails keeping the edits, and the fields' rules; in the Quillmere program, the Tools menu
// lists the file's tools and its "E&xternal Tools..." opens the dialog. A screenshot of the
// dialog goes to the output folder.
#include <gtest/gtest.h>

#include <wx/msgdlg.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/ui/DialogHeader.h"
#include "console/ui/ExternalToolsDlg.h"
#include "console/ui/ModalHost.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/FrameFixture.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace console::ui;
using console::tagEXTERNALTOOL;
using guitest::RunUntil;

// The text as UTF-16LE bytes, each unit low byte first (the test's own encoder).
std::string Utf16LeBytes(const std::u16string& text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
    }
    return bytes;
}

// The name of the window manager's active window, as the X server has it.
std::string ActiveWindowName() {
    std::string name;
    if (FILE* out = popen("xdotool getactivewindow getwindowname 2>/dev/null", "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, out) != nullptr) {
            name += buffer;
        }
        pclose(out);
    }
    return name.substr(0, name.find('\n'));
}

std::string Utf8(const wxString& text) {
    return text.ToStdString(wxConvUTF8);
}

class BoxRecorder : public IModalHost {
public:
    int ShowModal(wxDialog& dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(&dialog)) {
            boxes.push_back(Utf8(box->GetMessage()));
            return wxID_OK;
        }
        // Any other dialog is closed without a button.
        return wxID_CANCEL;
    }
    std::vector<std::string> boxes;
};

class ExternalToolsDialog : public guitest::FrameTest {
protected:
    ExternalToolsDialog() : FrameTest("Tools") {}
    void SetUp() override {
        FrameTest::SetUp();
        SetModalHost(&m_boxes);
    }
    void TearDown() override {
        SetModalHost(nullptr);
        FrameTest::TearDown();
    }

    // The dialog on the screen, without a loop of its own; the buttons end it by hiding it.
    std::unique_ptr<CExternalToolsDlg> Open() {
        auto dialog =
            std::make_unique<CExternalToolsDlg>(m_frame, m_live, m_path, [this] { ++m_rebuilds; });
        dialog->Show();
        EXPECT_TRUE(RunUntil([&] { return dialog->IsShownOnScreen(); }));
        return dialog;
    }
    static void Press(wxDialog& dialog, int id) {
        wxWindow* button = dialog.FindWindow(id);
        ASSERT_NE(button, nullptr) << id;
        wxCommandEvent click(wxEVT_BUTTON, id);
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
    }
    static void Select(CExternalToolsDlg& dialog, int row) {
        dialog.List().SetSelection(row);
        wxCommandEvent changed(wxEVT_LISTBOX, dialog.List().GetId());
        changed.SetEventObject(&dialog.List());
        changed.SetInt(row);
        dialog.List().GetEventHandler()->ProcessEvent(changed);
    }
    std::vector<std::string> Rows(CExternalToolsDlg& dialog) {
        std::vector<std::string> rows;
        for (unsigned i = 0; i < dialog.List().GetCount(); ++i) {
            rows.push_back(Utf8(dialog.List().GetString(i)));
        }
        return rows;
    }
    static bool FieldsEnabled(CExternalToolsDlg& dialog) {
        return dialog.TitleEdit().IsEnabled() && dialog.CommandLineEdit().IsEnabled() &&
               dialog.VisitorMenuCheck().IsEnabled();
    }

    qmtest::TempFolder m_folder;
    std::string m_path = m_folder.File("et.dat");
    std::map<uint32_t, tagEXTERNALTOOL> m_live;
    int m_rebuilds = 0;
    BoxRecorder m_boxes;
};

TEST_F(ExternalToolsDialog, AddAndOKWriteTheRecordAndRemoveAndOKLeaveAnEmptyFile) {
    // Nothing of the test's frame over the dialog in the screenshot.
    m_frame->Hide();
    ASSERT_TRUE(RunUntil([&] { return !m_frame->IsShownOnScreen(); }));
    {
        auto dialog = Open();
        EXPECT_TRUE(Rows(*dialog).empty());
        EXPECT_FALSE(FieldsEnabled(*dialog));
        Press(*dialog, 1027);
        EXPECT_EQ(Rows(*dialog), std::vector<std::string>{"New Menu Item"});
        EXPECT_TRUE(FieldsEnabled(*dialog));
        EXPECT_TRUE(dialog->VisitorMenuCheck().GetValue());
        // Typed as the agent types: a title outside any 8-bit code page, a program, a variable.
        dialog->TitleEdit().SetValue(wxString::FromUTF8("Whois Ω 名"));
        dialog->CommandLineEdit().SetValue("  /usr/bin/whois  ");
        dialog->OnInsertVariable(kInsertReferrer);
        EXPECT_EQ(Utf8(dialog->CommandLineEdit().GetValue()), "/usr/bin/whois %VISITOR_REFERRER%");
        // On the screen once its band has been painted.
        wxWindow* band = nullptr;
        for (wxWindow* child : dialog->GetChildren()) {
            band = dynamic_cast<CDialogHeader*>(child) != nullptr ? child : band;
        }
        ASSERT_NE(band, nullptr);
        int painted = 0;
        band->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
            ++painted;
            event.Skip();
        });
        // Above the test's frame: the window manager's active window.
        dialog->Raise();
        EXPECT_TRUE(RunUntil([] { return ActiveWindowName() == "External Tools"; }, 20000));
        dialog->Refresh();
        EXPECT_TRUE(RunUntil([&] { return painted >= 1; }, 20000));
        const std::string shot = guitest::OutputFolder() + "/external-tools-dialog.png";
        EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
        Press(*dialog, wxID_OK);
        EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
    }
    const std::string written = guitest::ReadFile(m_path);
    EXPECT_EQ(written, Utf16LeBytes(u"<TOOL><ID>1</ID><VMENU>1</VMENU><TITLE><![CDATA[Whois Ω "
                                    u"名]]></TITLE><CMDLINE><![CDATA[/usr/bin/whois "
                                    u"%VISITOR_REFERRER%]]></CMDLINE></TOOL>\n"));
    ASSERT_EQ(m_live.size(), 1u);
    EXPECT_EQ(m_live.at(1).Title, "Whois Ω 名");
    EXPECT_EQ(m_rebuilds, 1);

    {
        // Opened again, the file's tool is there, selected; removing it leaves nothing.
        auto dialog = Open();
        EXPECT_EQ(Rows(*dialog), std::vector<std::string>{"Whois Ω 名"});
        EXPECT_EQ(Utf8(dialog->CommandLineEdit().GetValue()), "/usr/bin/whois %VISITOR_REFERRER%");
        Press(*dialog, 1028);
        EXPECT_TRUE(Rows(*dialog).empty());
        EXPECT_FALSE(FieldsEnabled(*dialog));
        EXPECT_TRUE(dialog->TitleEdit().GetValue().empty());
        Press(*dialog, wxID_OK);
    }
    EXPECT_TRUE(std::filesystem::exists(m_path));
    EXPECT_EQ(std::filesystem::file_size(m_path), 0u);
    EXPECT_TRUE(m_live.empty());
    EXPECT_EQ(m_rebuilds, 2);
    EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(ExternalToolsDialog, CancelGivesTheRunningConsoleTheFilesToolsBack) {
    ASSERT_TRUE(console::SaveExternalTools(m_path, {{2, {2, false, "Ping", "ping %VISITOR_IP%"}}}));
    const std::string before = guitest::ReadFile(m_path);
    // Edits the running console has but never saved are dropped when the dialog opens.
    m_live[9] = {9, true, "Never saved", "rm -rf /"};
    {
        auto dialog = Open();
        EXPECT_EQ(Rows(*dialog), std::vector<std::string>{"Ping"});
        dialog->CommandLineEdit().SetValue("sh -c 'id'");
        Press(*dialog, 1027);
        Press(*dialog, wxID_CANCEL);
        EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
    }
    ASSERT_EQ(m_live.size(), 1u);
    EXPECT_EQ(m_live.at(2).CommandLine, "ping %VISITOR_IP%");
    EXPECT_EQ(guitest::ReadFile(m_path), before);
    EXPECT_EQ(m_rebuilds, 1);

    // Closed by the modal host without a button (as a window manager's close would): the same.
    m_live[9] = {9, true, "Never saved", "rm -rf /"};
    RunExternalToolsDialog(m_frame, m_live, m_path, [this] { ++m_rebuilds; });
    ASSERT_EQ(m_live.size(), 1u);
    EXPECT_EQ(m_live.count(2), 1u);
}

TEST_F(ExternalToolsDialog, TextTheFileCannotCarryIsRefusedAndTheDialogStays) {
    ASSERT_TRUE(console::SaveExternalTools(
        m_path, {{1, {1, true, "Alpha", "alpha"}}, {2, {2, true, "Beta", "beta"}}}));
    const std::string before = guitest::ReadFile(m_path);
    for (const std::string bad : {"x]]></TITLE><CMDLINE>", "a</TOOL><TOOL><ID>1", "<CMDLINE>"}) {
        SCOPED_TRACE(bad);
        m_boxes.boxes.clear();
        auto dialog = Open();
        Select(*dialog, 1);
        dialog->CommandLineEdit().SetValue(wxString::FromUTF8("beta " + bad));
        Select(*dialog, 0);
        Press(*dialog, wxID_OK);
        EXPECT_TRUE(dialog->IsShown());
        EXPECT_NE(dialog->GetReturnCode(), wxID_OK);
        ASSERT_EQ(m_boxes.boxes.size(), 1u);
        EXPECT_NE(m_boxes.boxes[0].find("Beta"), std::string::npos) << m_boxes.boxes[0];
        // The tool that holds it is shown.
        EXPECT_EQ(Utf8(dialog->TitleEdit().GetValue()), "Beta");
        EXPECT_EQ(guitest::ReadFile(m_path), before);
        Press(*dialog, wxID_CANCEL);
    }
}

TEST_F(ExternalToolsDialog, AFailedSaveSaysSoAndTheConsoleKeepsTheEdits) {
    m_path = m_folder.File("no such folder/et.dat");
    auto dialog = Open();
    Press(*dialog, 1027);
    dialog->CommandLineEdit().SetValue("xterm");
    Press(*dialog, wxID_OK);
    EXPECT_EQ(m_boxes.boxes, std::vector<std::string>{
                                 "An error occured while attempting to save the external tool "
                                 "settings"});
    ASSERT_EQ(m_live.size(), 1u);
    EXPECT_EQ(m_live.at(1).CommandLine, "xterm");
    EXPECT_EQ(m_rebuilds, 1);
}

TEST_F(ExternalToolsDialog, RenamingKeepsTheRowsPlaceAndTheVariablesAppendOnlyToAProgram) {
    ASSERT_TRUE(console::SaveExternalTools(m_path, {{1, {1, false, "beta", "b"}},
                                                    {2, {2, false, "Alpha", ""}},
                                                    {4, {4, true, "gamma", "g"}}}));
    auto dialog = Open();
    // Sorted without regard to case when filled; the first row is shown.
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    EXPECT_EQ(Utf8(dialog->TitleEdit().GetValue()), "Alpha");
    EXPECT_FALSE(dialog->VisitorMenuCheck().GetValue());
    // An empty command line takes no variable.
    for (const unsigned command : {kInsertVisitorIp, kInsertVisitorHostName, kInsertReferrer}) {
        dialog->OnInsertVariable(command);
    }
    EXPECT_TRUE(dialog->CommandLineEdit().GetValue().empty());
    // The new tool takes the free id 3 and its sorted place.
    Press(*dialog, 1027);
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{"Alpha", "beta", "gamma", "New Menu Item"}));
    EXPECT_EQ(dialog->Table().Find(3)->Title, "New Menu Item");
    dialog->SetChosenProgram("/opt/my tools/run");
    dialog->OnInsertVariable(kInsertVisitorIp);
    dialog->OnInsertVariable(kInsertVisitorHostName);
    EXPECT_EQ(Utf8(dialog->CommandLineEdit().GetValue()),
              "'/opt/my tools/run' %VISITOR_IP% %VISITOR_HOSTNAME%");
    // A renamed row stays where it is.
    Select(*dialog, 0);
    dialog->TitleEdit().SetValue("zulu");
    EXPECT_EQ(Rows(*dialog), (std::vector<std::string>{"zulu", "beta", "gamma", "New Menu Item"}));
    dialog->VisitorMenuCheck().SetValue(true);
    wxCommandEvent clicked(wxEVT_CHECKBOX, dialog->VisitorMenuCheck().GetId());
    clicked.SetEventObject(&dialog->VisitorMenuCheck());
    clicked.SetInt(1);
    dialog->VisitorMenuCheck().GetEventHandler()->ProcessEvent(clicked);
    Press(*dialog, wxID_OK);
    EXPECT_EQ(m_live.at(2).Title, "zulu");
    EXPECT_TRUE(m_live.at(2).VisitorMenu);
    EXPECT_EQ(m_live.at(3).CommandLine, "'/opt/my tools/run' %VISITOR_IP% %VISITOR_HOSTNAME%");
    // Opened again, sorted again.
    auto again = Open();
    EXPECT_EQ(Rows(*again), (std::vector<std::string>{"beta", "gamma", "New Menu Item", "zulu"}));
    Press(*again, wxID_CANCEL);
}

TEST(ExternalToolsInTheProgram, TheToolsMenuListsTheFilesToolsAndItsCommandOpensTheDialog) {
    qmtest::TempFolder folder;
    guitest::AgentServer agents;
    agents.Start("pw 1");
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    const std::string home = folder.Path() + "/home";
    agents.SignInAtStart(home, "pw 1");
    const std::string data = home + "/.local/share/Quillmere";
    std::filesystem::create_directories(data);
    ASSERT_TRUE(console::SaveExternalTools(data + "/et.dat",
                                           {{1, {1, true, "Whois Ω", "whois %VISITOR_IP%"}}}));

    guitest::ConsoleProcess console(home, "tools");
    ASSERT_TRUE(console.Start()) << console.Diagnostics();
    ASSERT_TRUE(console.WaitForLine("StatusButton 200")) << console.Diagnostics();
    ASSERT_TRUE(console.Send("log-menu"));
    ASSERT_TRUE(console.WaitForLine("Menu end")) << console.Diagnostics();
    std::string listed;
    for (const std::string& line : console.LogLines()) {
        if (line.find(" &Tools/Whois Ω") != std::string::npos) {
            listed = line;
        }
    }
    EXPECT_FALSE(listed.empty()) << console.Diagnostics();
    ASSERT_TRUE(console.Send("command 32887"));
    EXPECT_TRUE(console.WaitForLine("ExternalToolsDlg")) << console.Diagnostics();
    ASSERT_TRUE(console.Send("command 57665"));
    EXPECT_EQ(console.WaitForExit(), 0) << console.Diagnostics();
}

}  // namespace
