#pragma once

// The console's main window: the menu bar (built from code, rebuilt at run time), the status bar
// with its web-site and presence buttons, the docking panes (visitors, agents, the browser) with
// their saved layout, the floating emoticon bar, the tray icon (and, where the desktop has no
// tray, a window that is minimised instead of hidden), the timers, and the close-to-tray versus
// exit paths. It is the logic's main frame (IMainFrame) and its visible side (IConsoleUi); every
// message of its port goes to the main frame's logic.

#include <wx/aui/aui.h>
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>

#include "console/chat/AppChatServices.h"
#include "console/chat/AppVisitorListServices.h"
#include "console/chat/SiteVisitorsModel.h"
#include "console/core/ConsoleUi.h"
#include "console/core/FrameLayout.h"
#include "console/core/FrameSpellChecker.h"
#include "console/core/MainFrameLogic.h"
#include "console/core/MainFrameServices.h"
#include "console/pages/CommandMap.h"
#include "console/ui/PreviewHTMLCtrl.h"

class CQuillmereApp;
class CSettings;
class wxPageSetupDialogData;

namespace console {
class IUiThread;
namespace pages {
class CWBHostDispImpl;
}
}  // namespace console

namespace console::ui {

class CAcceleratorFilter;
class CAgentListView;
class CCallsFrameWnd;
class CCallsView;
class CFrameChatHost;
class CQuickTextDialogs;
class CQuickTextPane;
class CFrameMenus;
class CDesktopServices;
class CFrameThemes;
class CMainSplitter;
class CNotificationPopup;
class CTitlelessToolBar;
class CTrayIcon;
class CVisitorCallView;
class CVisitorsFrameWnd;
class CVisitorDetailsView;
class CAppDetailsServices;

class CMainFrame : public wxFrame, public IMainFrame, public IConsoleUi {
public:
    CMainFrame(CQuillmereApp& app, CSettings& settings, pages::CWBHostDispImpl& external,
               CDesktopServices& desktop, IUiThread& ui);
    ~CMainFrame() override;

    // The window's creation in the order of the frame's start (menus, bars, panes, tray,
    // timer); false when a step that the frame cannot do without fails.
    bool OnCreate();
    // Restores the saved layout and placement and shows the window.
    void ShowAtStartup();
    CMainFrameLogic& GetLogic() { return *m_logic; }
    // The spell checker that the chat inputs link to (SetUpSpellChecker, LinkSpellChecker).
    std::weak_ptr<CFrameSpellChecker> GetSpelling() { return m_spelling; }
    // Set by the exit paths: closing then ends the program.
    void SetExitFlag() { m_bExit = true; }
    bool IsClosingForGood() const { return m_bClosedForGood; }
    // Shows the window again from the tray (or from its minimised state).
    void RestoreWindow();
    // The window's visible side as installed at start (this window, or the test hooks' view of
    // it); the window's own code and its logic go through it.
    void SetConsoleUi(IConsoleUi& ui);
    IConsoleUi& Ui() { return *m_pUi; }

    // IMainFrame.
    std::shared_ptr<CMessagePort> GetPort() override { return m_port; }
    ISiteVisitorsDlg* GetSiteVisitorsDlg() override;
    ISiteCallsDlg* GetSiteCallsDlg() override;
    ISiteAgents* GetSiteAgents() override;
    ICallsView* GetCallsView() override { return m_callsPort.get(); }
    IShortcutPaneFolders* GetQuickTextPane() override;
    // The lower row: the calls frame, null while it is not there; its open-chats view and the
    // chat pages' console.
    CCallsFrameWnd* GetCallsFrame() { return m_pCallsFrame; }
    CCallsView* GetCallsWindow() { return m_pCalls; }
    CFrameChatHost& GetChatHost() { return *m_chatHost; }
    IChatInput* GetActiveInputWnd() override { return m_spelling->GetActiveInputWnd(); }
    void ApplyTheme(int skin) override;

