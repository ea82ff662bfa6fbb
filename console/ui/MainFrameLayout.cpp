// The main window's layout and its way in and out of the tray: the two-row client area, the
// saved docking layout and window placement, "Adjust Layout", skip-taskbar and minimise to the
// tray (never where no tray host runs: the window would have no way back), the pane-size
// warning, the tray animation, the window flash and the notification popups.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/display.h>
#include <wx/panel.h>

#include <functional>
#include <memory>

#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/pages/WebPages.h"
#include "console/ui/AgentsGroupChat.h"
#include "console/ui/CallsFrameWnd.h"
#include "console/ui/CallsView.h"
#include "console/ui/DesktopServices.h"
#include "console/ui/FrameChatHost.h"
#include "console/ui/FrameMenus.h"
#include "console/ui/KBView.h"
#include "console/ui/MainFrame.h"
#include "console/ui/MainSplitter.h"
#include "console/ui/MinTrayNoticeDlg.h"
#include "console/ui/ModalHost.h"
#include "console/ui/NotificationPopup.h"
#include "console/ui/TrayIcon.h"
#include "console/ui/VisitorDetailsServices.h"
#include "console/ui/VisitorDetailsView.h"
#include "console/ui/VisitorsFrameWnd.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

// Puts the main window together and keeps its size, place and visibility in step with the desktop.
// CreateClient builds the two rows and links their views to the application, and LoadDockingLayout
// and ShowAtStartup bring back what SaveLayout and SavePlacement stored. Move and size events keep
// m_normalRect current and finish a placement that is still pending. Hiding depends on an
// installed tray icon; tray animation and window flash run on timers until activation calls
// StopAttention. Notices go to the desktop's notifier first and to popup windows of the frame if
// that fails.
constexpr int kTrayFrameMs = 500;
// The period of m_flashTimer in milliseconds, which is separate from the tray's timer although the
// two are equal.
constexpr int kFlashMs = 500;
// Ten seconds, used for the warning about pane sizes.
constexpr int kBalloonMs = 10000;

// Both types hold a corner with a width and a height, not a right and bottom edge, so the values
// are copied without arithmetic.
LayoutRect FromWx(const wxRect& r) {
    return {r.x, r.y, r.width, r.height};
}

wxRect ToWx(const LayoutRect& r) {
    return wxRect(r.x, r.y, r.width, r.height);
}

// One rectangle for each display, without the space that panels and docks take. ShowAtStartup
// passes them along when it asks for the saved placement.
std::vector<LayoutRect> WorkAreas() {
    std::vector<LayoutRect> areas;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) {
        areas.push_back(FromWx(wxDisplay(i).GetClientArea()));
    }
    return areas;
}

// The frame as "Adjust Layout" sees it.
class CFrameLayoutWindow : public ILayoutWindow {
public:
    // Keeps references to the frame and its manager, so it must not outlive them; AdjustLayout
    // makes it on the stack for one run. The splitter may be null, and the methods below allow for
    // that except where noted.
    CFrameLayoutWindow(wxFrame& frame, CMainSplitter* splitter, wxAuiManager& mgr)
        : m_frame(frame), m_pSplitter(splitter), m_mgr(mgr) {}

    LayoutRect GetWindowRect() override { return FromWx(m_frame.GetRect()); }
    LayoutRect GetWorkArea() override {
        // GetFromWindow gives wxNOT_FOUND for a frame that lies on no display. Display 0 is used
        // then, so there is always an area to fit the frame into.
        const int index = wxDisplay::GetFromWindow(&m_frame);
        return FromWx(
            wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea());
    }
    void MoveWindow(const LayoutRect& rect) override { m_frame.SetSize(ToWx(rect)); }
    void CentreWindow() override { m_frame.Centre(wxBOTH); }
    // The visitor monitor is one list here: it has no inner splitter to reset.
    void SetInnerColumn(int, int) override {}
    bool HasHiddenPane() override {
        // The splitter reports -1 when no row is hidden; 0 or 1 is the row that is.
        return m_pSplitter != nullptr && m_pSplitter->GetHiddenPane() != -1;
    }
    // Has no null test, so HasHiddenPane must have returned true first; it returns false when
    // there is no splitter.
    void ShowHiddenPane() override { m_pSplitter->ShowHiddenPane(); }
    void SetRow(int row, int ideal, int minimum) override {
        if (m_pSplitter != nullptr) {
            m_pSplitter->SetRowInfo(row, ideal, minimum);
        }
    }
    // The main splitter has one column.
    void SetColumnIdeal(int, int) override {}
    LayoutRect GetSplitterClient() override {
        // Applies pending changes of the docking manager before measuring; otherwise the size
        // could be that of the layout before them.
        m_mgr.Update();
        return m_pSplitter != nullptr ? FromWx(wxRect(m_pSplitter->GetClientSize())) : LayoutRect{};
    }
    int GetSplitterGap() override {
        return m_pSplitter != nullptr ? m_pSplitter->GetSashSize() : CMainSplitter::kGap;
    }
    // Works from the outside in: the manager first sizes the splitter, and then the splitter
    // divides its new height between the rows.
    void RecalcLayout() override {
        m_mgr.Update();
        if (m_pSplitter != nullptr) {
            m_pSplitter->RecalcLayout();
        }
        m_frame.Layout();
    }

private:
    wxFrame& m_frame;
    CMainSplitter* m_pSplitter;
    wxAuiManager& m_mgr;
};

