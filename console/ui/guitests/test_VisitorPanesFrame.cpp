// The visitor panes on screen: the three tabs with their counted captions and task panels over
// the live visitor list, the incoming calls and the agents; the column widths kept across a
// restart; a sort by a clicked column; a visitor's script shown as text; the pictures of the
// rows, the headers and the tasks on screen; the shortcut bar's calendar.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/webview.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/ProtocolMessage.h"
#include "console/core/Settings.h"
#include "console/ui/BlockVisitorDlg.h"
#include "console/ui/ChatPictures.h"
#include "console/ui/ModalHost.h"
#include "console/ui/PanePictures.h"
#include "console/ui/ShortcutPaneCalendar.h"
#include "console/ui/VisitorDetailsView.h"
#include "console/ui/VisitorsFrameWnd.h"
#include "console/ui/guitests/ChatPageFakes.h"
#include "console/ui/guitests/ConsoleProcess.h"
#include "console/ui/guitests/GuiWait.h"
#include "platform/registry/Registry.h"
#include "tests/support/ServerFixtures.h"

namespace {

using console::ui::CVisitorsFrameWnd;

// The screen's pixels in the rectangle (screen coordinates) near the colour.
int PixelsNear(const wxImage& screen, const wxRect& area, const wxColour& colour) {
    const wxRect inside = area.Intersect(wxRect(screen.GetSize()));
    int near = 0;
    for (int y = inside.GetTop(); y <= inside.GetBottom(); ++y) {
        for (int x = inside.GetLeft(); x <= inside.GetRight(); ++x) {
            near += std::abs(screen.GetRed(x, y) - colour.Red()) < 8 &&
                    std::abs(screen.GetGreen(x, y) - colour.Green()) < 8 &&
                    std::abs(screen.GetBlue(x, y) - colour.Blue()) < 8;
        }
    }
    return near;
}

// The screen rectangle of a list's column from top down (the list's client coordinates).
wxRect ColumnOnScreen(wxListCtrl& list, int column, int top, int height) {
    int left = 0;
    for (int c = 0; c < column; ++c) {
        left += list.GetColumnWidth(c);
    }
    return wxRect(list.ClientToScreen(wxPoint(left, top)),
                  wxSize(list.GetColumnWidth(column), height));
}

// The screen rectangles of a row's cell and of a column's header.
wxRect CellOnScreen(wxListCtrl& list, long row, int column) {
    wxRect line;
    list.GetItemRect(row, line);
    return ColumnOnScreen(list, column, line.y, line.height);
}
wxRect HeaderOnScreen(wxListCtrl& list, int column) {
    wxRect first;
    list.GetItemRect(0, first);
    return ColumnOnScreen(list, column, 0, first.y);
}

// The pixels of an image list's cell near the colour.
int CellPixelsNear(const wxImageList& images, int cell, const wxColour& colour) {
    const wxImage image = images.GetBitmap(cell).ConvertToImage();
    return PixelsNear(image, wxRect(image.GetSize()), colour);
}

// The picture of a list's cell, as the list holds it.
int CellPicture(wxListCtrl& list, long row, int column) {
    wxListItem item;
    item.SetId(row);
    item.SetColumn(column);
    item.SetMask(wxLIST_MASK_IMAGE);
    return list.GetItem(item) ? item.GetImage() : -2;
}

// The colours the pictures are drawn in (tools/make-pane-images.py): the chat bubble's, the
// history clock's rim and the header pictures' rims.
const wxColour kBubbleYellow(255, 204, 64);
const wxColour kHistoryRim(176, 96, 16);
const wxColour kHeaderRim(70, 70, 70);

class VisitorPanesFrame : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = servertest::MakeTempDir();
        m_settings = std::make_unique<CSettings>(m_dir + "/registry.ini", m_dir + "/secret.key");
    }
    void Open() {
        m_window =
            new wxFrame(nullptr, wxID_ANY, "visitor panes", wxDefaultPosition, wxSize(1000, 320));
        console::ui::VisitorPaneActions actions;
        actions.acceptCall = [this](const std::string& chatId, const console::AcceptCallOptions&) {
            accepted.push_back(chatId);
            // The acceptance takes the request off the tab.
            m_panes->Calls().RemoveRequest(chatId);
        };
        m_panes = new CVisitorsFrameWnd(m_window, m_model, *m_settings, actions);
        m_window->Show();
        ASSERT_TRUE(guitest::RunUntil([&] { return m_panes->IsShownOnScreen(); }));
    }
    void Close() {
        m_window->Destroy();
        wxTheApp->Yield(true);
        m_window = nullptr;
    }
    void TearDown() override {
        if (m_window != nullptr) {
            Close();
        }
    }
    void Visitor(const std::string& key, const std::string& state, const std::string& pageMap,
                 const std::string& chatKey = "") {
        CProtocolMessage info;
        info.SetHeader("Key", key);
        info.SetHeader("State", state);
        info.SetHeader("CurrentPageMap", pageMap);
        if (!chatKey.empty()) {
            info.SetHeader("Chat-Key", chatKey);
        }
        m_model->OnVisitorInfo(info);
    }
    std::string Caption(size_t page) {
        return m_panes->Tabs().GetPageText(page).ToStdString(wxConvUTF8);
    }
    static std::string FirstItem(const console::ui::CTaskPanel& panel) {
        const auto& groups = panel.GetContent();
        return groups.empty() || groups[0].items.empty() ? "" : groups[0].items[0].text;
    }
    // The screen with the panes painted again.
    wxImage Shot(const std::string& path) {
        m_window->Refresh();
        m_window->Update();
        return guitest::Screenshot(path) ? wxImage(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)
                                         : wxImage();
    }
    std::string Cell(console::ui::CReportList& list, long row, int column) {
        return list.GetItemText(row, column).ToStdString(wxConvUTF8);
    }

    std::string m_dir;
    std::unique_ptr<CSettings> m_settings;
    chatpagetest::QuietVisitorServices m_services;
    std::shared_ptr<chat::CSiteVisitorsModel> m_model =
        std::make_shared<chat::CSiteVisitorsModel>(m_services);
    wxFrame* m_window = nullptr;
    CVisitorsFrameWnd* m_panes = nullptr;
    std::vector<std::string> accepted;
};

