// The pieces of the tray and layout in this process, on real windows: the main splitter's sash
// stops at either row's own minimum; the console's popup reports which item a click hit and
// goes through its states to closed; the minimise notice's check box stores "DontWarnMin".
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <chrono>
#include <thread>

#include "console/core/Settings.h"
#include "console/ui/MainSplitter.h"
#include "console/ui/MinTrayNoticeDlg.h"
#include "console/ui/NotificationPopup.h"
#include "console/ui/guitests/GuiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using console::ui::CMainSplitter;
using console::ui::CNotificationPopup;
using guitest::RunUntil;

// Covers the three ways the top row's height is decided: a dragged sash, a row hidden and shown
// again, and a recalculated layout. The frame owns the splitter and the splitter its panels, so
// destroying the frame frees them all.
TEST(MainSplitter, TheSashStopsAtEachRowsOwnMinimum) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "splitter", wxPoint(50, 50), wxSize(400, 700));
    auto* splitter = new CMainSplitter(frame);
    // The third argument is the row's minimum height and the second the height wanted for it. The
    // cases below rest on the minimums 125 and 240.
    splitter->SetRowInfo(0, 150, 125);
    splitter->SetRowInfo(1, 250, 240);
    splitter->SplitRows(new wxPanel(splitter), new wxPanel(splitter));
    frame->Show();
    // Sizes are real only once the frame is laid out. More than 600 pixels also leaves room for
    // both minimums with 300 between the two limits, so the first case must pass unchanged.
    ASSERT_TRUE(RunUntil([&] { return splitter->GetClientSize().y > 600; }));
    const int height = splitter->GetClientSize().y;

    struct Case {
        int asked;
        int got;
    };
    // 50 is raised to the top row's 125, and the full height is lowered until the bottom row keeps
    // 240 under the sash. 125 lies exactly on the limit and stays.
    const Case cases[] = {
        {300, 300}, {50, 125}, {height, height - splitter->GetSashSize() - 240}, {125, 125}};
    for (const Case& c : cases) {
        // The splitter answers by changing the position inside the event, so the result is read
        // back from the event and no mouse drag is needed.
        wxSplitterEvent event(wxEVT_SPLITTER_SASH_POS_CHANGING, splitter);
        event.SetSashPosition(c.asked);
        splitter->ProcessWindowEvent(event);
        EXPECT_EQ(event.GetSashPosition(), c.got) << c.asked;
    }

    // A hidden row is reported and comes back.
    EXPECT_EQ(splitter->GetHiddenPane(), -1);
    splitter->HidePane(1);
    EXPECT_EQ(splitter->GetHiddenPane(), 1);
    splitter->ShowHiddenPane();
    EXPECT_EQ(splitter->GetHiddenPane(), -1);
    // A wanted height of 10 is below the minimum, so the recalculated layout puts the sash at 125.
    splitter->SetRowInfo(0, 10, 125);
    splitter->RecalcLayout();
    EXPECT_EQ(splitter->GetSashPosition(), 125);
    frame->Destroy();
    // wxWidgets deletes a top-level window later, from the event loop, so the loop runs on here to
    // keep the frame from lingering into the next test.
    RunUntil([] { return !wxTheApp->HasPendingEvents(); }, 2000);
}

