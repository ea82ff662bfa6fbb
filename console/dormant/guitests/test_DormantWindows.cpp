// The dormant windows on a real display, driven by real pointer input (xdotool): the chart's
// clicks reach its parent, the alert slides in and a click on it posts its message, the toggle
// button follows the pointer, the preview's header folds, the HTML control takes "app:" links as
// commands, the co-browser's commands reach the main window, the dialogs keep their choices.
// Screenshots go to the output folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/core/MessagePort.h"
#include "console/dormant/ui/BrowserControls.h"
#include "console/dormant/ui/DormantWindows.h"
#include "console/dormant/ui/NSChartCtrl.h"
#include "console/ui/guitests/GuiWait.h"
#include "console/wxport/WxUiThread.h"

namespace {

using namespace dormant;
using guitest::RunUntil;

// The pointer moves to the window's point (in its client area) and, when asked, clicks.
bool Pointer(wxWindow* window, const wxPoint& point, const std::string& then = std::string()) {
    const wxPoint screen = window->ClientToScreen(point);
    const std::string command = "xdotool mousemove " + std::to_string(screen.x) + " " +
                                std::to_string(screen.y) + (then.empty() ? "" : " " + then);
    return std::system(command.c_str()) == 0;
}

// Waits until the window has been painted: it is then mapped, placed, and its points have
// places on the screen.
bool Painted(wxWindow* window) {
    auto painted = std::make_shared<bool>(false);
    auto note = [painted](wxPaintEvent& event) {
        *painted = true;
        event.Skip();
    };
    window->Bind(wxEVT_PAINT, note);
    window->Refresh();
    const bool ok = RunUntil([&] { return *painted; });
    window->Unbind(wxEVT_PAINT, note);
    return ok;
}

// Waits until the window manager has put the popup where it was last moved to (asked of the X
// server, not the toolkit's own record). The slide's moves reach the screen later than they are
// made: a point computed before then lands elsewhere once the popup has caught up.
bool SettledAt(wxTopLevelWindow* window, const wxPoint& place) {
    return RunUntil([&] {
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(window->GetHandle()), &x, &y);
        return wxPoint(x, y) == place;
    });
}

// The whole screen into the output folder.
void Shot(const std::string& name) {
    wxTheApp->Yield(true);
    const char* folder = std::getenv("QM_TEST_OUTPUT");
    const std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_EQ(std::system(("import -window root '" + path + "' >/dev/null 2>&1").c_str()), 0)
        << path;
}

// The toolkit asserts on menu ids past 16 bits, where the co-browser's commands (32840 on) have
// always been; GTK takes any int, and the program's release build has no assertions. Any other
// assertion fails the test.
void IgnoreMenuIdAssertion(const wxString& file, int line, const wxString&, const wxString& cond,
                           const wxString& message) {
    if (message != "invalid itemid value") {
        ADD_FAILURE() << file << ":" << line << " " << cond << " " << message;
    }
}

class DormantWindows : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame =
            new wxFrame(nullptr, wxID_ANY, "dormant windows", wxPoint(40, 40), wxSize(900, 560));
        m_panel = new wxPanel(m_frame);
        m_frame->Show();
    }
    void TearDown() override {
        m_frame->Destroy();
        wxTheApp->Yield(true);
    }

    wxFrame* m_frame = nullptr;
    wxPanel* m_panel = nullptr;
};

