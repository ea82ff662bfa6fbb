/*
 * Builds the console's main window and joins its panes, status bar, tray icon, themes and timers
 * to the frame logic, which decides what happens. The constructor prepares the parts that need no
 * window; OnCreate then makes the window, its panes, the saved layout and the theme, in that
 * order. Port events and timer ticks go on to the logic, which is given this frame to work on. A
 * close that can be refused ends in the tray; one for good first gets out of modal loops, then
 * saves and destroys the frame. Test-control lines drive the same methods and answer through the
 * trace.
 */
#include "console/ui/MainFrame.h"
#include "console/ui/ModalHost.h"

#include <gtk/gtk.h>
#include <wx/accel.h>
#include <wx/app.h>
#include <wx/cmndata.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/pages/HtmlResources.h"
#include "console/ui/AcceleratorFilter.h"
#include "console/ui/AgentListView.h"
#include "console/ui/CallsFrameWnd.h"
#include "console/ui/CallsView.h"
#include "console/ui/ChangePasswordDlg.h"
#include "console/ui/DesktopServices.h"
#include "console/ui/FrameChatHost.h"
#include "console/ui/FrameMenus.h"
#include "console/ui/FrameThemes.h"
#include "console/ui/InputRichEditCtrl.h"
#include "console/ui/MainSplitter.h"
#include "console/ui/Pictures.h"
#include "console/ui/QMHTMLDlg.h"
#include "console/ui/QuickTextDialogs.h"
#include "console/ui/QuickTextPane.h"
#include "console/ui/SpellCheckDialog.h"
#include "console/ui/TitlelessToolBar.h"
#include "console/ui/TrayIcon.h"
#include "console/ui/VisitorCallView.h"
#include "console/ui/VisitorDetailsServices.h"
#include "console/ui/VisitorDetailsView.h"
#include "console/ui/VisitorListCtrl.h"
#include "console/ui/VisitorPaneTabs.h"
#include "console/ui/VisitorsFrameWnd.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

// The test hooks' name of the quick-text column of the visitor panes.
const std::string kQuickTextPaneName = "quicktext";

// The timers all report to this frame, and OnTimer tells them apart by these ids.
constexpr int kTimer1Id = 1;
constexpr int kFlashTimerId = 2;
constexpr int kTrayAnimationTimerId = 3;
// The status bar's fields: the web-site button, the message, the presence button.
constexpr int kFieldWebSite = 0;
constexpr int kFieldMessage = 1;
constexpr int kFieldStatus = 2;

}  // namespace

// Runs before there is a window, which comes with OnCreate. The order of the steps follows their
// use of each other: the visitor services take the logic, the visitor model takes the services,
// and the chat host takes the model and the spelling checker. Callbacks capture the frame and are
// meant for later calls.
CMainFrame::CMainFrame(CQuillmereApp& app, CSettings& settings, pages::CWBHostDispImpl& external,
                       CDesktopServices& desktop, IUiThread& ui)
    : m_app(app),
      m_settings(settings),
      m_external(external),
      m_desktop(desktop),
      m_uiThread(ui),
      m_timer1(this, kTimer1Id),
      m_flashTimer(this, kFlashTimerId),
      m_layout(settings),
      m_trayAnimation(this, kTrayAnimationTimerId) {
    m_menus = std::make_unique<CFrameMenus>();
    m_logic = std::make_unique<CMainFrameLogic>(app, *this, settings, *this);
    m_visitorServices = std::make_unique<chat::CAppVisitorListServices>(
        app, *m_logic, *this, [this](const std::string& text) {
            Ui().MessageBox(text, "Quillmere", MessageBoxIcon::kInformation,
                            MessageBoxButtons::kOk);
        });
    m_visitorList = std::make_shared<chat::CSiteVisitorsModel>(*m_visitorServices);
    // The handler captures this frame, so the destructor closes the port before anything else is
    // taken down.
    m_port = CMessagePort::Create(ui, [this](Event& event) { return HandleEvent(event); });
    m_spelling = MakeFrameSpellChecker(*this, settings, m_logic->GetDataFolder(), [this] {
        Ui().MessageBox("The spelling check is complete.", "Check Spelling",
                        MessageBoxIcon::kInformation, MessageBoxButtons::kOk);
    });
    CFrameChatHost::Frame chatFrame;
    // Passed as a function and asked at each use, so that the chat host does not hold on to one
    // object while SetConsoleUi can set another.
    chatFrame.ui = [this]() -> IConsoleUi& { return Ui(); };
    chatFrame.toggleEmoticonBar = [this](const wxPoint& point) { ToggleEmoticonBar(point); };
    chatFrame.geolocationTable = [this](const std::string& address,
                                        std::function<void(const std::string&)> done) {
        m_logic->GetGeolocationHtml(address, std::move(done));
    };
    chatFrame.spelling = m_spelling;
    chatFrame.external = &m_external;
    m_chatHost = std::make_unique<CFrameChatHost>(app, settings, desktop, ui, *m_visitorList,
                                                  std::move(chatFrame));
}

