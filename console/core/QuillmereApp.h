#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Thread.h"
#include "console/core/AgentIdentity.h"
#include "console/core/AgentRoster.h"
#include "console/core/ChatServices.h"
#include "console/core/ConsoleUi.h"
#include "console/core/MainFrameServices.h"
#include "console/core/MapNoCaseStrings.h"
#include "console/core/NoticeKind.h"
#include "console/core/NotificationRules.h"
#include "console/core/Presence.h"
#include "console/core/ServerConnections.h"
#include "console/core/ServerRequests.h"
#include "console/core/SessionViewQueue.h"
#include "console/core/SignInMachine.h"
#include "console/core/SingleInstance.h"
#include "console/core/SwitchboardSocket.h"

class CMainFrameLogic;
class CProtocolMessage;
class CSettings;
namespace console {
class CSignInSteps;
class IStartupWindows;
struct StartupOptions;
}  // namespace console

using console::EOnlineStatus;

// The application object's state and operations that need no window: the agent's sign-in
// identity, the sign-in machine, the picture of the site's other agents, the server connections,
// the requests it sends to the server and its text helpers.
//
// Threads: the connections' threads share only the identity (CAgentIdentity, locked); they post
// everything else. The rest belongs to the user-interface thread.
class CQuillmereApp {
    // The sign-in's steps reach the application's own state.
    friend class console::CSignInSteps;

public:
    CQuillmereApp();
    ~CQuillmereApp();
    CQuillmereApp(const CQuillmereApp&) = delete;
    CQuillmereApp& operator=(const CQuillmereApp&) = delete;

    // --- Wiring (start-up and the main frame).
    void SetMainFrame(console::IMainFrame* frame) { m_pMainFrame = frame; }
    console::IMainFrame* GetMainFrame() const { return m_pMainFrame; }
    // The settings' gateway addresses that name the site take the signed-in agent's.
    void SetSettings(CSettings* settings);
    CSettings* GetSettings() const { return m_pSettings; }
    void SetChatDialogs(console::IChatDialogs* dialogs) { m_pChatDialogs = dialogs; }
    // The clock of the time-of-day word and the time stamps; the system clock by default.
    void SetClock(std::function<time_t()> clock) { m_clock = std::move(clock); }

    // --- Start-up and exit (QuillmereAppStartup.cpp), on the user-interface thread.
    // One console per user (a later one asks this one to restore its window and ends), the
    // updater's pending replacement, the command line, the main frame and its plug-ins, then the
    // start-up's sign-in. False: the console ends at once (call ExitInstance all the same), also
    // when the start-up's sign-in dialog was closed.
    bool InitInstance(console::IStartupWindows& windows, const console::StartupOptions& options);
    // Lets the single-instance lock go, then starts the updater when a newer version asked for
    // it; the exit code.
    int ExitInstance();
    // After the server's newer-version notice: the console's end starts the updater.
    void SetStartUpdaterAtExit() { m_bStartUpdaterAtExit = true; }
    // The command line's choice of the splash window.
    bool GetShowSplash() const { return m_bShowSplash; }

    // --- Sign-in, sign-out and reconnection (QuillmereAppSignIn.cpp): the sign-in machine's
    // events. All on the user-interface thread.
    void SetConsoleUi(console::IConsoleUi* ui) {
        m_pUi = ui;
        UpdateNotificationPorts();
    }
    void SetFrameLogic(CMainFrameLogic* logic) { m_pFrameLogic = logic; }
    // The user-interface thread, whose timers run the start-up's later tries.
    void SetUiThread(console::IUiThread* ui) { m_pUiThread = ui; }
    console::CSignInMachine& GetSignIn() { return m_signIn; }
    // The start-up's sign-in: with a saved password and automatic sign-in set, straight to the
    // server with the saved settings; otherwise SignIn.
    void SignInAtStartup();
    // Signs out, then signs in with the dialog.
    void SignIn();
    // Ends the signed-in state; keep: the panes stay as they are (the console closes).
    void SignOut(bool keep);
    // The "Sign Out" command: signs out and shows the sign-in dialog.
    void OnSignOutCommand();
    // The main window closes for good; sign out on the way unless a newer version ends it.
    void OnClosing(bool signOut);
    // The sign-in completed (the machine's step): names, the sign-in time, the quick texts and
    // the own status.
    void OnSignedIn();
    // Stores the own status, shows it and announces it with "CHG".
    void SetStatus(EOnlineStatus status);
    bool IsSignInDialogOpen() const {
        return m_signIn.State() == console::SignInState::kAskingForCredentials;
    }
    int GetRetryCount() const { return m_signIn.RetryCount(); }
    // The departments of the signed-in agent (from "application/x-extrainfo").
    std::vector<std::u16string>& GetDepartments() { return m_departments; }
    // The opening messages of the invitations sent, by visitor key.
    std::map<std::string, std::string>& GetInvitations() { return m_invitations; }
    // The agent names that the agent-status handler keeps.
    std::vector<std::string>& GetAgentNames() { return m_roster.Names(); }