// Puts a line break only between two texts that both have content: "A" and "B" give "A\nB", "A"
// and "" give "A", and two empty texts give an empty one.
std::string Join(const std::string& first, const std::string& second) {
    return first.empty() ? second : second.empty() ? first : first + "\n" + second;
}

}  // namespace

long CMainFrame::FrameStyle() {
    // Off the task bar only where the tray holds the way back.
    long style = wxDEFAULT_FRAME_STYLE;
    if (m_settings.GetShowOnTaskbar() == 0 && CTrayIcon::DesktopHasTray()) {
        style |= wxFRAME_NO_TASKBAR;
    }
    return style;
}

// The order of the steps counts: the details services must exist before the calls frame is made,
// because building it creates the views that use them, and the links after it need m_pCalls. The
// windows belong to their wxWidgets parents, so the raw pointers kept here are not deleted by
// hand.
void CMainFrame::CreateClient() {
    m_pSplitter = new CMainSplitter(this);
    VisitorPaneActions actions;
    actions.acceptCall = [this](const std::string& chatId, const AcceptCallOptions& options) {
        // The calls view is asked for at the moment of the click, because the visitor panes are
        // built before it.
        if (ICallsView* calls = GetCallsView()) {
            calls->AcceptCall(chatId, options);
        }
    };
    actions.available = [this] { return m_app.GetOwnStatus() == EOnlineStatus::kAvailable; };
    actions.hasOpenChat = [this](const std::string& chatId) {
        return m_visitorServices->HasOpenChat(chatId);
    };
    actions.invite = [this] { m_app.SendVisitorChatState(static_cast<VisitorState>(2)); };
    actions.openChatWindow = [this] { m_app.InviteVisitorToChat(); };
    actions.chatWithAgent = [this](const std::string& agentId) { m_app.StartAgentChat(agentId); };
    actions.openAddress = [this](const std::string& address) {
        // The referrer is the visitor's to choose: only web addresses open.
        if (address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0) {
            m_desktop.ShellOpen(address);
        }
    };
    m_pVisitors = new CVisitorsFrameWnd(m_pSplitter, m_visitorList, m_settings, std::move(actions),
                                        &m_app.GetRequests());
    // The server's offline-message lists go to the panes the frame holds.
    m_logic->SetMailLists(&m_pVisitors->MailQueue().Rows(), &m_pVisitors->MyMail().Rows());
    // Runs each time the list asks for its tools, so a changed tool list shows without further
    // wiring. A tool is included only if it is marked for the visitor menu and also has a command
    // id, since the id is what the menu sends.
    m_pVisitors->Visitors().List().visitorTools = [this] {
        std::vector<chat::VisitorTool> tools;
        for (const auto& [id, tool] : m_menus->GetTools()) {
            if (const std::optional<unsigned> command = m_menus->CommandForTool(id);
                tool.VisitorMenu && command) {
                tools.push_back(chat::VisitorTool{*command, tool.Title});
            }
        }
        return tools;
    };
    m_visitorServices->SetRequestsTab(&m_pVisitors->Calls());
    // The open-chats view; its first page is the selected visitor's details.
    m_detailsServices = std::make_unique<CAppDetailsServices>(
        m_settings, *m_logic, [this] { return m_app.GetSiteId(); }, m_port);
    // The lower row: the calls frame around the open-chats view.
    m_pCallsFrame = new CCallsFrameWnd(
        m_pSplitter, [this] { return m_settings.GetHomePageUrl(); },
        [this](wxWindow* frame) -> wxWindow* {
            // Set by the factory, inside the calls frame's construction. The code below uses
            // m_pCalls without a test, so the factory must have run by the time the constructor
            // returns.
            m_pCalls =
                new CCallsView(frame, m_chatHost->Services(), *m_chatHost, m_uiThread,
                               [this](wxWindow* parent) -> wxWindow* {
                                   m_pDetails = new CVisitorDetailsView(
                                       parent, *m_visitorList, *m_detailsServices, &m_external,
                                       &m_settings, m_settings.GetGatewayBaseUrl());
                                   return m_pDetails;
                               });
            return m_pCalls;
        });
    m_chatHost->SetCallsFrame(m_pCallsFrame);
    // A new group address from the options dialog shows in the group chat pane at once.
    SetAgentsGroupNavigator([this](const std::string& address) {
        if (m_pCalls != nullptr && m_pCalls->GroupChat() != nullptr) {
            m_pCalls->GroupChat()->NavigateGroupPage(address);
        }
    });
    // Two functions for the view to call later: one reloads the details pages, the other brings up
    // the history page. Both test m_pDetails when called, not now.
    m_pCalls->SetDetailsRefresh(
        [this] {
            if (m_pDetails != nullptr) {
                m_pDetails->RefreshPages();
            }
        },
        [this] {
            if (m_pDetails != nullptr) {
                m_pDetails->Logic().ShowHistoryPage(true);
            }
        });
    m_chatHost->SetCalls(&m_pCalls->Logic());
    // The address is worked out whenever it is asked for, so a changed setting takes effect
    // without another call here.
    m_pCalls->SetKnowledgeBaseAddress(
        [this] { return console::pages::GetKnowledgeBaseUrl(m_app, m_settings); });
    m_logic->SetKBView(
        [this] { return m_pCalls != nullptr ? m_pCalls->KnowledgebaseView() : nullptr; });
    m_callsPort = std::make_unique<chat::CCallsViewPort>(m_pCalls->Logic());
    m_visitorServices->SetCallsView(&m_pCalls->Logic());
    m_logic->SetGroupChatPort(m_pCalls->GetGroupChatPort());
    // The upper row's height comes from the settings, the lower row's from a constant. Both rows
    // get their figures before SplitRows puts the windows in.
    m_pSplitter->SetRowInfo(0, m_settings.GetMainRowHeight(), CFrameLayout::kRow0Minimum);
    m_pSplitter->SetRowInfo(1, CFrameLayout::kRow1Ideal, CFrameLayout::kRow1Minimum);
    m_pSplitter->SplitRows(m_pVisitors, m_pCallsFrame);
    // Saved layouts refer to panes by name, so changing "client" would stop a stored layout from
    // matching this pane.
    m_mgr.AddPane(m_pSplitter, wxAuiPaneInfo().Name("client").CenterPane());
}