// Needs m_pVisitors, whose shortcut bar becomes the pane's parent, so OnCreate calls it after
// CreateClient.
void CMainFrame::CreateQuickTextPane() {
    // The shortcut bar's "Common Phrases" item of the visitor panes.
    m_pQuickTexts = new CQuickTextPane(
        m_pVisitors->Shortcuts().GetClientParent(), m_app, m_logic->GetDataFolder(),
        [this] { RebuildQuickTextMenu(); },
        [this](const std::string& text) {
            Ui().MessageBox(text, "Quillmere", MessageBoxIcon::kWarning, MessageBoxButtons::kOk);
        },
        [this](unsigned command) { OnCommand(command); });
    m_pVisitors->SetQuickTextPane(m_pQuickTexts);
    // The dialogs get a callback that suspends the application's accelerators; the filter made in
    // OnCreate asks for that state before it acts on keys.
    m_quickTextDialogs = std::make_unique<CQuickTextDialogs>(
        this,
        [this](const std::string& text) {
            Ui().MessageBox(text, "Quillmere", MessageBoxIcon::kInformation,
                            MessageBoxButtons::kOk);
        },
        [this](bool on) { m_app.SetAcceleratorsSuspended(on); }, [this] { PushPage(); });
    // The application receives a plain pointer; the frame keeps the ownership.
    m_app.SetChatDialogs(m_quickTextDialogs.get());
}

IShortcutPaneFolders* CMainFrame::GetQuickTextPane() {
    return m_pQuickTexts != nullptr ? &m_pQuickTexts->Library() : nullptr;
}

// Timers and port stop first, so that no tick or event reaches a frame that is half taken down.
// The docking manager must be released before its managed window goes.
CMainFrame::~CMainFrame() {
    m_timer1.Stop();
    m_flashTimer.Stop();
    m_trayAnimation.Stop();
    m_port->Close();
    m_mgr.UnInit();
    // The chat pages use the frame's members to the end: they go first, with the calls frame
    // that holds their view.
    if (m_pCallsFrame != nullptr) {
        // The holders of the calls view, its port and the knowledge-base view are cleared before
        // the delete below, so none of them keeps a pointer into the deleted windows. Left to the
        // base class, the calls frame would go only after this frame's members.
        m_visitorServices->SetCallsView(nullptr);
        m_logic->SetGroupChatPort(nullptr);
        m_logic->SetKBView(nullptr);
        m_callsPort.reset();
        m_chatHost->SetCallsFrame(nullptr);
        // Unsplit takes the pane out of the splitter without deleting it; the delete that follows
        // does that.
        if (m_pSplitter != nullptr && m_pSplitter->IsSplit()) {
            m_pSplitter->Unsplit(m_pCallsFrame);
        }
        delete m_pCallsFrame;
        m_pCallsFrame = nullptr;
        m_pCalls = nullptr;
    }
    m_logic->SetMailLists(nullptr, nullptr);
    if (m_tray) {
        m_tray->RemoveIcon();
    }
}

// Restoring the window concerns the frame alone and is answered here with 0. Other events go to
// the logic, and its result is handed back to the sender's side of the port.
int CMainFrame::HandleEvent(Event& event) {
    if (std::holds_alternative<msg::RestoreWindow>(event)) {
        RestoreWindow();
        return 0;
    }
    return m_logic->HandleEvent(event);
}