TEST_F(VisitorPanesFrame, VisitorsCallsAndAgentsWithTheirCaptionsAndTasks) {
    Open();
    EXPECT_EQ(Caption(0), "Visitors");
    EXPECT_EQ(Caption(1), "Agents");
    EXPECT_EQ(Caption(2), "Incoming Calls");
    EXPECT_FALSE(m_panes->IsQuickTextVisible());  // a first start hides the shortcut bar
    EXPECT_EQ(FirstItem(m_panes->Visitors().Tasks()), "A visitor is not currently selected");
    EXPECT_EQ(FirstItem(m_panes->Calls().Tasks()), "There are no incoming calls");
    EXPECT_EQ(FirstItem(m_panes->Agents().Tasks()), "There are no other agents online");

    Visitor("K1", "8", "URL=http%3A%2F%2Fshop%2Fb&TITLE=Boots", "~K1@DEMO");
    Visitor("K2", "8", "URL=http%3A%2F%2Fshop%2Fa&TITLE=%3Cscript%3Ex()%3C%2Fscript%3E",
            "~K2@DEMO");
    Visitor("K3", "8", "URL=http%3A%2F%2Fshop%2Fc&TITLE=apples", "~K3@DEMO");
    EXPECT_EQ(Caption(0), "Visitors (3)");
    auto& list = m_panes->Visitors().List();
    // The script in a title is the title's text.
    EXPECT_EQ(Cell(list, 1, chat::kColPageTitle), "<script>x()</script>");
    // A click on "Page Title" sorts by it, case not minded; a second one turns the order.
    wxListEvent click(wxEVT_LIST_COL_CLICK, list.GetId());
    click.SetEventObject(&list);
    click.m_col = chat::kColPageTitle;
    list.GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(Cell(list, 0, chat::kColPageTitle), "<script>x()</script>");
    EXPECT_EQ(Cell(list, 1, chat::kColPageTitle), "apples");
    EXPECT_EQ(Cell(list, 2, chat::kColPageTitle), "Boots");
    list.GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(Cell(list, 0, chat::kColPageTitle), "Boots");
    // Selecting a row shows its tasks.
    list.SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(m_model->GetSelectedVisitorKey(), "K1");
    EXPECT_EQ(FirstItem(m_panes->Visitors().Tasks()), "Accept chat request");

    // Three chat requests; accepting each empties the tab and shows its notice.
    for (const char* key : {"K1", "K2", "K3"}) {
        m_panes->Calls().AddRequest(qm::FromUtf8(key), false);
    }
    EXPECT_EQ(Caption(2), "Incoming Calls (3)");
    EXPECT_EQ(FirstItem(m_panes->Calls().Tasks()), "Please select an incoming call");
    for (int i = 0; i < 2; ++i) {
        m_panes->Calls().List().SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        EXPECT_EQ(FirstItem(m_panes->Calls().Tasks()), "Accept call");
        m_panes->Calls().Tasks().ClickItem(chat::kCallsAccept);
    }
    EXPECT_EQ(accepted.size(), 2u);
    EXPECT_EQ(Caption(2), "Incoming Calls (1)");
    // The last visitor leaves while waiting: nothing of it stays.
    m_model->RemoveVisitor(u"K3");
    m_panes->Calls().RemoveRequestsOfVisitor(u"K3");
    EXPECT_EQ(Caption(2), "Incoming Calls");
    EXPECT_EQ(FirstItem(m_panes->Calls().Tasks()), "There are no incoming calls");
    EXPECT_EQ(m_panes->Calls().List().GetItemCount(), 0);

    // Agents, their presence matched without case.
    m_panes->Agents().AddAgent("bob@demo", "Bob", console::EOnlineStatus::kAvailable);
    EXPECT_EQ(Caption(1), "Agents (1)");
    m_panes->Agents().SetAgentStatus("BOB@DEMO", console::EOnlineStatus::kAway);
    EXPECT_EQ(m_panes->Agents().List().GetItemText(0).ToStdString(wxConvUTF8), "Bob (Away)");
    m_panes->Agents().RemoveAgent("Bob@Demo");
    EXPECT_EQ(Caption(1), "Agents");

    m_panes->ToggleQuickText();
    EXPECT_TRUE(m_panes->IsQuickTextVisible());
    ASSERT_TRUE(guitest::RunUntil([&] { return m_panes->ShortcutWidth() == 200; }));
    m_window->Refresh();
    m_window->Update();
    wxTheApp->Yield(true);
    const std::string path = guitest::OutputFolder() + "/visitor-panes.png";
    EXPECT_TRUE(guitest::Screenshot(path)) << path;
}