// Must run after CreateClient, because wxAuiManager can restore only panes it already holds.
void CMainFrame::LoadDockingLayout() {
    const std::optional<std::string> layout = m_settings.Store().GetText(
        CFrameLayout::kDockingLayoutsKey, CFrameLayout::kNormalLayoutValue);
    // A missing, empty or unreadable layout leaves the panes as they were built, and only a
    // restored one is traced.
    if (layout && !layout->empty() && m_mgr.LoadPerspective(wxString::FromUTF8(*layout))) {
        Trace("Layout restored " + *layout);
    }
    // The calls frame has a docking layout of its own, stored under the same key with another
    // value name. It gets an empty text when nothing was saved.
    if (m_pCallsFrame != nullptr) {
        m_pCallsFrame->LoadLayout(
            m_settings.Store()
                .GetText(CFrameLayout::kDockingLayoutsKey, CFrameLayout::kFrameNormalLayoutValue)
                .value_or(""));
    }
}

// The counterpart of LoadDockingLayout: it writes the same two values. Call it while the panes
// still exist, since the text is made from them.
void CMainFrame::SaveLayout() {
    const std::string layout = m_mgr.SavePerspective().ToStdString(wxConvUTF8);
    m_settings.Store().SetText(CFrameLayout::kDockingLayoutsKey, CFrameLayout::kNormalLayoutValue,
                               layout);
    Trace("Layout saved " + layout);
    if (m_pCallsFrame != nullptr) {
        const std::string frameLayout = m_pCallsFrame->SaveLayout();
        m_settings.Store().SetText(CFrameLayout::kDockingLayoutsKey,
                                   CFrameLayout::kFrameNormalLayoutValue, frameLayout);
        Trace("Calls frame layout saved " + frameLayout);
    }
}