// Answers false if the window or its status bar cannot be made, before any pane exists. After that
// the order matters: the client panes come before what is attached to them, the default layout is
// recorded before the saved one is loaded, and the theme follows once there are windows and status
// bar buttons to change.
bool CMainFrame::OnCreate() {
    // The first start of this version forgets the layout of an older one.
    if (m_settings.GetInt("40Start", 1) != 0) {
        // A missing key reads as 1, so the layout is cleared at the first start; the 0 stored next
        // makes later starts skip this. It must happen before LoadDockingLayout reads the
        // settings.
        CFrameLayout::ClearSavedLayout(m_settings.Store());
        m_settings.SetInt("40Start", 0);
    }
    if (!Create(nullptr, wxID_ANY, "Quillmere", wxDefaultPosition, wxSize(960, 640), FrameStyle(),
                "Quillmere")) {
        return false;
    }
    SetIcon(IconPicture(PictureId::kConsole));

    wxStatusBar* status = CreateStatusBar(3);
    if (status == nullptr) {
        return false;
    }
    // The outer fields are fixed at 26 pixels for the buttons, and -1 gives the message the rest.
    const int widths[] = {26, -1, 26};
    status->SetStatusWidths(3, widths);
    status->Bind(wxEVT_SIZE, &CMainFrame::OnStatusBarSize, this);

    SetMenuBar(BuildMenuBar());
    CreateEmoticonBar();
    m_spelling->SetUpSpellChecker(GetProgramFolder());

    // The manager has to know its window before panes are added to it.
    m_mgr.SetManagedWindow(this);
    CreateClient();
    CreateQuickTextPane();
    // The agents' pane: another view of the agents tab's list, sharing its selection.
    CAgentListView::Actions agentActions;
    agentActions.startChat = [this](const std::string& agentId) { m_app.StartAgentChat(agentId); };
    // A selection made in the pane has to show in the agents tab too, whose list and task panel
    // are refreshed here. SetMirror below makes the link in the other direction.
    agentActions.selectionChanged = [this] {
        m_pVisitors->Agents().List().Changed();
        m_pVisitors->Agents().UpdateTaskPanel();
    };
    m_pAgents = new CAgentListView(this, wxID_ANY, m_pVisitors->Agents().Model(),
                                   std::move(agentActions), wxBORDER_NONE);
    m_pVisitors->Agents().SetMirror(m_pAgents);
    m_mgr.AddPane(m_pAgents, wxAuiPaneInfo()
                                 .Name("agents")
                                 .Caption("Agents")
                                 .Right()
                                 .BestSize(wxSize(240, -1))
                                 .CloseButton(true));
    m_mgr.Update();
    // Taken before LoadDockingLayout, so DefaultPerspective returns the arrangement built here and
    // not the user's saved one.
    m_defaultPerspective = m_mgr.SavePerspective().ToStdString(wxConvUTF8);

    CreateStatusBarButtons();

    LoadDockingLayout();

    m_tray = std::make_unique<CTrayIcon>([this] { return BuildTrayMenu(); },
                                         [this] { RestoreWindow(); });
    m_tray->Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
    // Without a tray on the desktop the icon object is still made, but gets no picture.
    if (CTrayIcon::DesktopHasTray()) {
        m_tray->SetPicture(PictureId::kTrayOffline);
    } else {
        Trace("Tray none");
    }

    // The saved theme, then the colours (FrameThemes.h).
    CFrameThemes::Windows themed;
    themed.frame = this;
    themed.manager = &m_mgr;
    themed.panes = {m_pVisitors, m_pAgents};
    themed.page = m_pDetails != nullptr ? m_pDetails->ThemedPage() : nullptr;
    // Called by a theme that does without the two buttons. The widths of 0 close the outer fields,
    // so the message field spans the whole bar.
    themed.removeStatusBarPanes = [this] {
        RemoveStatusBarButtons();
        const int widths[] = {0, -1, 0};
        GetStatusBar()->SetStatusWidths(3, widths);
        Trace("Status bar panes removed");
    };
    themed.message = [this](const std::string& text) {
        Ui().MessageBox(text, "Quillmere", MessageBoxIcon::kNone, MessageBoxButtons::kOk);
    };
    m_themes = std::make_unique<CFrameThemes>(m_settings, std::move(themed));
    m_themes->Logic().OnFrameCreate();

    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        event.Skip();
        // Finishes a close that OnClose put off because a modal loop was running. Each idle event
        // asks again and ends dialogs that are still modal, until the main loop is the active one.
        // The flag is cleared before Close, so the close is asked for once.
        if (m_bCloseWhenModalEnds && !EndModalDialogs()) {
            m_bCloseWhenModalEnds = false;
            Close(true);
        }
    });
    Bind(wxEVT_TIMER, &CMainFrame::OnTimer, this);
    Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
    // Menus opened and closed, with where the open one is drawn (for the trace of the tests).
    Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& event) {
        event.Skip();
        const std::string title = MenuBarTitleOf(event.GetMenu());
        if (title.empty()) {
            return;
        }
        TraceMenuDrawn(*this, event.GetMenu(), title);
    });
    Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& event) {
        event.Skip();
        const std::string title = MenuBarTitleOf(event.GetMenu());
        if (!title.empty()) {
            Trace("Menu closed " + title);
        }
    });
    Bind(wxEVT_UPDATE_UI, &CMainFrame::OnUpdateUi, this);
    BindLayoutEvents();
    // One tick a second, which OnTimer passes to the logic as its clock.
    m_timer1.Start(1000);
    // The tree's labels are the quick-text pane's, which this frame does not have yet.
    m_logic->SetQuickTextMenuHooks([this] { RebuildQuickTextMenu(); }, nullptr);
    RebuildQuickTextMenu();
    // The accelerators are looked up in the menus at each key press, not copied, so the filter
    // works with what m_menus holds at that moment.
    m_accelerators = std::make_unique<CAcceleratorFilter>(
        [this](unsigned key, unsigned modifiers) {
            return FindAccelerator(m_menus->GetAccelerators(), key, modifiers);
        },
        [this] { return m_app.GetAcceleratorsSuspended(); },
        [this](unsigned command) { OnCommand(command); });
    // The frame's one shortcut without a menu item: Ctrl+O opens a file, as the class
    // library's open command did.
    wxAcceleratorEntry open(wxACCEL_CTRL, 'O', static_cast<int>(pages::cmd::kOpen));
    SetAcceleratorTable(wxAcceleratorTable(1, &open));
    return true;
}