    // --- Commands and the handlers of agent lines (AppCommands.cpp).
    void SetProcessSpawner(console::IProcessSpawner* spawner) { m_pSpawner = spawner; }
    void SetMonotonicClock(console::IClock* clock) {
        m_pMonotonic = clock;
        UpdateNotificationPorts();
    }
    void SetSoundPort(console::ISoundPort* sound) {
        m_pSound = sound;
        UpdateNotificationPorts();
    }
    // The external tools' command lines by tool id (the frame's tools map).
    void SetExternalTools(std::map<uint32_t, std::string> tools) { m_tools = std::move(tools); }
    // Commands 33000 to 33500: the tool of id - 33000, started without a shell.
    void OnExternalTool(unsigned commandId);
    // The tool of that id, whatever command the menu gave it.
    void RunExternalTool(uint32_t toolId);
    void InviteVisitorToChat();
    void SendVisitorChatState(console::VisitorState state);
    void OnAcceptCall();
    void OnTransfer();
    void OnPushCurrentPage(console::ICallsFrameWnd* callsFrame);
    void OnChatWithAgent();
    void StartAgentChat(const std::string& user);
    // "Sign Up...": the gateway's sign-up page, with the program's version and the site, in the
    // HTML dialog.
    void OpenSignUpPage();
    // Commands 32792 to 32795.
    void OnStatusCommand(unsigned commandId);
    void OnAgentOnline(const std::string& user, const std::string& word,
                       const std::string& base64Name) {
        m_roster.OnAgentOnline(user, word, base64Name);
    }
    void OnChatPartyGone(const std::string& chatId);
    void OnRing(const std::string& caller, const std::string& sessionKey, int port,
                const std::string& version, const std::string& digest);
    void NotifyUser(console::NoticeKind kind, const std::optional<std::u16string>& first,
                    const std::u16string& second);
    // The quick-text pane's commands (QuickTextCommands.cpp), each on the tree's selected item;
    // nothing without the pane or the tree. Storing, numbering and uploading are the pane's.
    void OnAddQuickTextCategory(console::IQuickTextTree* tree);
    void OnAddQuickTextItem(console::IQuickTextTree* tree);
    void OnEditQuickText(console::IQuickTextTree* tree);
    void OnDeleteQuickText(console::IQuickTextTree* tree);
    void OnSendQuickText(console::IQuickTextTree* tree);
    // "Change Password...": the dialog, whose Submit sends the new password when both entries
    // agree and hold one, and otherwise says why and stays open.
    void OnChangePassword();

    // --- Sign-in identity (CAgentIdentity), shared with the connections' threads.
    const std::shared_ptr<console::CAgentIdentity>& GetIdentity() const { return m_identity; }
    void SetCredentials(const std::string& agentId, const std::string& password);
    std::string GetAgentId() const;
    std::string GetLogin() const;
    std::string GetSiteId() const;
    std::string GetPassword() const;
    // The password as the credentials line carries it (EscapeUrlText).
    std::string GetEscapedPassword() const;
    void SetServerAddress(const std::string& address);
    std::string GetServerAddress() const;

    // The console closes: the chat views' workers stop their work. From any thread.
    bool IsSignedOut() const { return m_signIn.IsClosing(); }
    bool SyncStateLock() const { return IsSignedOut(); }
    EOnlineStatus GetOwnStatus() const { return m_ownStatus; }
    void SetOwnStatus(EOnlineStatus status) { m_ownStatus = status; }
    // Milliseconds since the agent last chose a presence: signed in, or picked a status. The
    // away-on-idle timer counts no idle time from before it.
    int64_t MsSincePresenceChosen();
    void NotePresenceChosen();

    // --- The server connections.
    console::CServerConnections& GetConnections() { return m_connections; }
    // The signed-in one; null before "AUTHED".
    CSwitchboardSocket::Ptr GetServerSocket() const { return m_connections.Held(); }
    // Holds the connection as the signed-in one (closing one held before); none lets the held
    // one go.
    void SetServerSocket(CSwitchboardSocket::Ptr socket);
    // Sends the message on the held connection; nothing without one. The caller keeps it.
    void SendToServer(const CProtocolMessage* message);
    // The requests and replies to the server, each built in one place.
    const console::CServerRequests& GetRequests() const { return m_requests; }
    size_t GetRetiredSocketCount() const { return m_connections.RetiredCount(); }