// The minimum size is set on the frame itself, so it holds for dragging. The four handlers all
// call Skip, which lets wxWidgets do its own work on the same events.
void CMainFrame::BindLayoutEvents() {
    SetMinSize(wxSize(CFrameLayout::kMinTrackWidth, CFrameLayout::kMinTrackHeight));
    Bind(wxEVT_ICONIZE, &CMainFrame::OnIconize, this);
    Bind(wxEVT_SIZE, &CMainFrame::OnFrameSize, this);
    Bind(wxEVT_MOVE, &CMainFrame::OnFrameMove, this);
    Bind(wxEVT_ACTIVATE, &CMainFrame::OnActivate, this);
}

// Has three ways to begin: a saved placement is used, one that is stored but gives no result leads
// to AdjustLayout, and with nothing stored the frame is centred at the size it has.
void CMainFrame::ShowAtStartup() {
    const std::optional<WindowPlacement> placement = m_layout.SavedPlacement(WorkAreas());
    if (placement) {
        SetSize(ToWx(placement->normal));
        // Recorded here because RememberNormalRect ignores a maximised frame. If the frame starts
        // maximised and is closed that way, SavePlacement still writes this rectangle as the
        // normal one.
        m_normalRect = ToWx(placement->normal);
    } else if (!m_settings.GetText(CFrameLayout::kPlacementValue, "").empty()) {
        // A placement that does not read: the recommended layout instead.
        Trace("Placement unreadable");
        AdjustLayout();
    } else {
        Centre(wxBOTH);
    }
    Show();
    // A maximised frame gets no pending placement, as the window manager decides its size.
    // Maximize comes after SetSize, so restoring returns to the saved rectangle.
    if (placement && placement->show == WindowPlacement::kMaximised) {
        Maximize();
    } else if (placement) {
        // Before the window manager has framed the window, its frame's size is a guess: the
        // placement is checked again once the frame is there.
        m_pendingPlacement = ToWx(placement->normal);
        m_nPlacementTries = 0;
        CallAfter([this] { ApplyPendingPlacement(); });
    }
    Raise();
    Trace("Frame shown");
    if (GtkWidget* widget = GetHandle(); widget != nullptr && gtk_widget_get_window(widget)) {
        Trace("Frame window " + std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(widget))));
    }
}

// Called once after the start and again on each move and size event until the placement is
// settled. While the frame has no window, or is maximised or minimised, it leaves the pending
// rectangle for a later call.
void CMainFrame::ApplyPendingPlacement() {
    GtkWidget* widget = GetHandle();
    GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    if (!m_pendingPlacement || window == nullptr || IsMaximized() || IsIconized()) {
        return;
    }
    // The frame as the X server has it, decorations included.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(window, &frame);
    // A frame no larger than its inner window has no decorations yet. The method returns without
    // counting a try and waits for the next event.
    if (frame.height <= gdk_window_get_height(window) &&
        frame.width <= gdk_window_get_width(window)) {
        return;
    }
    // Only the position is compared. Each miss raises the counter and sets the size again; the
    // fourth miss, when the counter reaches 4, gives up. So there are at most three corrections,
    // which ends the exchange with a window manager that insists on another place.
    if ((frame.x == m_pendingPlacement->x && frame.y == m_pendingPlacement->y) ||
        ++m_nPlacementTries > 3) {
        m_pendingPlacement.reset();
        return;
    }
    SetSize(*m_pendingPlacement);
}

// Hidden, maximised and minimised states are skipped, so m_normalRect keeps the last rectangle of
// the ordinary window, the one to return to.
void CMainFrame::RememberNormalRect() {
    if (IsShown() && !IsMaximized() && !IsIconized()) {
        m_normalRect = GetRect();
    }
}