// The model exists from the constructor on, but is handed out only once the visitor panes exist.
// Callers must expect null until then, as with the two getters below.
ISiteVisitorsDlg* CMainFrame::GetSiteVisitorsDlg() {
    return m_pVisitors != nullptr ? m_visitorList.get() : nullptr;
}

ISiteCallsDlg* CMainFrame::GetSiteCallsDlg() {
    return m_pVisitors != nullptr ? &m_pVisitors->Calls() : nullptr;
}

ISiteAgents* CMainFrame::GetSiteAgents() {
    // The agents tab, whose changes the agents' pane shows too.
    return m_pVisitors != nullptr ? &m_pVisitors->Agents() : nullptr;
}

// The frame and the logic each keep their own reference, so both are told.
void CMainFrame::SetConsoleUi(IConsoleUi& ui) {
    m_pUi = &ui;
    m_logic->SetConsoleUi(ui);
}

// Before OnCreate has made the themes, this leaves a trace line and changes nothing.
void CMainFrame::ApplyTheme(int skin) {
    Trace("ApplyTheme " + std::to_string(skin));
    if (m_themes) {
        m_themes->Logic().ApplyTheme(skin);
    }
}

// An empty caption becomes the product's name. A box without Yes and No answers kOk however it was
// closed; with them, anything other than Yes counts as kNo.
MessageBoxResult CMainFrame::MessageBox(const std::string& text, const std::string& caption,
                                        MessageBoxIcon icon, MessageBoxButtons buttons) {
    const bool yesNo = buttons == MessageBoxButtons::kYesNo;
    long style = yesNo ? wxYES_NO : wxOK;
    switch (icon) {
        case MessageBoxIcon::kInformation:
            style |= wxICON_INFORMATION;
            break;
        case MessageBoxIcon::kError:
            style |= wxICON_ERROR;
            break;
        case MessageBoxIcon::kWarning:
            style |= wxICON_WARNING;
            break;
        case MessageBoxIcon::kQuestion:
            style |= wxICON_QUESTION;
            break;
        default:
            break;
    }
    // A hidden frame, as when it sits in the tray, is not used as the parent, so the box stands on
    // its own.
    wxMessageDialog box(IsShown() ? this : nullptr, wxString::FromUTF8(text),
                        wxString::FromUTF8(caption.empty() ? "Quillmere" : caption), style);
    const int answer = ModalHost().ShowModal(box);
    if (!yesNo) {
        return MessageBoxResult::kOk;
    }
    return answer == wxID_YES ? MessageBoxResult::kYes : MessageBoxResult::kNo;
}

// Text set before the status bar exists is dropped. The field is named because the outer two
// belong to the buttons.
void CMainFrame::SetStatusText(const std::string& text) {
    if (GetStatusBar() != nullptr) {
        wxFrame::SetStatusText(wxString::FromUTF8(text), kFieldMessage);
    }
}

// The button is null before OnCreate reaches it and again after a theme removed it; the picture is
// then ignored.
void CMainFrame::SetStatusButton(PictureId bitmap) {
    if (m_pStatusButton != nullptr) {
        m_pStatusButton->SetBitmap(Picture(bitmap));
    }
}

