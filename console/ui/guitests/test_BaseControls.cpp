// The base controls on a real display, driven by real clicks: the dialog header grows its dialog
// and moves the controls below it; the tab control asks its parent before a tab closes (a vetoed
// tab stays) and tells it about clicked tab changes, also through the splitter; the emoticon bar
// floats without a title, inserts its pick and goes when the agent clicks elsewhere; the
// settings rows keep the spin within its range and put a chosen file into the setting.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <thread>

#include "console/core/Settings.h"
#include "console/pages/CommandMap.h"
#include "console/ui/AboutDialog.h"
#include "console/ui/DialogHeader.h"
#include "console/ui/Pictures.h"
#include "console/ui/SettingsItems.h"
#include "console/ui/SplitterWndEx.h"
#include "console/ui/TabNotify.h"
#include "console/ui/TitlelessToolBar.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiWait.h"
#include "console/wxport/WxUiThread.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace console::ui;

using guitest::RunUntil;

// A real click at a point of the screen. Clicks in a row are single clicks: the desktop takes
// no two of them for a double click.
void ClickAt(const wxPoint& screenPoint) {
    gdk_display_set_double_click_time(gdk_display_get_default(), 0);
    wxUIActionSimulator mouse;
    mouse.MouseMove(screenPoint);
    RunUntil([&] { return wxGetMousePosition() == screenPoint; }, 5000);
    mouse.MouseClick();
}

wxPoint Centre(const wxRect& rect) {
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

// A parent window's port that records what arrives and answers the tab-close question.
class RecordingParent {
public:
    explicit RecordingParent(console::IUiThread& ui) {
        m_port = console::CMessagePort::Create(ui, [this](console::Event& event) {
            if (std::holds_alternative<console::msg::TabClose>(event)) {
                ++closeRequests;
                return agree ? 1 : 0;
            }
            if (std::holds_alternative<console::msg::TabChanged>(event)) {
                ++tabChanges;
            }
            return 0;
        });
    }
    ~RecordingParent() { m_port->Close(); }
    const std::shared_ptr<console::CMessagePort>& Port() const { return m_port; }

    bool agree = false;
    int closeRequests = 0;
    int tabChanges = 0;

private:
    std::shared_ptr<console::CMessagePort> m_port;
};

class BaseControls : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame =
            new wxFrame(nullptr, wxID_ANY, "Base controls", wxPoint(40, 40), wxSize(720, 520));
        m_frame->Show();
        ASSERT_TRUE(RunUntil([&] { return m_frame->IsShownOnScreen(); }));
    }
    void TearDown() override {
        bool gone = false;
        m_frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
            event.Skip();
            if (event.GetEventObject() == m_frame) {
                gone = true;
            }
        });
        m_frame->Destroy();
        EXPECT_TRUE(RunUntil([&] { return gone; }));
    }

    // Shows the tab control's pages and waits until its tabs are laid out.
    wxAuiTabCtrl* LaidOutTabs(CTabNotify& tabs) {
        wxAuiTabCtrl* strip = tabs.GetActiveTabCtrl();
        RunUntil([&] {
            return strip->IsShownOnScreen() && strip->GetPageCount() > 0 &&
                   strip->GetPage(strip->GetPageCount() - 1).rect.width > 0;
        });
        return strip;
    }
    // A point of the tab on the screen: the middle of the run of points its own hit test names.
    static wxPoint TabPoint(wxAuiTabCtrl* strip, size_t page) {
        const wxSize size = strip->GetClientSize();
        int first = -1, last = -1;
        for (int x = 0; x < size.x; ++x) {
            wxWindow* hit = nullptr;
            if (strip->TabHitTest(x, size.y / 2, &hit) && hit == strip->GetWindowFromIdx(page)) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        return strip->ClientToScreen(wxPoint((first + last) / 2, size.y / 2));
    }
    // The strip's close button on the screen: the point its own hit test names.
    static std::optional<wxPoint> CloseButtonPoint(wxAuiTabCtrl* strip) {
        const wxSize size = strip->GetClientSize();
        for (int x = size.x - 1; x >= 0; --x) {
            wxAuiTabContainerButton* button = nullptr;
            if (strip->ButtonHitTest(x, size.y / 2, &button) && button->id == wxAUI_BUTTON_CLOSE) {
                return strip->ClientToScreen(Centre(button->rect));
            }
        }
        return std::nullopt;
    }
    CTabNotify* NewTabs(wxWindow* parent, const std::shared_ptr<console::CMessagePort>& port) {
        auto* tabs = new CTabNotify(parent);
        for (const char* caption : {"Chat with Zoe", "Chat with Max", "Agents"}) {
            tabs->AddPage(new wxTextCtrl(tabs, wxID_ANY, caption), caption);
        }
        tabs->SetNotifyPort(port);
        return tabs;
    }

    console::CWxUiThread m_ui;
    wxFrame* m_frame = nullptr;
};