// Refreshes the rectangle first, which does nothing for a maximised or hidden frame, and then
// stores the remembered one. The present rectangle is used only if none was ever recorded.
void CMainFrame::SavePlacement() {
    RememberNormalRect();
    WindowPlacement placement;
    placement.normal = FromWx(m_normalRect.IsEmpty() ? GetRect() : m_normalRect);
    // A minimised frame is stored as normal, so the next start shows the window.
    placement.show = IsMaximized() ? WindowPlacement::kMaximised : WindowPlacement::kNormal;
    m_layout.SavePlacement(placement);
    Trace("Placement saved " + FormatPlacement(placement));
}

// m_layout holds the rules and works on the frame only through the adapter made here. The docking
// text is loaded after that run, and Update then applies both.
void CMainFrame::AdjustLayout() {
    CFrameLayoutWindow window(*this, m_pSplitter, m_mgr);
    m_layout.AdjustLayout(window);
    // The docking panes go back to the recommended layout too.
    m_mgr.LoadPerspective(wxString::FromUTF8(DefaultPerspective()));
    m_mgr.Update();
    Trace("Layout adjusted");
}

void CMainFrame::OnFrameMove(wxMoveEvent& event) {
    event.Skip();
    ApplyPendingPlacement();
    RememberNormalRect();
}

void CMainFrame::OnFrameSize(wxSizeEvent& event) {
    event.Skip();
    ApplyPendingPlacement();
    RememberNormalRect();
    // While the layout code holds the check back, no warning is queued; the placement has been
    // recorded above all the same.
    if (m_layout.IsLayoutCheckSuppressed()) {
        return;
    }
    // The rows have their new heights once the frame has laid them out.
    CallAfter([this] {
        // Tested here and not when the event came, because the frame may have been hidden or
        // minimised before this delayed call runs.
        if (m_pSplitter == nullptr || !IsShown() || IsIconized()) {
            return;
        }
        if (m_layout.NeedsPaneWarning(m_pSplitter->GetRowHeight(0), m_pSplitter->GetRowHeight(1))) {
            ShowBalloon(CFrameLayout::kPaneWarning, "Quillmere", kBalloonMs);
        }
    });
}

// Only for a frame that is kept off the task bar. The event also comes when the window is
// restored, and IsIconized is then false, so nothing is hidden.
void CMainFrame::OnIconize(wxIconizeEvent& event) {
    event.Skip();
    if (event.IsIconized() && m_settings.GetShowOnTaskbar() == 0 && CTrayIcon::DesktopHasTray() &&
        m_tray && m_tray->IsIconInstalled()) {
        Hide();
        Trace("Frame hidden in the tray");
    }
}

// Hides the frame whatever the task-bar setting is, unlike OnIconize. It needs both a tray on the
// desktop and an icon that is really installed there.
void CMainFrame::MinimiseToTray() {
    if (CTrayIcon::DesktopHasTray() && m_tray && m_tray->IsIconInstalled()) {
        Hide();
        Trace("Frame hidden in the tray");
        if (m_settings.GetDontWarnMin() == 0) {
            ShowMinimiseNotice();
        }
    } else {
        // Without a tray a hidden window would have no way back: it is minimised instead, and
        // keeps its task-bar button.
        Iconize(true);
        Trace("Frame minimised");
    }
}

void CMainFrame::ShowMinimiseNotice() {
    Trace("MinimiseNotice");
    // Made without a parent, because MinimiseToTray has already hidden the frame when it calls
    // this.
    CMinTrayNoticeDlg notice(nullptr, m_settings);
    ModalHost().ShowModal(notice);
}

// While the animation runs, the picture asked for is dropped and not kept for later. StopAttention
// chooses one again from the agent's own status when the animation ends.
void CMainFrame::SetTrayIcon(PictureId icon) {
    if (m_tray && CTrayIcon::DesktopHasTray() && !m_bTrayAnimation) {
        m_tray->SetPicture(icon);
    }
}

void CMainFrame::FlashTrayIcon() {
    StartTrayAnimation();
}

// Does nothing while the frame is active, since the end of the animation comes from activation. A
// second call during a run is ignored too, so the frames keep their rhythm.
void CMainFrame::StartTrayAnimation() {
    if (IsActive() || m_bTrayAnimation || !m_tray || !CTrayIcon::DesktopHasTray()) {
        return;
    }
    m_bTrayAnimation = true;
    m_trayFrame = 0;
    m_trayAnimation.Start(kTrayFrameMs);
    Trace("TrayAnimation started");
}