TEST_F(VisitorPanesFrame, TheRowsTheRequestsAndTheTasksShowTheirPictures) {
    Open();
    Visitor("K1", "1", "URL=http%3A%2F%2Fshop%2Fa&TITLE=Hats&LastChat=2024-05-01", "~K1@DEMO");
    Visitor("K2", "1", "URL=http%3A%2F%2Fshop%2Fb&TITLE=Boots", "~K2@DEMO");
    Visitor("K2", "8", "URL=http%3A%2F%2Fshop%2Fb&TITLE=Boots", "~K2@DEMO");
    auto& list = m_panes->Visitors().List();
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(CellPicture(list, 0, chat::kColIcon), -1);
    EXPECT_EQ(CellPicture(list, 0, chat::kColHistory), chat::kHistoryImage);
    EXPECT_EQ(CellPicture(list, 1, chat::kColIcon), chat::kChatImage);
    EXPECT_EQ(CellPicture(list, 1, chat::kColHistory), -1);

    // The requesting visitor selected, the task panel offers to accept with the chat picture,
    // the one of the panel's images.
    list.SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    auto& tasks = m_panes->Visitors().Tasks();
    ASSERT_EQ(FirstItem(tasks), "Accept chat request");
    EXPECT_EQ(tasks.ShownPicture(chat::kTaskAccept), 3);
    wxStaticBitmap* accept = tasks.PictureWindow(chat::kTaskAccept);
    ASSERT_NE(accept, nullptr);
    const wxImage shown = accept->GetBitmap().ConvertToImage();
    const wxImage cell = console::ui::TaskPictures()->GetBitmap(3).ConvertToImage();
    ASSERT_EQ(shown.GetSize(), wxSize(16, 16));
    EXPECT_EQ(std::memcmp(shown.GetData(), cell.GetData(), 16 * 16 * 3), 0);
    EXPECT_EQ(std::memcmp(shown.GetAlpha(), cell.GetAlpha(), 16 * 16), 0);

    // On screen: the chat picture in the requesting visitor's row only, the history picture in
    // the other's, the chat picture before "Accept chat request"; every pixel of the header
    // pictures' rims, none cut off by its narrow column.
    const std::string visitorsShot = guitest::OutputFolder() + "/visitor-pane-pictures.png";
    const auto rowPictures = console::ui::ListRowPictures();
    const int headerRims[2] = {
        CellPixelsNear(*rowPictures, console::ui::kHeaderChatPicture, kHeaderRim),
        CellPixelsNear(*rowPictures, console::ui::kHeaderHistoryPicture, kHeaderRim)};
    int headers[2] = {};
    int chatRows[2] = {}, historyRow = 0, acceptPicture = 0;
    EXPECT_TRUE(guitest::RunUntil([&] {
        const wxImage screen = Shot(visitorsShot);
        if (!screen.IsOk()) {
            return false;
        }
        for (long row = 0; row < 2; ++row) {
            chatRows[row] = PixelsNear(screen, CellOnScreen(list, row, 0), kBubbleYellow);
        }
        historyRow = PixelsNear(screen, CellOnScreen(list, 0, 1), kHistoryRim);
        acceptPicture = PixelsNear(screen, accept->GetScreenRect(), kBubbleYellow);
        for (int column = 0; column < 2; ++column) {
            headers[column] = PixelsNear(screen, HeaderOnScreen(list, column), kHeaderRim);
        }
        return chatRows[1] > 20 && historyRow > 10 && acceptPicture > 30 &&
               headers[0] >= headerRims[0] && headers[1] >= headerRims[1];
    })) << chatRows[1]
        << " " << historyRow << " " << acceptPicture << " " << headers[0] << "/" << headerRims[0]
        << " " << headers[1] << "/" << headerRims[1] << " " << visitorsShot;
    EXPECT_GT(headerRims[1], 20);
    EXPECT_EQ(chatRows[0], 0);

    // Two requests, the first of a visitor who chatted before: its row shows the chat picture in
    // column 1; with none selected the notice shows the visitor picture, selected the action
    // the chat picture.
    m_panes->Calls().AddRequest(u"K1", true);
    m_panes->Calls().AddRequest(u"K2", false);
    auto& calls = m_panes->Calls().List();
    ASSERT_EQ(calls.GetItemCount(), 2);
    EXPECT_EQ(CellPicture(calls, 0, 1), chat::CSiteCallsModel::kHighlightImage);
    EXPECT_EQ(CellPicture(calls, 0, 0), -1);
    EXPECT_EQ(CellPicture(calls, 1, 1), -1);
    EXPECT_EQ(calls.HeaderPicture(0), console::ui::kHeaderChatPicture);
    EXPECT_EQ(calls.HeaderPicture(1), console::ui::kHeaderHistoryPicture);
    auto& callTasks = m_panes->Calls().Tasks();
    EXPECT_EQ(callTasks.ShownPicture(chat::kCallsNotSelected), 0);
    calls.SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_EQ(callTasks.ShownPicture(chat::kCallsAccept), 3);
    EXPECT_EQ(m_panes->Agents().Tasks().ShownPicture(chat::kAgentsEmpty), 1);

    m_panes->Tabs().SetSelection(2);
    const std::string callsShot = guitest::OutputFolder() + "/incoming-call-pictures.png";
    int highlighted = 0, plain = 0, acceptCall = 0;
    EXPECT_TRUE(guitest::RunUntil([&] {
        const wxImage screen = Shot(callsShot);
        if (!screen.IsOk() || !calls.IsShownOnScreen()) {
            return false;
        }
        highlighted = PixelsNear(screen, CellOnScreen(calls, 0, 1), kBubbleYellow);
        plain = PixelsNear(screen, CellOnScreen(calls, 1, 1), kBubbleYellow);
        wxStaticBitmap* picture = callTasks.PictureWindow(chat::kCallsAccept);
        acceptCall =
            picture != nullptr ? PixelsNear(screen, picture->GetScreenRect(), kBubbleYellow) : 0;
        return highlighted > 20 && acceptCall > 30;
    })) << highlighted
        << " " << acceptCall << " " << callsShot;
    EXPECT_EQ(plain, 0);
}