void CMainFrame::RaiseWindow() {
    RestoreWindow();
}

// Shown first, then brought back from the iconized state, then raised: raising a hidden or
// iconized window would not bring it to the user. Steps that are not needed are skipped.
void CMainFrame::RestoreWindow() {
    if (!IsShown()) {
        Show();
    }
    if (IsIconized()) {
        Iconize(false);
    }
    Raise();
    Trace("Frame raised");
}

std::optional<SignInEntries> CMainFrame::RunSignInDialog() {
    CQMHTMLDlg dialog(IsShown() ? this : nullptr, m_settings, m_external);
    dialog.SetOpenOutside([this](const std::string& address) { m_desktop.ShellOpen(address); });
    const int result = dialog.RunModal();
    // From the first sign-in dialog on, a pane dragged too small is reported.
    m_layout.SetLayoutCheckSuppressed(false);
    // Three outcomes for the caller: no value when the dialog was cancelled, filled entries after
    // a sign-in, and empty entries when the page ended with OK but gave none.
    if (result != wxID_OK) {
        return std::nullopt;
    }
    // A page that ended the dialog without signing in hands over nothing to connect with.
    return dialog.GetSignIn() ? *dialog.GetSignIn() : SignInEntries{};
}

void CMainFrame::RunHtmlDialog(const std::string& address, PictureId header) {
    CQMHTMLDlg dialog(this, m_settings, m_external);
    // Header and address are set before RunModal, which does not return until the dialog has
    // ended.
    dialog.SetHeader(header);
    dialog.SetPageAddress(address);
    dialog.RunModal();
}

void CMainFrame::RunChangePasswordDialog(const PasswordSubmit& submit) {
    CChangePasswordDlg dialog(this, submit);
    ModalHost().ShowModal(dialog);
}

void CMainFrame::CloseForGood() {
    // Set before the close is asked for, so that OnClose goes past its minimise-to-tray branch.
    m_bExit = true;
    Close(true);
}

bool CMainFrame::IsActive() {
    return wxFrame::IsActive();
}

// A close passes three checks. One that can be refused, without m_bExit, is vetoed and minimises
// to the tray. A second one after the real close is ignored. One that arrives inside a modal loop
// is put off to the idle handler. What gets past them saves the state and destroys the frame.
void CMainFrame::OnClose(wxCloseEvent& event) {
    if (!m_bExit && event.CanVeto()) {
        event.Veto();
        MinimiseToTray();
        return;
    }
    // Destroy does not delete a frame at once, so another close event can still arrive; without
    // this check the saving and the logic's shutdown would run twice.
    if (m_bClosedForGood) {
        return;
    }
    if (EndModalDialogs()) {
        // The close comes back from the main loop, once their loops have returned.
        m_bCloseWhenModalEnds = true;
        return;
    }
    m_bClosedForGood = true;
    m_app.OnClosing(!m_logic->IsNewerVersion());
    // Layout, placement and row height are read from windows that must still stand, so they are
    // saved before anything is destroyed. Without the visitor panes the row height is stored as
    // 100.
    if (m_layout.SaveLayoutOnClose()) {
        SaveLayout();
    }
    SavePlacement();
    m_settings.SetMainRowHeight(m_pVisitors != nullptr ? m_pVisitors->GetSize().y : 100);
    if (m_pEmoticonBar != nullptr) {
        m_pEmoticonBar->Destroy();
        // With the pointer cleared, ToggleEmoticonBar and HideEmoticonBar do nothing from here on.
        m_pEmoticonBar = nullptr;
    }
    m_logic->OnDestroy();
    Trace("Frame closed");
    Destroy();
}

bool CMainFrame::EndModalDialogs() {
    // A modal dialog (the sign-in that follows Sign Out, say) runs its loop inside a call of
    // this window's code, and one of this window is deleted with it: closing for good there
    // would pull the window from under that call. Only the main loop may close.
    wxEventLoopBase* active = wxEventLoopBase::GetActive();
    // No active loop, or the main one, means nothing stands in the way of closing.
    if (active == nullptr || active == wxTheApp->GetMainLoop()) {
        return false;
    }
    // EndModal only asks a dialog's loop to stop; the loop returns after this call has gone back
    // up the stack. So the answer is true even when all dialogs were just told to end, and the
    // caller has to wait and ask again.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog != nullptr && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        }
    }
    return true;
}

std::string CMainFrame::DefaultPerspective() {
    return m_defaultPerspective;
}