// The About box has its OK button, which has the focus, and Escape closes the box as OK does.
TEST_F(BaseControls, TheAboutBoxHasItsOkButtonAndClosesWithEscape) {
    CAboutDialog about(m_frame, "Version 4.0.497.4");
    auto* ok = dynamic_cast<wxButton*>(about.FindWindow(wxID_OK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetLabel(), "OK");
    EXPECT_TRUE(ok->IsShown());
    EXPECT_EQ(about.GetDefaultItem(), ok);
    // Once the box is on screen with its button focused, the key goes to it as a user's would.
    // A window manager busy with other windows may not activate the box: then the key comes as
    // the toolkit hands it to a dialog, so that what is tested is still the box's own Escape.
    wxTimer timer;
    int ticks = 0;
    int shownTicks = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        shownTicks += about.IsShownOnScreen() ? 1 : 0;
        if (about.IsShownOnScreen() && about.IsActive() && wxWindow::FindFocus() == ok) {
            timer.Stop();
            wxUIActionSimulator keys;
            keys.Char(WXK_ESCAPE);
        } else if (shownTicks > 100) {
            timer.Stop();
            wxKeyEvent escape(wxEVT_CHAR_HOOK);
            escape.m_keyCode = WXK_ESCAPE;
            escape.SetEventObject(&about);
            about.GetEventHandler()->ProcessEvent(escape);
        } else if (ticks > 3000) {
            timer.Stop();
            about.EndModal(wxID_ABORT);
        }
    });
    timer.Start(20);
    EXPECT_EQ(about.ShowModal(), wxID_OK);
}

TEST_F(BaseControls, TheHeaderGrowsItsDialogAndMovesTheControlsBelowIt) {
    wxDialog dialog(m_frame, wxID_ANY, "Change Password", wxDefaultPosition, wxSize(320, 160));
    auto* first = new wxButton(&dialog, wxID_OK, "OK", wxPoint(20, 30));
    auto* second = new wxButton(&dialog, wxID_CANCEL, "Cancel", wxPoint(140, 70));
    const wxSize before = dialog.GetSize();
    const wxPoint firstBefore = first->GetPosition();
    const wxPoint secondBefore = second->GetPosition();

    auto* header = new CDialogHeader;
    header->SetTitle("Change Password");
    header->SetDescription("Please enter your new password");
    header->SetIcon(IconPicture(console::PictureId::kConsole));
    ASSERT_TRUE(header->AttachToDialog(&dialog));
    header->ShiftDialogControls(&dialog);

    const int height = header->GetHeaderHeight();
    EXPECT_EQ(height, header->GetLayout().HeaderHeight(45));
    EXPECT_EQ(dialog.GetSize().y, before.y + height);
    EXPECT_EQ(header->GetPosition(), wxPoint(-1, -1));
    EXPECT_EQ(header->GetSize(), wxSize(before.x, height));
    EXPECT_EQ(first->GetPosition(), firstBefore + wxPoint(0, height));
    EXPECT_EQ(second->GetPosition(), secondBefore + wxPoint(0, height));
    // A header on a dialog without a window: nothing.
    wxDialog unborn;
    CDialogHeader spare;
    EXPECT_FALSE(spare.AttachToDialog(&unborn));
}