TEST_F(VisitorPanesFrame, TheCalendarPaneKeepsItsMonthCalendarThePaneLess150High) {
    Open();
    m_panes->ToggleQuickText();
    m_panes->Shortcuts().SelectItem(107);
    auto* pane =
        dynamic_cast<console::ui::CShortcutPaneCalendar*>(m_panes->Shortcuts().GetItemClient(107));
    ASSERT_NE(pane, nullptr);
    const auto follows = [&] {
        const int height = pane->GetSize().y;
        return pane->IsShownOnScreen() && height > 0 &&
               pane->GetCalendar()->GetSize().y == pane->CalendarHeight(height);
    };
    // The month is drawn whole where the pane has room for it, even when the pane less 150
    // pixels leaves too little.
    const int month = pane->GetCalendar()->GetBestSize().y;
    EXPECT_EQ(pane->CalendarHeight(month + 40), month);
    EXPECT_EQ(pane->CalendarHeight(month - 20), month - 20);
    EXPECT_EQ(pane->CalendarHeight(month + 400), month + 250);
    ASSERT_TRUE(guitest::RunUntil(follows)) << pane->GetSize().y;
    m_window->SetSize(1000, 640);
    ASSERT_TRUE(guitest::RunUntil([&] { return pane->GetSize().y > 300 && follows(); }))
        << pane->GetSize().y << " " << pane->GetCalendar()->GetSize().y;
}