// The flash and tray timers are picked out by id; a tick with another id counts as the clock's.
void CMainFrame::OnTimer(wxTimerEvent& event) {
    if (event.GetId() == kFlashTimerId) {
        m_logic->OnTimer(CMainFrameLogic::kTimerFlash);
        return;
    }
    if (event.GetId() == kTrayAnimationTimerId) {
        OnTrayAnimationTimer(event);
        return;
    }
    m_logic->OnTimer(CMainFrameLogic::kTimerClock);
}

// The buttons are children of the status bar, but the bar does not arrange them.
// PlaceStatusBarButtons puts them over their fields, here and on each resize.
void CMainFrame::CreateStatusBarButtons() {
    wxStatusBar* status = GetStatusBar();
    m_pWebSiteButton =
        new wxBitmapButton(status, pages::cmd::kWebSiteButton, Picture(PictureId::kWebSite),
                           wxDefaultPosition, wxSize(22, 20), wxBORDER_NONE);
    m_pWebSiteButton->SetToolTip("Home Page");
    m_pStatusButton =
        new wxBitmapButton(status, pages::cmd::kStatusButton, Picture(PictureId::kStatusOffline),
                           wxDefaultPosition, wxSize(22, 20), wxBORDER_NONE);
    m_pStatusButton->SetToolTip("Status");
    m_pWebSiteButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnWebSite(); });
    m_pStatusButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // A new menu is built for each click and has the command rules applied before it shows.
        // PopupMenu does not take it over, and returns once it is closed, so the pointer can
        // delete it afterwards.
        std::unique_ptr<wxMenu> menu(BuildStatusMenu());
        ApplyCommandRules(*menu);
        PopupMenu(menu.get());
    });
    PlaceStatusBarButtons();
}

void CMainFrame::PlaceStatusBarButtons() {
    wxStatusBar* status = GetStatusBar();
    if (status == nullptr) {
        return;
    }
    wxRect field;
    if (m_pWebSiteButton != nullptr && status->GetFieldRect(kFieldWebSite, field)) {
        // The button starts one pixel into its field and is at most 22 wide: in a field of 26 it
        // gets 22, in one of 10 it gets 10.
        m_pWebSiteButton->SetSize(field.x + 1, field.y, std::min(22, field.width), field.height);
    }
    if (m_pStatusButton != nullptr && status->GetFieldRect(kFieldStatus, field)) {
        m_pStatusButton->SetSize(field.x + 1, field.y, std::min(22, field.width), field.height);
    }
}

void CMainFrame::OnStatusBarSize(wxSizeEvent& event) {
    event.Skip();
    PlaceStatusBarButtons();
}

void CMainFrame::RemoveStatusBarButtons() {
    // Goes through the addresses of the members, so that the members themselves become null.
    // SetStatusButton and PlaceStatusBarButtons rely on that to skip buttons that are gone.
    for (wxBitmapButton** button : {&m_pWebSiteButton, &m_pStatusButton}) {
        if (*button != nullptr) {
            (*button)->Destroy();
            *button = nullptr;
        }
    }
}

void CMainFrame::SetAddressText(const std::string& text) {
    if (m_pCallsFrame != nullptr) {
        m_pCallsFrame->SetAddressText(text);
    }
}

void CMainFrame::CreateEmoticonBar() {
    m_pEmoticonBar = new CTitlelessToolBar(
        this, EmoticonButtons(), [this](int id) { OnCommand(static_cast<unsigned>(id)); });
}

// A second call hides a bar that is showing, whatever point it is given; the point matters only
// when the bar is about to appear.
void CMainFrame::ToggleEmoticonBar(const wxPoint& screenPoint) {
    if (m_pEmoticonBar == nullptr) {
        return;
    }
    if (m_pEmoticonBar->IsShown()) {
        HideEmoticonBar();
    } else {
        m_pEmoticonBar->FloatAt(screenPoint);
    }
}

void CMainFrame::HideEmoticonBar() {
    if (m_pEmoticonBar != nullptr && m_pEmoticonBar->IsShown()) {
        m_pEmoticonBar->Dismiss();
    }
}

void CMainFrame::OnWebSite() {
    const std::string address = m_settings.GetProductWebSite();
    if (!address.empty()) {
        m_desktop.ShellOpen(address);
    }
}

// Compares by pointer with the top-level menus of the bar. A submenu or popup menu matches none
// and gives an empty string, which makes the open and close handlers in OnCreate leave no trace. A
// null bar or menu ends the loop at once.
std::string CMainFrame::MenuBarTitleOf(const wxMenu* menu) {
    wxMenuBar* bar = GetMenuBar();
    for (size_t i = 0; bar != nullptr && menu != nullptr && i < bar->GetMenuCount(); ++i) {
        if (bar->GetMenu(i) == menu) {
            return bar->GetMenuLabelText(i).ToStdString(wxConvUTF8);
        }
    }
    return std::string();
}