TEST(NotificationPopup, ReportsTheItemClickedAndCloses) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(50, 50), wxSize(300, 200));
    frame->Show();
    struct Case {
        wxPoint at;
        int id;
    };
    // The close button, the text, and the band where nothing with an id lies.
    const Case cases[] = {{{180, 8}, 32925}, {{100, 80}, 208}, {{100, 140}, 0}};
    // A click closes the popup for good, so each case builds its own.
    for (const Case& c : cases) {
        // The callbacks write to these vectors by reference, so the popup has to reach kClosed
        // before the pass ends.
        std::vector<int> clicks;
        std::vector<CNotificationPopup::State> states;
        auto* popup = new CNotificationPopup(
            frame, "Zoe", "New caller", "Incoming Chat Request", 0,
            [&](CNotificationPopup&, int id) { clicks.push_back(id); },
            [&](CNotificationPopup&, CNotificationPopup::State state) { states.push_back(state); });
        popup->Hold();
        popup->Start();
        ASSERT_TRUE(
            RunUntil([&] { return popup->GetState() == CNotificationPopup::State::kShown; }));
        // The position is in the popup's own coordinates and the event is handled before the call
        // returns, so the click can be checked at once.
        wxMouseEvent up(wxEVT_LEFT_UP);
        up.SetPosition(c.at);
        up.SetEventObject(popup);
        popup->ProcessWindowEvent(up);
        // Exactly one report is expected. A click on no item is still reported, with id 0, and
        // closes the popup too.
        EXPECT_EQ(clicks, std::vector<int>{c.id});
        ASSERT_TRUE(
            RunUntil([&] { return popup->GetState() == CNotificationPopup::State::kClosed; }));
        // The whole list is compared, so a state that is skipped, repeated or out of order fails.
        const std::vector<CNotificationPopup::State> expected = {
            CNotificationPopup::State::kSliding, CNotificationPopup::State::kShown,
            CNotificationPopup::State::kLeaving, CNotificationPopup::State::kClosed};
        EXPECT_EQ(states, expected);
        popup->Destroy();
    }
    frame->Destroy();
    RunUntil([] { return !wxTheApp->HasPendingEvents(); }, 2000);
}

// A long caption ends before the close box; a heading a little longer than a line is read whole
// on two lines. The shot shows both.
TEST(NotificationPopup, LongTextsKeepClearOfTheCloseBoxAndWrap) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(50, 50), wxSize(300, 200));
    frame->Show();
    auto* popup = new CNotificationPopup(
        frame, "Maximiliane Oberndorfer-Wittgenstein",
        "A call has been transferred from Bartholomew", "Incoming Chat Request", 0,
        [](CNotificationPopup&, int) {}, [](CNotificationPopup&, CNotificationPopup::State) {});
    popup->Hold();
    popup->Start();
    ASSERT_TRUE(RunUntil([&] { return popup->GetState() == CNotificationPopup::State::kShown; }));
    // Refresh only marks the popup for painting; Update paints it now, before the shot is taken.
    popup->Refresh();
    popup->Update();
    const std::string shot = guitest::OutputFolder() + "/popup-long-texts.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;
    popup->Destroy();
    frame->Destroy();
    RunUntil([] { return !wxTheApp->HasPendingEvents(); }, 2000);
}

TEST(MinTrayNotice, TheCheckBoxStopsTheNoticeForGood) {
    // The unchecked pass shows that OK alone stores 0, so the 1 of the second pass comes from the
    // check box.
    for (const bool checked : {false, true}) {
        // A new folder for each pass keeps stored settings from carrying over. It is declared
        // before the settings so that it is destroyed after them.
        qmtest::TempFolder folder;
        CSettings settings(folder.Path() + "/registry.ini", folder.Path() + "/secret.key");
        console::ui::CMinTrayNoticeDlg notice(nullptr, settings);
        EXPECT_EQ(notice.GetCheckBox().GetId(), 1002);
        EXPECT_EQ(notice.GetCheckBox().GetLabel(), "Click here to not see this message again");
        EXPECT_EQ(notice.GetTitle(), "Quillmere");
        notice.GetCheckBox().SetValue(checked);
        // The press is sent straight to the OK button, so the dialog never has to run its modal
        // loop.
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(notice.FindWindow(wxID_OK));
        notice.FindWindow(wxID_OK)->ProcessWindowEvent(ok);
        EXPECT_EQ(settings.GetDontWarnMin(), checked ? 1 : 0);
    }
}

}  // namespace