void CMainFrame::OnTrayAnimationTimer(wxTimerEvent&) {
    // Flips between 0 and 1. The start value is 0, so the first tick, after 500 ms, shows
    // kTraySecondFrame, the next shows kConsole, and a full round takes one second.
    m_trayFrame ^= 1;
    const PictureId picture = m_trayFrame != 0 ? PictureId::kTraySecondFrame : PictureId::kConsole;
    if (m_tray) {
        m_tray->SetPicture(picture);
    }
    Trace("TrayFrame " + std::to_string(static_cast<int>(picture)));
}

void CMainFrame::FlashWindow() {
    // Asked for on every call, while the timer is started only if it is not running and the frame
    // is inactive; a repeated call does not restart it.
    RequestUserAttention(wxUSER_ATTENTION_INFO);
    if (!m_flashTimer.IsRunning() && !IsActive()) {
        StartFlashTimer();
    }
}

void CMainFrame::StartFlashTimer() {
    m_flashTimer.Start(kFlashMs);
    Trace("Flash started");
}

// Only gaining the focus ends the signals; losing it changes nothing.
void CMainFrame::OnActivate(wxActivateEvent& event) {
    event.Skip();
    if (event.GetActive()) {
        StopAttention();
    }
}

// Ends the flash and the tray animation separately, each only if it is running, so a call with
// neither in progress has no effect.
void CMainFrame::StopAttention() {
    if (m_flashTimer.IsRunning()) {
        m_flashTimer.Stop();
        if (GtkWidget* widget = GetHandle()) {
            gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
        }
        Trace("Flash stopped");
    }
    if (m_bTrayAnimation) {
        m_trayAnimation.Stop();
        m_bTrayAnimation = false;
        if (m_tray && CTrayIcon::DesktopHasTray()) {
            // Set on the tray directly, with the flag already cleared. The picture left by the
            // last tick could be either frame, so it is chosen anew from the status.
            m_tray->SetPicture(IsSignedIn(m_app.GetOwnStatus()) ? PictureId::kConsole
                                                                : PictureId::kTrayOffline);
        }
        Trace("TrayAnimation stopped");
    }
}

// Tries the desktop's notifier and returns if that worked; otherwise it opens a popup window of
// its own. Either way, a click on the message restores the frame.
void CMainFrame::ShowNotificationPopup(const std::string& text, const std::string& heading,
                                       const std::string& caption) {
    Trace("Popup " + heading + ": " + text);
    // The click can come long after this method has returned, even when the frame is gone. The
    // weak reference is null then and the click is ignored.
    wxWeakRef<CMainFrame> self(this);
    // The heading becomes the title and the caption moves into the body; without a heading the
    // caption is the title. Heading "New chat", caption "Quillmere" and a short text "Hello" give
    // the title "New chat" over "Quillmere" and "Hello" on two lines.
    const std::string summary = heading.empty() ? caption : heading;
    const std::string body = Join(heading.empty() ? "" : caption, CPopupLayout::CutText(text));
    if (CDesktopNotifier::Show(
            summary, body, "dialog-information",
            m_bHoldPopups ? CDesktopNotifier::kUntilClosed : CPopupLayout::kShowMs, [self] {
                if (self) {
                    self->RestoreWindow();
                }
            })) {
        std::string shown = body;
        // Keeps the trace entry on one line: "Quillmere\nHello" is written as "Quillmere / Hello".
        // The replacement holds no line break, so the loop ends.
        for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n')) {
            shown.replace(at, 1, " / ");
        }
        Trace("Notification " + summary + " | " + shown);
        return;
    }
    auto* popup = new CNotificationPopup(
        this, caption, heading, text, static_cast<int>(m_popups.size()),
        [this](CNotificationPopup&, int id) {
            // The close button only closes; any other id from the popup brings the frame back.
            if (id != CPopupLayout::kCloseButtonId) {
                RestoreWindow();
            }
        },
        [this](CNotificationPopup& p, CNotificationPopup::State state) {
            OnPopupState(p, static_cast<int>(state));
        });
    m_pCurrentPopup = popup;
    // Listed before Start, so the popup is already known when its state changes arrive in
    // OnPopupState. Its index was the list's size before this, so the first popup has 0.
    m_popups.push_back(popup);
    if (m_bHoldPopups) {
        popup->Hold();
    }
    popup->Start();
}