TEST_F(VisitorPanesFrame, TheColumnWidthsAndTheShortcutBarSurviveARestart) {
    Open();
    // The default widths: the given ones, wider only where a title needs more room in this
    // desktop's font (with the header's margins and sort mark).
    const std::vector<int> given = {23, 20, 90, 90, 105, 85, 140, 140, 80, 80, 100};
    std::string defaults;
    auto& list = m_panes->Visitors().List();
    for (int column = 0; column < list.GetColumnCount(); ++column) {
        wxListItem header;
        header.SetMask(wxLIST_MASK_TEXT);
        list.GetColumn(column, header);
        const wxString title = header.GetText().Strip(wxString::both);
        const int needed = title.empty() ? 0 : list.GetTextExtent(title).x + list.FromDIP(28);
        const int width = list.GetColumnWidth(column);
        EXPECT_EQ(width, std::max(given[static_cast<size_t>(column)], needed)) << title;
        defaults += std::to_string(width) + ",";
    }
    Close();
    // A first close keeps the default widths in their exact form.
    EXPECT_EQ(m_settings->GetText("VisitorListCtrl", ""), defaults);
    EXPECT_EQ(m_settings->GetInt("VColHeight", -1), 0);
    m_settings->SetText("VisitorListCtrl", "23,20,150,");
    m_settings->SetInt("VColHeight", 260);
    Open();
    EXPECT_EQ(m_panes->Visitors().List().GetColumnWidth(2), 150);
    // The widths after the three saved ones stay the defaults.
    size_t at = 0;
    for (int column = 0; column < 3; ++column) {
        at = defaults.find(',', at) + 1;
    }
    const std::string rest = defaults.substr(at);
    EXPECT_TRUE(m_panes->IsQuickTextVisible());
    EXPECT_EQ(m_panes->ShortcutWidth(), 260);
    m_panes->ToggleQuickText();
    EXPECT_FALSE(m_panes->IsQuickTextVisible());
    Close();
    EXPECT_EQ(m_settings->GetText("VisitorListCtrl", ""), "23,20,150," + rest);
    EXPECT_EQ(m_settings->GetInt("VColHeight", -1), 0);
}

TEST_F(VisitorPanesFrame, TheShortcutBarSavesItsStateUnderItsOwnSectionWhenTheFrameCloses) {
    platform::registry::Store& store = m_settings->Store();
    const std::string key = CVisitorsFrameWnd::kShortcutBarKey;
    EXPECT_EQ(key.substr(key.rfind('\\') + 1), "ShortcutBar");
    Open();
    EXPECT_FALSE(store.GetNumber(key, "SelectedItem").has_value());
    m_panes->Shortcuts().SelectItem(CVisitorsFrameWnd::kCalendarItem);
    Close();
    EXPECT_EQ(store.GetNumber(key, "SelectedItem"),
              std::optional<uint32_t>(CVisitorsFrameWnd::kCalendarItem));
    // Its items show as a row of pictures only.
    EXPECT_EQ(store.GetNumber(key, "ExpandedItems"), std::optional<uint32_t>(0));
    // In the file, beside the "Settings" section; the next close saves again.
    const auto fromFile = [&] {
        return platform::registry::Store(store.Path()).GetNumber(key, "SelectedItem");
    };
    EXPECT_EQ(fromFile(), std::optional<uint32_t>(CVisitorsFrameWnd::kCalendarItem));
    Open();
    Close();
    EXPECT_EQ(fromFile(), std::optional<uint32_t>(CVisitorsFrameWnd::kQuickTextItem));
}