    // --- Names and other agents.
    static EOnlineStatus StatusFromWord(const std::string& word) {
        return console::StatusFromWord(word);
    }
    // The site's other agents (CAgentRoster).
    console::CAgentRoster& GetRoster() { return m_roster; }
    void AddOnlineAgent(const std::string& uid, const std::string& name, const std::string& word) {
        m_roster.Add(uid, name, word);
    }
    void RemoveOnlineAgent(const std::string& uid) { m_roster.Remove(uid); }
    const std::vector<std::string>& GetOnlineAgents() const { return m_roster.Online(); }
    void ClearOnlineAgents() { m_roster.Clear(); }
    CMapNoCaseStrings& GetAgentDisplayNames() { return m_roster.DisplayNames(); }
    std::map<std::string, EOnlineStatus>& GetAgentPresence() { return m_roster.Presence(); }
    void SetDisplayName(const std::string& name);
    std::string GetOwnDisplayName() const;
    std::string GetDisplayNameForUid(const char* uid);
    std::string GetVisitorDisplayName(const std::string& uid);
    // The chat views waiting for a session address.
    console::CSessionViewQueue& GetSessionViewQueue() { return m_sessionViews; }
    std::string GetSelectedVisitorKey();
    void SetKbUrl(const std::string& url) { m_strKbUrl = url; }
    const std::string& GetKbUrl() const { return m_strKbUrl; }
    void SetGeoKey(const std::string& key) { m_strGeoKey = key; }
    const std::string& GetGeoKey() const { return m_strGeoKey; }

    // --- Requests to the server (each dropped without a connection).
    void RequestVisitorHistory();
    void SendPasswordChange(const std::u16string& password);
    void RequestVisitorInfo(const std::string& visitorKey, bool allPages);
    void RequestVisitorInfo(const std::u16string& visitorKey, bool allPages);
    void SendTransferRequest(const std::string& visitorUid, const std::string& visitorKey,
                             const std::string& agentUid);
    void OnBlockVisitor();

    // --- Text helpers.
    std::string ExpandTextVariables(const std::string& text) const;
    std::string ExpandTimeOfDay(const std::string& text) const;
    void InsertTextIntoInput(const std::u16string* text);
    void OnQuickText(unsigned commandId);

    // While set (a hot key is being chosen), the quick texts' hot keys do nothing.
    bool GetAcceleratorsSuspended() const { return m_bAcceleratorsSuspended; }
    void SetAcceleratorsSuspended(bool on) { m_bAcceleratorsSuspended = on; }

private:
    // The quick-text pane for a command on the tree; null without either.
    console::IShortcutPaneFolders* QuickTextPane(console::IQuickTextTree* tree) const;
    // The quick text of the tree's selected item; null when none is selected or it is unknown.
    static const console::tagQUICKTEXT* SelectedQuickText(console::IQuickTextTree& tree,
                                                          console::IShortcutPaneFolders& pane);
    int LocalHour() const;
    void UpdateNotificationPorts();

    console::IMainFrame* m_pMainFrame = nullptr;
    console::IConsoleUi* m_pUi = nullptr;
    CMainFrameLogic* m_pFrameLogic = nullptr;
    console::IUiThread* m_pUiThread = nullptr;
    CSettings* m_pSettings = nullptr;
    console::IChatDialogs* m_pChatDialogs = nullptr;
    std::function<time_t()> m_clock;

    console::IProcessSpawner* m_pSpawner = nullptr;
    console::IClock* m_pMonotonic = nullptr;
    console::ISoundPort* m_pSound = nullptr;
    std::map<uint32_t, std::string> m_tools;
    console::CNotificationRules m_notifications;
    bool m_bAcceleratorsSuspended = false;

    std::unique_ptr<console::CSingleInstance> m_instance;
    std::string m_strProgramFolder;
    bool m_bStartUpdaterAtExit = false;
    bool m_bShowSplash = true;

    std::vector<std::u16string> m_departments;
    std::map<std::string, std::string> m_invitations;

    EOnlineStatus m_ownStatus = EOnlineStatus::kNotSignedIn;
    int64_t m_presenceChosenMs = 0;
    std::string m_strKbUrl;
    std::string m_strGeoKey;
    console::CSessionViewQueue m_sessionViews;
    console::CAgentRoster m_roster{
        [this] { return m_pMainFrame != nullptr ? m_pMainFrame->GetSiteAgents() : nullptr; }};

    const std::shared_ptr<console::CAgentIdentity> m_identity =
        std::make_shared<console::CAgentIdentity>();
    console::CServerConnections m_connections{m_identity};
    console::CServerRequests m_requests{m_identity, [this] { return m_connections.Held(); }};
    std::unique_ptr<console::CSignInSteps> m_signInSteps;
    // Declared last: its steps reach everything above.
    console::CSignInMachine m_signIn;
};

// A line of the agents' group chat: base64 of the RTF's UTF-16LE bytes to every other agent of
// the site ("ALL"). The caller has made sure the console is signed in.
void SendAgentsGroupMessage(CQuillmereApp& app, const std::u16string& rtf);
// The rows of the agents tab; 0 without a main window.
int GetOnlineAgentCount(CQuillmereApp& app);