void CMainFrame::OnPopupState(CNotificationPopup& popup, int state) {
    switch (static_cast<CNotificationPopup::State>(state)) {
        case CNotificationPopup::State::kShown:
            m_popupPosition = popup.GetPosition();
            Trace("Popup window shown at " + std::to_string(m_popupPosition.x) + " " +
                  std::to_string(m_popupPosition.y));
            break;
        case CNotificationPopup::State::kClosed: {
            // Both the list and m_pCurrentPopup drop the pointer now, before the delayed Destroy,
            // so neither is left pointing to a deleted window.
            std::erase(m_popups, &popup);
            if (m_pCurrentPopup == &popup) {
                m_pCurrentPopup = nullptr;
            }
            Trace("Popup window closed");
            // Not from inside its own handler.
            CNotificationPopup* closed = &popup;
            CallAfter([closed] { closed->Destroy(); });
            break;
        }
        default:
            break;
    }
}

void CMainFrame::ShowBalloon(const std::string& text, const std::string& title, int timeoutMs) {
    Trace("Balloon " + text);
    wxWeakRef<CMainFrame> self(this);
    if (!CDesktopNotifier::Show(title, text, "dialog-information", timeoutMs, [self] {
            if (self) {
                self->RestoreWindow();
            }
        })) {
        // The title goes in as the caption with an empty heading, so it becomes the title there
        // too. That method tries the notifier once more before it opens a window, and timeoutMs is
        // not passed on.
        ShowNotificationPopup(text, "", title);
    }
}

// Carries out one control word and returns true if the word is known, even when its argument could
// not be used. False leaves the word for the caller to deal with.
bool CMainFrame::OnLayoutTestControl(const std::string& word, const std::string& rest) {
    if (word == "move") {
        int x = 0, y = 0, w = 0, h = 0;
        // All four numbers are needed: "10 20 800 600" moves the frame to 10, 20 and makes it 800
        // by 600, while "10 20" leaves it alone.
        if (std::sscanf(rest.c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4) {
            SetSize(x, y, w, h);
        }
    } else if (word == "log-placement") {
        Trace("Placement now " +
              FormatPlacement({FromWx(GetRect()), IsMaximized() ? WindowPlacement::kMaximised
                                                                : WindowPlacement::kNormal}));
    } else if (word == "hide-row") {
        m_pSplitter->HidePane(std::atoi(rest.c_str()));
        Trace("Row hidden " + rest);
    } else if (word == "log-rows") {
        Trace("Rows " + std::to_string(m_pSplitter->GetRowHeight(0)) + " " +
              std::to_string(m_pSplitter->GetRowHeight(1)) + " hidden " +
              std::to_string(m_pSplitter->GetHiddenPane()));
    } else if (word == "log-tray-menu") {
        // BuildTrayMenu hands over its menu, so the unique_ptr deletes it after the listing.
        std::unique_ptr<wxMenu> menu(BuildTrayMenu());
        std::string items;
        // A std::function with a name, because the lambda calls itself for submenus. Items are
        // written as their ids, separators as "|" and a submenu in brackets, so the status part
        // reads "[Status:" followed by four ids and "]".
        std::function<void(wxMenu&)> list = [&](wxMenu& m) {
            for (wxMenuItem* item : m.GetMenuItems()) {
                if (item->IsSeparator()) {
                    items += "|";
                } else if (item->IsSubMenu()) {
                    items += "[" + item->GetItemLabelText().ToStdString(wxConvUTF8) + ":";
                    list(*item->GetSubMenu());
                    items += "]";
                } else {
                    items += std::to_string(item->GetId()) + " ";
                }
            }
        };
        list(*menu);
        Trace("TrayMenu " + items);
    } else if (word == "hold-popups") {
        // Can only be switched on here. Notifications shown afterwards stay until they are closed,
        // and the frame's own popups are held before they start.
        m_bHoldPopups = true;
    } else if (word == "log-window") {
        Trace(std::string("Window ") + (IsShown() ? "shown" : "hidden") +
              (IsIconized() ? " minimised" : "") + (IsActive() ? " active" : "") +
              (m_tray && m_tray->IsIconInstalled() ? " tray" : " no-tray"));
    } else {
        return false;
    }
    return true;
}

}  // namespace console::ui