// Runs the dialog for real and presses one of its buttons once its loop runs.
class PressingModalHost : public console::ui::IModalHost {
public:
    explicit PressingModalHost(int button) : m_button(button) {}
    int ShowModal(wxDialog& dialog) override {
        defaultButton = dialog.GetDefaultItem() != nullptr ? dialog.GetDefaultItem()->GetId() : 0;
        escapeId = dialog.GetEscapeId();
        dialog.CallAfter([&dialog, this] {
            wxWindow* button = dialog.FindWindow(m_button);
            if (button == nullptr) {
                dialog.EndModal(wxID_ABORT);
                return;
            }
            wxCommandEvent event(wxEVT_BUTTON, m_button);
            event.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(event);
        });
        return dialog.ShowModal();
    }
    int defaultButton = 0;
    int escapeId = 0;

private:
    int m_button;
};

TEST(BlockVisitorDialog, EachButtonGivesItsBlockAndCancelGivesNone) {
    struct Case {
        int button;
        std::optional<int> type;
    };
    for (const Case& c : {Case{wxID_OK, 1}, Case{3, 2}, Case{wxID_CANCEL, std::nullopt}}) {
        PressingModalHost host(c.button);
        console::ui::SetModalHost(&host);
        const std::optional<int> type = console::ui::RunBlockVisitorDialog(nullptr);
        console::ui::SetModalHost(nullptr);
        EXPECT_EQ(type, c.type) << c.button;
        // Enter takes "Chatting"; Escape and the close box cancel.
        EXPECT_EQ(host.defaultButton, wxID_OK);
        EXPECT_EQ(host.escapeId, wxID_CANCEL);
    }
}

// The details view's services: nothing to show.
class NoDetails : public chat::IDetailsServices {
public:
    std::string TimeFormat() override { return "%H:%M"; }
    std::string GatewayBase() override { return "http://localhost/quillmere/"; }
    std::string SiteId() override { return "DEMO"; }
    void FetchGeolocation(const std::string&,
                          std::function<void(const std::string&)> done) override {
        done("");
    }
    void GeolocationTable(const std::string&,
                          std::function<void(const std::string&)> done) override {
        done("");
    }
    void FetchPage(const std::string&,
                   std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
};

// Whether the browser kept WebKit's own context menu from showing: the signal WebKit emits at
// a right click, answered by the browser's handler.
bool ContextMenuSuppressed(console::ui::CWebBrowserWithEvents& browser) {
    WebKitWebView* web = WEBKIT_WEB_VIEW(browser.GetView()->GetNativeBackend());
    WebKitContextMenu* menu = webkit_context_menu_new();
    GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
    gboolean handled = FALSE;
    g_signal_emit_by_name(web, "context-menu", menu, click, nullptr, &handled);
    gdk_event_free(click);
    g_object_unref(menu);
    return handled == TRUE;
}

TEST_F(VisitorPanesFrame, TheDetailsViewsTabsCarryTheirPicturesAndItsPagesKeepTheirContextMenu) {
    m_window = new wxFrame(nullptr, wxID_ANY, "details", wxDefaultPosition, wxSize(900, 400));
    NoDetails services;
    auto* details = new console::ui::CVisitorDetailsView(m_window, *m_model, services, nullptr,
                                                         m_settings.get(), services.GatewayBase());
    // A chat page's information browser, which keeps the page's menu away, for comparison.
    console::ui::CChatInfoBrowser chatInfo;
    ASSERT_TRUE(chatInfo.CreateBrowser(m_window, wxID_ANY, nullptr, services.GatewayBase(), ""));
    m_window->Show();
    ASSERT_TRUE(guitest::RunUntil([&] { return details->IsShownOnScreen(); }));

    const int pictures[] = {0, 1, 2, 6, 7};
    ASSERT_EQ(details->Tabs().GetPageCount(), std::size(pictures));
    for (size_t tab = 0; tab < std::size(pictures); ++tab) {
        SCOPED_TRACE(details->Tabs().GetPageText(tab).utf8_string());
        const wxImage shown = details->Tabs().GetPageBitmap(tab).ConvertToImage();
        const wxImage expected = console::ui::ChatStripPicture(
                                     console::ui::CVisitorDetailsView::kTabPictures, pictures[tab])
                                     .ConvertToImage();
        ASSERT_TRUE(shown.IsOk());
        ASSERT_EQ(shown.GetSize(), expected.GetSize());
        EXPECT_EQ(std::memcmp(shown.GetData(), expected.GetData(),
                              static_cast<size_t>(shown.GetWidth() * shown.GetHeight() * 3)),
                  0);
    }

    EXPECT_TRUE(ContextMenuSuppressed(chatInfo));
    for (console::ui::CChatInfoBrowser* browser : details->InfoBrowsers()) {
        EXPECT_FALSE(ContextMenuSuppressed(*browser));
    }
}

}  // namespace