TEST_F(BaseControls, ATabCloseTheParentRefusesLeavesTheTabOpen) {
    RecordingParent parent(m_ui);
    CTabNotify* tabs = NewTabs(m_frame, parent.Port());
    m_frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    m_frame->GetSizer()->Add(tabs, 1, wxEXPAND);
    m_frame->Layout();
    wxAuiTabCtrl* strip = LaidOutTabs(*tabs);
    const std::optional<wxPoint> close = CloseButtonPoint(strip);
    ASSERT_TRUE(close);

    ClickAt(*close);
    ASSERT_TRUE(RunUntil([&] { return parent.closeRequests == 1; }));
    EXPECT_EQ(tabs->GetPageCount(), 3u);

    parent.agree = true;
    ClickAt(*close);
    ASSERT_TRUE(RunUntil([&] { return tabs->GetPageCount() == 2u; }));
    EXPECT_EQ(parent.closeRequests, 2);
    EXPECT_EQ(tabs->GetPageText(0), "Chat with Max");
}

TEST_F(BaseControls, OnlyAClickThatChangesTheTabTellsTheParentAlsoThroughTheSplitter) {
    RecordingParent parent(m_ui);
    auto* splitter = new CSplitterWndEx(m_frame, m_ui);
    splitter->SetParentPort(parent.Port());
    CTabNotify* tabs = NewTabs(splitter, splitter->GetPort());
    splitter->SplitHorizontally(new wxTextCtrl(splitter, wxID_ANY, "Visitors"), tabs, 150);
    m_frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    m_frame->GetSizer()->Add(splitter, 1, wxEXPAND);
    m_frame->Layout();
    wxAuiTabCtrl* strip = LaidOutTabs(*tabs);

    // Selected by code, then a click on the tab already selected: neither tells the parent.
    tabs->SetSelection(1);
    ASSERT_TRUE(RunUntil([&] { return strip->GetActivePage() == 1; }));
    ClickAt(TabPoint(strip, 1));
    // The click that changes the tab is the marker the earlier ones are counted against.
    ClickAt(TabPoint(strip, 2));
    ASSERT_TRUE(RunUntil([&] { return tabs->GetSelection() == 2 && parent.tabChanges > 0; }));
    EXPECT_EQ(parent.tabChanges, 1);
}