    // IConsoleUi.
    MessageBoxResult MessageBox(const std::string& text, const std::string& caption,
                                MessageBoxIcon icon, MessageBoxButtons buttons) override;
    void SetStatusText(const std::string& text) override;
    void SetStatusButton(PictureId bitmap) override;
    void SetTrayIcon(PictureId icon) override;
    void ShowNotificationPopup(const std::string& text, const std::string& heading,
                               const std::string& caption) override;
    void FlashWindow() override;
    void FlashTrayIcon() override;
    void RaiseWindow() override;
    std::optional<SignInEntries> RunSignInDialog() override;
    // Where the options dialog sends a new agents' group address at once (the group chat pane).
    void SetAgentsGroupNavigator(std::function<void(const std::string&)> navigate) {
        m_navigateAgentsGroup = std::move(navigate);
    }
    // The options dialog, as the Settings command and the pages' QMShowSettings open it.
    void ShowSettingsDialog() { RunPropertyGridDlg(); }
    void RunHtmlDialog(const std::string& address, PictureId header) override;
    void RunChangePasswordDialog(const PasswordSubmit& submit) override;
    void CloseForGood() override;
    bool IsActive() override;

    // The command map (MainFrameCommands.cpp).
    void OnCommand(unsigned id);
    pages::cmd::CommandUpdate GetCommandUpdate(unsigned id);
    // Applies the update rules to every item of a menu (the tray's and the context menus).
    void ApplyCommandRules(wxMenu& menu);
    // The menus as code defines them; the quick-text popup and the tools are added by the
    // rebuild.
    static wxMenuBar* BuildMenuBar();
    wxMenu* BuildTrayMenu();
    wxMenu* BuildStatusMenu();
    // The bar again, with the quick texts and the external tools (FrameMenus.h).
    void RebuildQuickTextMenu();
    void CreateQuickTextPane();
    // The quick-text pane's commands, on its tree's selection.
    void OnQuickTextCommand(unsigned id);
    // Hides the floating emoticon bar when it shows; otherwise floats it at the screen point.
    void ToggleEmoticonBar(const wxPoint& screenPoint);
    CFrameMenus& GetFrameMenus() { return *m_menus; }
    void HideEmoticonBar();
    // The status bar's web-site button: the product's web site in the desktop's browser.
    void OnWebSite();
    // The test control's commands (ConsoleTestHooks.h).
    void OnTestControl(const std::string& line);
    void LogMenuBarTitles();
    void LogQuickTextItem(const std::string& caption);
    // The menu bar's title of a menu; empty for a menu not on the bar.
    std::string MenuBarTitleOf(const wxMenu* menu);

    // Layout, placement, tray and popups (MainFrameLayout.cpp).
    void AdjustLayout();
    CMainSplitter* GetMainSplitter() { return m_pSplitter; }
    void StartTrayAnimation();
    void StartFlashTimer();
    // A balloon from the tray: the desktop's notification, else a popup of our own.
    void ShowBalloon(const std::string& text, const std::string& title, int timeoutMs);