void CMainFrame::LogMenuBarTitles() {
    // Where each title of the menu bar is on the screen, for a test that clicks it.
    wxMenuBar* bar = GetMenuBar();
    const wxRect barRect = bar->GetScreenRect();
    Trace("Menubar " + std::to_string(barRect.x) + " " + std::to_string(barRect.y) + " " +
          std::to_string(barRect.width) + " " + std::to_string(barRect.height));
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
        // The GTK item of the title gives its place within the bar, and the trace line carries its
        // centre. With the bar at x 100 and a title at 40 that is 60 wide, x is 100 + 40 + 30 =
        // 170. Without an item the allocation stays zero and the bar's own corner is reported.
        GtkWidget* title = bar->GetMenu(i)->m_owner;
        GtkAllocation at{};
        if (title != nullptr) {
            gtk_widget_get_allocation(title, &at);
        }
        Trace("Menu title " + std::to_string(barRect.x + at.x + at.width / 2) + " " +
              std::to_string(barRect.y + at.y + at.height / 2) + " " +
              std::to_string(bar->GetMenu(i)->GetMenuItemCount()) + " " +
              bar->GetMenuLabelText(i).ToStdString(wxConvUTF8));
    }
    Trace("Menubar end");
}

void CMainFrame::LogQuickTextItem(const std::string& caption) {
    // Where the phrase's row of the quick-text tree is on the screen, for a test that clicks it.
    if (m_pQuickTexts == nullptr) {
        Trace("No quicktext item " + caption);
        return;
    }
    wxTreeCtrl& tree = m_pQuickTexts->Tree();
    wxTreeItemIdValue cookie;
    // Looks at the root's direct children only, and stops at the first one with this caption.
    for (wxTreeItemId item = tree.GetFirstChild(tree.GetRootItem(), cookie); item.IsOk();
         item = tree.GetNextChild(tree.GetRootItem(), cookie)) {
        wxRect rect;
        if (tree.GetItemText(item).ToStdString(wxConvUTF8) != caption) {
            continue;
        }
        // Scrolls the row into view first, since a row out of sight has no rectangle to report.
        tree.EnsureVisible(item);
        // A column just shown is placed by the toolkit at its next layout: until the tree is
        // mapped there, a click at its place would land on what was there before.
        GtkWidget* widget = tree.GetHandle();
        if (!tree.IsShownOnScreen() || widget == nullptr || !gtk_widget_get_mapped(widget) ||
            gtk_widget_get_allocated_width(widget) != tree.GetSize().x ||
            !tree.GetBoundingRect(item, rect, true)) {
            // Leaves the loop for the "No quicktext item" line at the end, so a test can tell that
            // it has to ask again.
            break;
        }
        const wxPoint centre = tree.ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
        Trace("QuickText item " + caption + " " + std::to_string(centre.x) + " " +
              std::to_string(centre.y));
        return;
    }
    Trace("No quicktext item " + caption);
}