namespace {

// The texts the task panel's items show on screen, in order.
std::vector<std::string> ShownTaskTexts(console::ui::CTaskPanel& panel) {
    std::vector<std::string> texts;
    for (wxWindow* child : panel.GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
            texts.push_back(text->GetLabelText().ToStdString(wxConvUTF8));
        }
    }
    return texts;
}

const chat::TaskGroup* Group(const console::ui::CTaskPanel& panel, int id) {
    for (const chat::TaskGroup& group : panel.GetContent()) {
        if (group.id == id) {
            return &group;
        }
    }
    return nullptr;
}

}  // namespace

// The selected visitor browses on: her pages join the site path in place, never past the pages
// kept, and her state's line changes in place; the panel is built again only when her kind of
// tasks changes. What she wrote shows as she wrote it, "&" too.
TEST_F(VisitorPanesFrame, TheSelectedVisitorsPanelFollowsHerInPlaceAndShowsHerTextAsWritten) {
    Open();
    Visitor("K1", "1",
            "URL=http%3A%2F%2Fshop%2Fspice&TITLE=Salt+%26+Pepper&REMOTE_ADDR=10.0.0.1"
            "&referrer=http%3A%2F%2Ffind.example%2F%3Fq%3Dsalt%2B%2526%2Bpepper",
            "~K1@DEMO");
    auto& list = m_panes->Visitors().List();
    auto& tasks = m_panes->Visitors().Tasks();
    list.SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_EQ(m_model->GetSelectedVisitorKey(), "K1");
    std::vector<std::string> texts = ShownTaskTexts(tasks);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Salt & Pepper"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "salt & pepper"), texts.end());
    wxTheApp->Yield(true);
    const std::string shot = guitest::OutputFolder() + "/visitor-tasks-ampersand.png";
    EXPECT_TRUE(guitest::Screenshot(shot)) << shot;

    const int builds = tasks.BuildCount();
    for (int n = 1; n <= 150; ++n) {
        const std::u16string view = u"sid=K1&url=http://shop/p" + qm::FromUtf8(std::to_string(n)) +
                                    u"&Title=P" + qm::FromUtf8(std::to_string(n)) + u"&qmv!ID=v" +
                                    qm::FromUtf8(std::to_string(n));
        m_model->OnVisitorTrack(&view);
    }
    EXPECT_EQ(tasks.BuildCount(), builds);
    const chat::CVisitor* visitor = m_model->FindVisitor(u"K1");
    ASSERT_NE(visitor, nullptr);
    ASSERT_EQ(visitor->m_pPages->size(), chat::kMaxKeptPages);
    const chat::TaskGroup* path = Group(tasks, chat::kTaskGroupSitePath);
    ASSERT_NE(path, nullptr);
    // Her first page, then the newest ones, each a time and a text; on screen too.
    ASSERT_EQ(path->items.size(), 2 * chat::kMaxKeptPages);
    EXPECT_EQ(path->items[1].text, "Salt & Pepper");
    EXPECT_EQ(path->items[3].text, "P52");
    EXPECT_EQ(path->items.back().text, "P150");
    texts = ShownTaskTexts(tasks);
    EXPECT_EQ(texts.back(), "P150");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "P51"), 0);

    // Invited: the same kind of tasks, only the status line changes.
    m_model->SetVisitorState(u"K1", 2, std::nullopt);
    EXPECT_EQ(tasks.BuildCount(), builds);
    texts = ShownTaskTexts(tasks);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Status: Invited"), texts.end());
    // Asking for a chat: other tasks, built again.
    m_model->SetVisitorState(u"K1", 8, std::nullopt);
    EXPECT_EQ(tasks.BuildCount(), builds + 1);
    EXPECT_EQ(FirstItem(tasks), "Accept chat request");
}