TEST_F(BaseControls, TheEmoticonBarFloatsWithoutATitleAndInsertsItsPick) {
    auto* input =
        new wxTextCtrl(m_frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    m_frame->SetSizer(new wxBoxSizer(wxVERTICAL));
    m_frame->GetSizer()->Add(input, 1, wxEXPAND);
    m_frame->Layout();
    const std::vector<CTitlelessToolBar::Button> buttons = EmoticonButtons();
    CTitlelessToolBar* bar = nullptr;
    int hidden = 0;
    // What the frame does with a pick: into the chat input, then the bar goes.
    bar = new CTitlelessToolBar(m_frame, buttons, [&](int id) {
        input->WriteText(
            wxString::FromUTF8(console::pages::cmd::EmoticonText(static_cast<unsigned>(id))));
        bar->Dismiss();
    });
    bar->SetOnHidden([&] { ++hidden; });

    const wxPoint at = m_frame->ClientToScreen(wxPoint(100, 100));
    bar->FloatAt(at);
    ASSERT_TRUE(RunUntil([&] { return bar->IsShownOnScreen(); }));
    // A popup window: the window manager gives it no caption and no system menu.
    EXPECT_EQ(gtk_window_get_window_type(GTK_WINDOW(bar->GetHandle())), GTK_WINDOW_POPUP);
    EXPECT_EQ(bar->GetScreenPosition(), at);
    EXPECT_GT(bar->GetSize().x, bar->GetSize().y * 4);  // one row

    wxWindow* third = bar->GetChildren()[2];
    ClickAt(third->GetScreenRect().GetPosition() + wxPoint(12, 12));
    const wxString expected = wxString::FromUTF8(
        console::pages::cmd::EmoticonText(console::pages::cmd::kEmoticonFirst + 2));
    ASSERT_TRUE(RunUntil([&] { return input->GetValue() == expected && !bar->IsShown(); }))
        << input->GetValue();

    // Floated again, then the agent clicks elsewhere: it goes.
    bar->FloatAt(at);
    ASSERT_TRUE(RunUntil([&] { return bar->IsShownOnScreen(); }));
    ClickAt(m_frame->ClientToScreen(wxPoint(500, 350)));
    ASSERT_TRUE(RunUntil([&] { return !bar->IsShown() && hidden == 1; }));
    EXPECT_EQ(input->GetValue(), expected);
    bar->Destroy();
}

class SettingsRows : public BaseControls {
protected:
    void SetUp() override {
        BaseControls::SetUp();
        m_settings = std::make_unique<CSettings>(m_folder.Path() + "/settings.ini",
                                                 m_folder.Path() + "/key");
        m_grid = new wxPropertyGrid(m_frame, wxID_ANY, wxDefaultPosition, wxSize(600, 400));
        m_frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        m_frame->GetSizer()->Add(m_grid, 1, wxEXPAND);
        m_frame->Layout();
        // The dialog's owner writes each changed row into its setting.
        m_grid->Bind(wxEVT_PG_CHANGED, [this](wxPropertyGridEvent& event) {
            ++m_changes;
            if (event.GetPropertyName() == "Number of minutes") {
                m_settings->SetAwayIdleMin(static_cast<int>(event.GetValue().GetLong()));
            } else if (event.GetPropertyName() == "Skin File") {
                m_settings->SetSkinFile(event.GetValue().GetString().ToStdString(wxConvUTF8));
            }
        });
    }
    void TearDown() override {
        SetFileChooser(nullptr);
        BaseControls::TearDown();
    }

    // Selects the row and waits for its editor's second control (the spin or "..." button).
    wxWindow* EditorButton(wxPGProperty* row) {
        m_grid->SelectProperty(row, true);
        RunUntil([&] {
            return m_grid->GetEditorControlSecondary() != nullptr &&
                   m_grid->GetEditorControlSecondary()->IsShownOnScreen();
        });
        return m_grid->GetEditorControlSecondary();
    }
    static void Spin(wxWindow* button, wxEventType direction) {
        wxSpinEvent event(direction, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    static void Press(wxWindow* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }

    qmtest::TempFolder m_folder;
    std::unique_ptr<CSettings> m_settings;
    wxPropertyGrid* m_grid = nullptr;
    int m_changes = 0;
};

TEST_F(SettingsRows, TheSpinStepsByOneAndNeverBelowZero) {
    wxPGProperty* minutes = m_grid->Append(new CCustomItemSpin("Number of minutes", 0));
    wxWindow* spin = EditorButton(minutes);
    ASSERT_NE(dynamic_cast<wxSpinButton*>(spin), nullptr);

    Spin(spin, wxEVT_SPIN_UP);
    ASSERT_TRUE(RunUntil([&] { return m_settings->GetAwayIdleMin() == 1; }));
    // Down from 0 stays 0: a negative idle limit would break away-on-idle.
    Spin(spin, wxEVT_SPIN_DOWN);
    Spin(spin, wxEVT_SPIN_DOWN);
    RunUntil([&] { return minutes->GetValue().GetLong() == 0; });
    EXPECT_EQ(minutes->GetValue().GetLong(), 0);
    EXPECT_EQ(m_settings->GetAwayIdleMin(), 0);

    // The spin button's range of 100 does not bound what it steps to.
    m_grid->ChangePropertyValue(minutes, 100L);
    Spin(spin, wxEVT_SPIN_UP);
    Spin(spin, wxEVT_SPIN_UP);
    Spin(spin, wxEVT_SPIN_DOWN);
    ASSERT_TRUE(RunUntil([&] { return minutes->GetValue().GetLong() == 101; }));
    EXPECT_EQ(m_settings->GetAwayIdleMin(), 101);
}

TEST_F(SettingsRows, AChosenFileLandsInTheSettingAndACancelChangesNothing) {
    wxPGProperty* skin = m_grid->Append(new CCustomItemFileBoxSkin("Skin File", "old.msstyles"));
    m_grid->Append(new CCustomItemFileBox("Sound", "ding.wav"));
    std::vector<FileBoxDialog> asked;
    std::optional<std::string> answer;
    SetFileChooser([&](wxWindow* parent, const FileBoxDialog& dialog) {
        EXPECT_EQ(parent, m_grid);
        asked.push_back(dialog);
        return answer;
    });

    wxWindow* browse = EditorButton(skin);
    ASSERT_NE(browse, nullptr);
    Press(browse);
    ASSERT_TRUE(RunUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].filter, "Skin files (*.msstyles)|*.msstyles|All Files (*.*)|*.*||");
    EXPECT_EQ(asked[0].defaultExtension, "msstyles");
    EXPECT_EQ(WildcardOf(asked[0].filter),
              "Skin files (*.msstyles)|*.msstyles|All Files (*.*)|*.*");
    EXPECT_EQ(skin->GetValueAsString(), "old.msstyles");
    EXPECT_EQ(m_changes, 0);

    const std::string chosen = m_folder.Path() + "/Blue Skin.msstyles";
    answer = chosen;
    Press(browse);
    ASSERT_TRUE(RunUntil([&] { return m_settings->GetSkinFile() == chosen; }));
    EXPECT_EQ(skin->GetValueAsString().ToStdString(wxConvUTF8), chosen);
    EXPECT_EQ(m_changes, 1);

    wxPGProperty* sound = m_grid->GetProperty("Sound");
    Press(EditorButton(sound));
    ASSERT_TRUE(RunUntil([&] { return asked.size() == 3; }));
    EXPECT_EQ(asked[2].filter, "Wav files (*.wav)|*.wav|All Files (*.*)|*.*||");
    EXPECT_EQ(asked[2].initialName, "*.wav");
}

TEST_F(SettingsRows, APictureRowDrawsItsPictureBeforeItsText) {
    wxImage red(16, 16);
    red.SetRGB(wxRect(0, 0, 16, 16), 200, 0, 0);
    auto* row = new CCustomItemIcon("Picture", "text", wxBitmap(red));
    m_grid->Append(row);
    EXPECT_TRUE(row->HasIcon());
    EXPECT_EQ(row->OnMeasureImage(-1), wxSize(16, 16));
    // Drawn into the cell's place, centred in its height.
    wxBitmap cell(40, 20);
    {
        wxMemoryDC dc(cell);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        wxPGPaintData data;
        data.m_parent = m_grid;
        data.m_choiceItem = -1;
        row->OnCustomPaint(dc, wxRect(4, 0, 16, 20), data);
    }
    const wxImage drawn = cell.ConvertToImage();
    EXPECT_EQ(drawn.GetRed(10, 10), 200);
    EXPECT_EQ(drawn.GetRed(1, 10), 255);
    EXPECT_EQ(drawn.GetGreen(10, 1), 255);
    // Without a picture the text has the whole cell.
    auto* bare = new CCustomItemIcon("Bare", "text", wxNullBitmap);
    m_grid->Append(bare);
    EXPECT_FALSE(bare->HasIcon());
    EXPECT_EQ(bare->OnMeasureImage(-1), wxSize(0, 0));
}

TEST_F(BaseControls, ScreenshotOfTheControls) {
    RecordingParent parent(m_ui);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* header = new CDialogHeader;
    wxPanel* panel = new wxPanel(m_frame, wxID_ANY, wxDefaultPosition, wxSize(700, 60));
    header->SetTitle("External Tools");
    header->SetDescription("Add programs to the Tools menu; they start with the visitor's details");
    header->SetIcon(IconPicture(console::PictureId::kConsole));
    ASSERT_TRUE(header->AttachToDialog(panel));
    column->Add(panel, 0, wxEXPAND);
    auto* splitter = new CSplitterWndEx(m_frame, m_ui);
    auto* grid = new wxPropertyGrid(splitter, wxID_ANY);
    grid->Append(new CCustomItemSpin("Number of minutes", 10));
    grid->SetSplitterPosition(150);
    grid->Append(new CCustomItemFileBoxSkin("Skin File", "/usr/share/quillmere/blue.msstyles"));
    grid->Append(new CCustomItemFileBox("New chat sound", "ring.wav"));
    CTabNotify* tabs = NewTabs(splitter, parent.Port());
    splitter->SplitVertically(grid, tabs, 340);
    column->Add(splitter, 1, wxEXPAND);
    m_frame->SetSizer(column);
    m_frame->Layout();
    grid->SelectProperty("Number of minutes", true);
    LaidOutTabs(*tabs);

    auto* bar = new CTitlelessToolBar(m_frame, EmoticonButtons(), nullptr);
    bar->FloatAt(tabs->ClientToScreen(wxPoint(40, 120)));
    ASSERT_TRUE(RunUntil([&] { return bar->IsShownOnScreen() && header->IsShownOnScreen(); }));
    // Painted once more after everything is placed.
    m_frame->Refresh();
    m_frame->Update();
    wxTheApp->Yield(true);
    const std::string path = guitest::OutputFolder() + "/base-controls.png";
    EXPECT_TRUE(guitest::Screenshot(path)) << path;
    bar->Dismiss();
    bar->Destroy();
}

}  // namespace