void CMainFrame::OnTestControl(const std::string& line) {
    // The first blank splits the line: "hide-pane agents" gives the word "hide-pane" and the rest
    // "agents", and later blanks stay in the rest. Without a blank the whole line is the word and
    // the rest is empty.
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "js") {
        if (auto* dialog = dynamic_cast<CQMHTMLDlg*>(m_external.GetCurrentDialog())) {
            dialog->GetBrowser().ExecScript(rest);
        } else {
            Trace("No HTML dialog");
        }
    } else if (word == "log-close-box") {
        if (auto* dialog = dynamic_cast<CQMHTMLDlg*>(m_external.GetCurrentDialog())) {
            const auto [shown, asked] = dialog->CloseBoxOnScreen();
            Trace("Close box " + std::to_string(shown.x) + " " + std::to_string(shown.y) +
                  " asked " + std::to_string(asked.x) + " " + std::to_string(asked.y));
        } else {
            Trace("No HTML dialog");
        }
    } else if (word == "command") {
        // Takes the command's number in decimal; a rest that does not start with a number gives 0.
        OnCommand(static_cast<unsigned>(std::strtoul(rest.c_str(), nullptr, 10)));
    } else if (word == "close") {
        // Not forced, so it acts like the user's own close and goes to the tray unless m_bExit is
        // set.
        Close();
    } else if (word == "log-layout") {
        Trace("Layout now " + m_mgr.SavePerspective().ToStdString(wxConvUTF8));
    } else if (word == "hide-pane") {
        // The quick-text column is part of the visitor panes and not a pane of the docking
        // manager, so it is asked and hidden through them. The toggle runs only when the column is
        // visible; otherwise it would show it.
        if (rest == kQuickTextPaneName) {
            if (m_pVisitors->IsQuickTextVisible()) {
                m_pVisitors->ToggleQuickText();
            }
        } else {
            m_mgr.GetPane(wxString::FromUTF8(rest)).Hide();
            m_mgr.Update();
        }
        Trace("Pane hidden " + rest);
    } else if (word == "pane-state") {
        const bool shown = rest == kQuickTextPaneName
                               ? m_pVisitors->IsQuickTextVisible()
                               : m_mgr.GetPane(wxString::FromUTF8(rest)).IsShown();
        Trace("Pane " + rest + (shown ? " shown" : " hidden"));
    } else if (word == "page-colours" && m_themes) {
        m_themes->LogPageColours();
    } else if (word == "log-menu") {
        for (const auto& [id, path] : MenuBarCommands(*GetMenuBar())) {
            Trace("Menu " + std::to_string(id) + " " + path);
        }
        Trace("Menu end");
    } else if (word == "accept-row") {
        // A double click on the visitor's row.
        const int row = m_visitorList->FindRowByKey(qm::FromUtf8(rest));
        if (row < 0 || m_pVisitors == nullptr) {
            Trace("No visitor row " + rest);
        } else {
            CVisitorListCtrl& list = m_pVisitors->Visitors().List();
            wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, list.GetId());
            // The row found by key is the model's, while the event needs the position in the list
            // control, so PositionOf translates between them.
            activated.m_itemIndex = list.PositionOf(static_cast<size_t>(row));
            activated.SetEventObject(&list);
            // Handled before the call returns, by the same handlers that a real double click
            // reaches.
            list.GetEventHandler()->ProcessEvent(activated);
        }
    } else if (word == "agent-item") {
        // Where the agent's row of the agents tab is on the screen, the tab shown first.
        CTabNotify& tabs = m_pVisitors->Tabs();
        const int page = tabs.GetPageIndex(&m_pVisitors->Agents());
        // A tab just brought forward has not been laid out yet: asked again, it says.
        const bool shown = page != wxNOT_FOUND && tabs.GetSelection() == page;
        // The first request with another tab in front switches tabs and answers "No agent item",
        // because shown was worked out before the switch. Repeating it, with the tab now selected,
        // gives the row's centre if the list is on the screen.
        if (page != wxNOT_FOUND && !shown) {
            tabs.SetSelection(static_cast<size_t>(page));
        }
        const std::optional<wxPoint> centre = m_pVisitors->Agents().List().RowCentreOnScreen(rest);
        Trace(shown && centre && m_pVisitors->Agents().List().IsShownOnScreen()
                  ? "Agent item " + rest + " " + std::to_string(centre->x) + " " +
                        std::to_string(centre->y)
                  : "No agent item " + rest);
    } else if (word == "log-menubar") {
        LogMenuBarTitles();
    } else if (word == "quicktext-item") {
        LogQuickTextItem(rest);
    } else if (word == "log-input") {
        // On one line: a line break shows as "\n".
        CVisitorCallView* page = ActiveChatPage();
        std::string text =
            page != nullptr ? page->Input().GetValue().ToStdString(wxConvUTF8) : std::string();
        qm::ReplaceAll("\n", text, "\\n");
        Trace(page != nullptr ? "Input " + text : std::string("No chat input"));
    } else if (word == "log-agents") {
        // The agents pane's rows: "name (status)", in order.
        std::string rows;
        // Without the pane the loop does not start, and the trace line has no names.
        for (long row = 0; m_pAgents != nullptr && row < m_pAgents->GetItemCount(); ++row) {
            rows += (row > 0 ? ", " : "") + m_pAgents->GetItemText(row, 0).utf8_string();
        }
        Trace("Agents " + rows);
    } else if (word == "log-addresses") {
        Trace("Reports address " + m_settings.GetAgentReportsUrl());
        Trace("Group address " + m_settings.GetAgentGroupUrl());
    } else if (word == "ping") {
        Trace("pong " + rest);
    } else if (!OnChatTestControl(word, rest) && !OnPanesTestControl(word, rest)) {
        OnLayoutTestControl(word, rest);
    }
}

}  // namespace console::ui