    // Dormant members: nothing calls them.
    void RemoveStatusBarButtons();
    // The calls frame's address box gets the text; nothing while the frame is not there.
    void SetAddressText(const std::string& text);

private:
    void OnClose(wxCloseEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnStatusBarSize(wxSizeEvent& event);
    void OnUpdateUi(wxUpdateUIEvent& event);
    void OnMenu(wxCommandEvent& event);
    void CreateEmoticonBar();
    void CreateStatusBarButtons();
    void PlaceStatusBarButtons();
    void MinimiseToTray();
    // Ends the modal dialogs that are running; false when none is (the main loop runs).
    bool EndModalDialogs();
    void SaveLayout();
    void SavePlacement();
    std::string DefaultPerspective();
    void OpenWebPage(unsigned id);
    // The chat page of the selected tab of the open-chats view; null for none.
    CVisitorCallView* ActiveChatPage();
    // The commands on the active chat page, Save Chat and the class library's file commands;
    // false for another command.
    bool OnChatCommand(unsigned id);
    void SaveChat();
    void PushPage();
    void OpenFileWithoutDocument();
    // The printer and page choice, kept for the run (the console prints nothing).
    void RunPrintSetup();
    void ShowAbout();
    // MainFrameWorkspace.cpp: the options, feedback and external tools dialogs, modal.
    void RunPropertyGridDlg();
    void RunSendFeedbackDlg();
    void RunExternalToolsDlg();
    int HandleEvent(Event& event);
    // MainFrameLayout.cpp.
    long FrameStyle();
    void CreateClient();
    void LoadDockingLayout();
    void BindLayoutEvents();
    void OnIconize(wxIconizeEvent& event);
    void OnFrameSize(wxSizeEvent& event);
    void OnFrameMove(wxMoveEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnTrayAnimationTimer(wxTimerEvent& event);
    void StopAttention();
    void RememberNormalRect();
    // Places the window as restored once the window manager has framed it.
    void ApplyPendingPlacement();
    void ShowMinimiseNotice();
    void OnPopupState(CNotificationPopup& popup, int state);
    bool OnLayoutTestControl(const std::string& word, const std::string& rest);
    // MainFrameChatControl.cpp: the "chat-" commands on the active chat page.
    bool OnChatTestControl(const std::string& word, const std::string& rest);
    bool OnGroupChatTestControl(const std::string& word, const std::string& rest);
    // The "address-" commands on the calls frame's address box and browser.
    bool OnAddressTestControl(const std::string& word, const std::string& rest);
    // MainFramePanesControl.cpp: the "panes-" and "details-" commands on the visitor panes.
    bool OnPanesTestControl(const std::string& word, const std::string& rest);

    CQuillmereApp& m_app;
    IConsoleUi* m_pUi = this;
    CSettings& m_settings;
    pages::CWBHostDispImpl& m_external;
    CDesktopServices& m_desktop;
    std::function<void(const std::string&)> m_navigateAgentsGroup;
    std::shared_ptr<CMessagePort> m_port;
    std::unique_ptr<CMainFrameLogic> m_logic;
    std::shared_ptr<CFrameSpellChecker> m_spelling;
    // The live visitor list, which the visitor pane shows, and its console.
    std::unique_ptr<chat::CAppVisitorListServices> m_visitorServices;
    std::shared_ptr<chat::CSiteVisitorsModel> m_visitorList;
    IUiThread& m_uiThread;
    // The chat pages' console; the open-chats view goes before it (~CMainFrame).
    std::unique_ptr<CFrameChatHost> m_chatHost;
    CCallsFrameWnd* m_pCallsFrame = nullptr;
    CCallsView* m_pCalls = nullptr;
    std::unique_ptr<chat::CCallsViewPort> m_callsPort;

    wxAuiManager m_mgr;
    // The visitor panes (the visitor list, the agents and the incoming calls); a child window,
    // which goes after this object's members (it shares the list).
    CVisitorsFrameWnd* m_pVisitors = nullptr;
    CAgentListView* m_pAgents = nullptr;
    // The quick-text pane (its tree and library) and the dialogs of its commands.
    CQuickTextPane* m_pQuickTexts = nullptr;
    std::unique_ptr<CQuickTextDialogs> m_quickTextDialogs;
    // The open-chats view's first page, the selected visitor's details, and what it asks of the
    // console.
    CVisitorDetailsView* m_pDetails = nullptr;
    std::unique_ptr<CAppDetailsServices> m_detailsServices;
    CTitlelessToolBar* m_pEmoticonBar = nullptr;
    wxBitmapButton* m_pWebSiteButton = nullptr;
    wxBitmapButton* m_pStatusButton = nullptr;
    std::unique_ptr<CTrayIcon> m_tray;
    std::unique_ptr<CFrameMenus> m_menus;
    std::unique_ptr<CAcceleratorFilter> m_accelerators;
    std::unique_ptr<wxPageSetupDialogData> m_pageSetup;
    wxTimer m_timer1;
    wxTimer m_flashTimer;
    CFrameLayout m_layout;
    CMainSplitter* m_pSplitter = nullptr;
    wxRect m_normalRect;
    std::optional<wxRect> m_pendingPlacement;
    int m_nPlacementTries = 0;
    wxTimer m_trayAnimation;
    int m_trayFrame = 0;
    bool m_bTrayAnimation = false;
    bool m_bHoldPopups = false;
    CNotificationPopup* m_pCurrentPopup = nullptr;
    std::vector<CNotificationPopup*> m_popups;
    wxPoint m_popupPosition;
    std::string m_defaultPerspective;
    bool m_bExit = false;
    bool m_bClosedForGood = false;
    bool m_bCloseWhenModalEnds = false;
    // The themes (FrameThemes.h); declared last, so it goes first.
    std::unique_ptr<CFrameThemes> m_themes;
};

}  // namespace console::ui