TEST_F(DormantWindows, ChartClicksReachTheParent) {
    auto* chart = new CNSChartCtrl(m_panel, 4711, wxPoint(10, 10), wxSize(480, 320));
    chart->SetTitle("Visitors per day");
    chart->SetData({{120, "Mon"}, {347, "Tue"}, {90, "Wed"}, {260, "Thu"}, {20, "Fri"}}, 5);
    std::vector<ChartClick> clicks;
    std::vector<int> codes;
    m_panel->Bind(EVT_NSCHART_CLICK, [&](CNSChartClickEvent& event) {
        EXPECT_EQ(event.GetEventObject(), chart);
        EXPECT_EQ(event.GetId(), 4711);
        codes.push_back(event.GetCode());
        clicks.push_back(event.GetClick());
    });
    ASSERT_TRUE(Painted(chart));

    const ChartRect bar = chart->GetLayout().bars[1];
    ASSERT_TRUE(Pointer(chart, wxPoint((bar.left + bar.right) / 2, bar.bottom - 5), "click 1"));
    ASSERT_TRUE(RunUntil([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks[0].index, 1);
    EXPECT_DOUBLE_EQ(clicks[0].value, 347);
    EXPECT_EQ(clicks[0].label, u"Tue");
    EXPECT_EQ(codes[0], 1);
    EXPECT_EQ(chart->GetSelected(), 1);
    chart->Update();
    Shot("dormant-chart.png");

    // Above every bar: none selected, and the parent is told so.
    ASSERT_TRUE(Pointer(chart, wxPoint((bar.left + bar.right) / 2, bar.top - 10), "click 1"));
    ASSERT_TRUE(RunUntil([&] { return clicks.size() == 2; }));
    EXPECT_EQ(clicks[1].index, -1);
    EXPECT_TRUE(clicks[1].label.empty());
    EXPECT_EQ(chart->GetSelected(), -1);

    chart->SetData({}, 0);
    EXPECT_EQ(chart->GetNotice(), "You are not signed in");
    chart->SetSignedInTest([] { return true; });
    EXPECT_EQ(chart->GetNotice(), "There are no visitor statistics");
}

TEST_F(DormantWindows, TheAlertSlidesInAndAClickPostsItsMessage) {
    console::CWxUiThread ui;
    int connects = 0;
    int readies = 0;
    auto target = console::CMessagePort::Create(ui, [&](console::Event& event) {
        connects += std::holds_alternative<console::msg::Connect>(event) ? 1 : 0;
        readies += std::holds_alternative<console::msg::Ready>(event) ? 1 : 0;
        return 1;
    });
    const wxRect area = wxDisplay(0u).GetClientArea();
    CAlertWnd::Options options;
    options.text = "Incoming chat from a visitor";
    options.direction = AlertDirection::kUp;
    options.size = wxSize(220, 90);
    options.start = wxPoint(area.GetRight() - 240, area.GetBottom() - 120);
    options.target = target;
    options.message = [] { return console::Event(console::msg::Connect{}); };
    const wxPoint shown(options.start.x, options.start.y - 90);
    wxWeakRef<CAlertWnd> alert = new CAlertWnd(options);
    ASSERT_TRUE(RunUntil([&] { return alert && alert->GetState() == AlertSlide::State::kShown; }));
    ASSERT_TRUE(SettledAt(alert, shown));
    Shot("dormant-alert.png");

    // A click on its text posts the message, then closes it.
    ASSERT_TRUE(Pointer(alert, wxPoint(80, 50), "click 1"));
    ASSERT_TRUE(RunUntil([&] { return !alert; }));
    ASSERT_TRUE(RunUntil([&] { return connects == 1; }));

    // A click in the close area only closes it.
    wxWeakRef<CAlertWnd> second = new CAlertWnd(options);
    ASSERT_TRUE(
        RunUntil([&] { return second && second->GetState() == AlertSlide::State::kShown; }));
    ASSERT_TRUE(SettledAt(second, shown));
    const wxRect close = second->GetCloseArea();
    ASSERT_TRUE(Pointer(second, wxPoint(close.GetLeft() + 8, close.GetTop() + 8), "click 1"));
    ASSERT_TRUE(RunUntil([&] { return !second; }));
    // Whatever the click posted arrives before a message posted after it.
    target->Post(console::Event(console::msg::Ready{}));
    ASSERT_TRUE(RunUntil([&] { return readies == 1; }));
    EXPECT_EQ(connects, 1);
    target->Close();
}

wxBitmap Square(const wxColour& colour) {
    wxBitmap bitmap(32, 32);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
    return bitmap;
}

TEST_F(DormantWindows, TheToggleButtonFollowsThePointerAndThePreviewFoldsItsHeader) {
    auto* button = new CToggleBmpButton(m_panel, 300, Square(*wxBLUE), wxPoint(20, 20));
    button->SetBitmap(ToggleBitmap::kHover, Square(*wxGREEN));
    button->SetBitmap(ToggleBitmap::kSelected, Square(*wxRED));
    int clicks = 0;
    button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
    auto* preview = new CPreviewPane(m_panel, wxID_ANY);
    preview->SetSize(100, 20, 420, 220);
    auto* tool = new CExternalToolConfigDlg(m_frame);
    tool->Move(560, 300);
    tool->Show();
    ASSERT_TRUE(Painted(button) && Painted(preview) && Painted(tool));
    EXPECT_EQ(preview->GetBody()->GetPosition().y, 35);
    EXPECT_EQ(preview->GetBody()->GetValue(), "Message body goes here...");

    ASSERT_TRUE(Pointer(m_panel, wxPoint(60, 300)));
    ASSERT_TRUE(Pointer(button, wxPoint(16, 16)));
    ASSERT_TRUE(RunUntil([&] { return button->IsHovering(); }));
    EXPECT_EQ(button->GetCurrentBitmap(), ToggleBitmap::kHover);
    Shot("dormant-windows.png");
    ASSERT_TRUE(Pointer(m_panel, wxPoint(60, 300)));
    ASSERT_TRUE(RunUntil([&] { return !button->IsHovering(); }));
    EXPECT_EQ(button->GetCurrentBitmap(), ToggleBitmap::kNormal);
    ASSERT_TRUE(Pointer(button, wxPoint(16, 16), "click 1"));
    ASSERT_TRUE(RunUntil([&] { return clicks == 1; }));

    // A double click in the header folds it to 5 pixels, and one in what is left of it unfolds it.
    ASSERT_TRUE(Pointer(preview, wxPoint(200, 10), "click --repeat 2 --delay 80 1"));
    ASSERT_TRUE(RunUntil([&] { return !preview->IsHeaderExpanded(); }));
    EXPECT_EQ(preview->GetBody()->GetPosition().y, 5);
    ASSERT_TRUE(Pointer(preview, wxPoint(200, 2), "click --repeat 2 --delay 80 1"));
    ASSERT_TRUE(RunUntil([&] { return preview->IsHeaderExpanded(); }));
    EXPECT_EQ(preview->GetBody()->GetPosition().y, 35);
    tool->Destroy();
}

class CommandHtmlCtrl : public CHtmlCtrl {
public:
    void OnAppCommand(const std::string& command) override { commands.push_back(command); }
    void OnNavigateComplete(const std::string& address) override {
        CHtmlCtrl::OnNavigateComplete(address);
        loaded.push_back(address);
    }
    std::vector<std::string> commands;
    std::vector<std::string> loaded;
};

// The current item a visitor chat dialog's grandparent holds.
class HolderPanel : public wxPanel, public ICurrentItemHolder {
public:
    explicit HolderPanel(wxWindow* parent) : wxPanel(parent) {}
    std::string GetCurrentItemText() const override { return "Visitor 12 *"; }
};

TEST_F(DormantWindows, BrowserControlsAndDialogs) {
    CommandHtmlCtrl html;
    ASSERT_TRUE(html.Create(m_panel, wxID_ANY));
    html.GetView()->SetSize(10, 10, 400, 200);
    // The page follows its own link as soon as it is there.
    html.LoadHTML(
        "<body onload=\"document.getElementById('l').click()\">"
        "<a id='l' href='APP:open-chat?id=3'>open</a></body>");
    ASSERT_TRUE(RunUntil([&] { return !html.commands.empty(); }));
    EXPECT_EQ(html.commands, std::vector<std::string>{"open-chat?id=3"});
    wxTheApp->Yield(true);
    for (const std::string& address : html.loaded) {
        EXPECT_EQ(address.find("open-chat"), std::string::npos) << address;  // never navigated
    }

    // A right click in the shared page opens the co-browser's own menu, not the page's; the
    // command taken in it reaches the main window.
    std::vector<int> commands;
    m_frame->Bind(wxEVT_MENU, [&](wxCommandEvent& event) { commands.push_back(event.GetId()); });
    const wxAssertHandler_t assertions = wxSetAssertHandler(IgnoreMenuIdAssertion);
    CCoBrowser cobrowser;
    cobrowser.SetCommandWindow(m_frame);
    ASSERT_TRUE(cobrowser.Create(m_panel, wxID_ANY));
    cobrowser.GetView()->SetSize(420, 170, 400, 200);
    cobrowser.LoadHTML("<body style='margin:0;height:190px'>A page shared with a visitor</body>");
    ASSERT_TRUE(RunUntil([&] { return cobrowser.HasDocument(); }));
    std::vector<std::string> labels;
    cobrowser.GetView()->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        if (event.GetMenu() != nullptr && labels.empty()) {
            for (const wxMenuItem* item : event.GetMenu()->GetMenuItems()) {
                labels.push_back(item->IsSeparator() ? "-"
                                                     : item->GetItemLabelText().ToStdString());
            }
            // The menu holds the keyboard once it is up: down past "Highlight" and the
            // separator to "Point Right", and take it.
            EXPECT_EQ(std::system("xdotool key Down Down Return"), 0);
        }
        event.Skip();
    });
    ASSERT_TRUE(Pointer(cobrowser.GetView(), wxPoint(120, 80), "click 3"));
    ASSERT_TRUE(RunUntil([&] { return !commands.empty(); }));
    EXPECT_EQ(labels, (std::vector<std::string>{"Highlight", "-", "Point Right", "Point Left", "-",
                                                "Start Session", "End Session"}));
    EXPECT_EQ(commands, std::vector<int>{32841});
    cobrowser.SendCommand(32843);
    ASSERT_TRUE(RunUntil([&] { return commands.size() == 2; }));
    EXPECT_EQ(commands[1], 32843);
    wxSetAssertHandler(assertions);

    // Button 1016 keeps the dialog open with choice 2; OK then closes it with choice 1.
    CVisitorActionsDlg actions(m_frame, "Visitor");
    bool openAfterSecond = false;
    int choiceAfterSecond = 0;
    actions.CallAfter([&] {
        wxCommandEvent second(wxEVT_BUTTON, CVisitorActionsDlg::kSecondChoiceId);
        actions.ProcessWindowEvent(second);
        choiceAfterSecond = actions.GetChoice();
        openAfterSecond = actions.IsModal();
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        actions.ProcessWindowEvent(ok);
    });
    EXPECT_EQ(actions.ShowModal(), wxID_OK);
    EXPECT_EQ(choiceAfterSecond, 2);
    EXPECT_TRUE(openAfterSecond);
    EXPECT_EQ(actions.GetChoice(), 1);
    EXPECT_NE(actions.FindWindow(CVisitorActionsDlg::kIconId), nullptr);

    auto* holder = new HolderPanel(m_panel);
    auto* inner = new wxPanel(holder);
    CVisitorChatDlg chat(inner, wxID_ANY, "Chat");
    EXPECT_EQ(chat.GetPaintedText(), "Visitor 12");
    CVisitorChatDlg orphan(m_panel, wxID_ANY, "Chat");
    EXPECT_EQ(orphan.GetPaintedText(), "");

    // Made through their class information only.
    wxObject* view = wxCreateDynamicObject("CSiteVisitorsView");
    EXPECT_NE(dynamic_cast<CSiteVisitorsView*>(view), nullptr);
    delete view;
    auto* browser = dynamic_cast<CWebBrowser2*>(wxCreateDynamicObject("CWebBrowser2"));
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(browser->Create(m_panel, wxID_ANY, wxPoint(420, 10), wxSize(200, 150)));
    EXPECT_NE(browser->GetView(), nullptr);
}

}  // namespace
