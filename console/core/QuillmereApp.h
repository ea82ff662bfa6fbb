#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/Thread.h"
#include "console/core/ChatServices.h"
#include "console/core/ConsoleUi.h"
#include "console/core/MainFrameServices.h"
#include "console/core/MapNoCaseStrings.h"
#include "console/core/SessionViewQueue.h"
#include "console/core/SingleInstance.h"
#include "console/core/SwitchboardSocket.h"

class CMainFrameLogic;
class CProtocolMessage;
class CSettings;
namespace console {
class IStartupWindows;
struct StartupOptions;
}  // namespace console

// The agent's presence, as the server's status words number it.
enum EOnlineStatus {
    Available = 1,
    Away = 2,
    BeRightBack = 3,
    Busy = 4,
    Offline = 6,
};

// The application object's state and operations that need no window: the agent's sign-in
// identity, the picture of the site's other agents, the slot of the signed-in server connection,
// the requests it sends to the server and its text helpers.
//
// Threads: the listener of the agent connection reads the sign-in identity and writes the
// display name, the connection slot, the no-reconnect flag and the retired connections while the
// user-interface thread works; those members are guarded by one lock. Everything else belongs to
// the user-interface thread.
class CQuillmereApp {
public:
    CQuillmereApp();
    ~CQuillmereApp();
    CQuillmereApp(const CQuillmereApp&) = delete;
    CQuillmereApp& operator=(const CQuillmereApp&) = delete;

    // --- Wiring (start-up and the main frame).
    void SetMainFrame(console::IMainFrame* frame) { m_pMainFrame = frame; }
    console::IMainFrame* GetMainFrame() const { return m_pMainFrame; }
    void SetSettings(CSettings* settings) { m_pSettings = settings; }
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

    // --- Sign-in, sign-out and reconnection (QuillmereAppSignIn.cpp). All on the
    // user-interface thread.
    void SetConsoleUi(console::IConsoleUi* ui) { m_pUi = ui; }
    void SetFrameLogic(CMainFrameLogic* logic) { m_pFrameLogic = logic; }
    void SetSleeper(console::ISleeper* sleeper) { m_pSleeper = sleeper; }
    console::ISleeper& GetSleeper() const;
    // The start-up's sign-in: with a saved password and automatic sign-in set, straight to the
    // server with the saved settings; otherwise SignIn.
    void SignInAtStartup();
    // Signs out, then signs in with the dialog or, once at start-up, automatically.
    void SignIn();
    // Ends the signed-in state; keep: the panes stay as they are and the signed-out flag is set
    // (the console closes).
    void SignOut(bool keep);
    // The "Sign Out" command: signs out and shows the sign-in dialog.
    void OnSignOutCommand();
    void OnServerConnectionLost();
    void OnSignedIn();
    // Stores the own status, shows it and announces it with "CHG".
    void SetStatus(int status);
    // The recursive state lock of the sign-in flags; the connect handler holds it too.
    msdk::Mutex& GetStateLock() { return m_stateLock; }
    void SetFirstAttempt(bool first) { m_bFirstAttempt = first; }
    bool GetAutomaticRetry() const { return m_bAutomaticRetry; }
    void SetAutomaticRetry(bool on) { m_bAutomaticRetry = on; }
    bool GetReconnectAllowed() const { return m_bReconnectAllowed; }
    void SetReconnectAllowed(bool on) { m_bReconnectAllowed = on; }
    int GetRetryCount() const { return m_nRetryCount; }
    void SetRetryCount(int count) { m_nRetryCount = count; }
    bool IsSignInDialogOpen() const { return m_bSignInDialogOpen; }
    bool IsSigningOut();
    // The departments of the signed-in agent (from "application/x-extrainfo").
    std::vector<std::u16string>& GetDepartments() { return m_departments; }
    // The opening messages of the invitations sent, by visitor key.
    std::map<std::string, std::string>& GetInvitations() { return m_invitations; }
    // The agent names that the agent-status handler keeps.
    std::vector<std::string>& GetAgentNames() { return m_agentNames; }

    // --- Commands and the handlers of agent lines (AppCommands.cpp).
    void SetProcessSpawner(console::IProcessSpawner* spawner) { m_pSpawner = spawner; }
    void SetMonotonicClock(console::IClock* clock) { m_pMonotonic = clock; }
    void SetSoundPort(console::ISoundPort* sound) { m_pSound = sound; }
    // The external tools' command lines by tool id (the frame's tools map).
    void SetExternalTools(std::map<uint32_t, std::string> tools) { m_tools = std::move(tools); }
    // Commands 33000 to 33500: the tool of id - 33000, started without a shell.
    void OnExternalTool(unsigned commandId);
    // The tool of that id, whatever command the menu gave it.
    void RunExternalTool(uint32_t toolId);
    void InviteVisitorToChat();
    void SendVisitorChatState(int state);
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
                       const std::string& base64Name);
    void OnChatPartyGone(const std::string& chatId);
    void OnRing(const std::string& caller, const std::string& sessionKey, int port,
                const std::string& version, const std::string& digest);
    // Kinds: 1 chat request, 6 agent call or transfer, 2 new message, 3 new visitor.
    void NotifyUser(int kind, const std::optional<std::u16string>& first,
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

    // --- Sign-in identity. Every path keeps one form: the agent id upper-cased, which is also
    // the login and the "UID" of every request; the site id is its part after "@".
    void SetCredentials(const std::string& agentId, const std::string& password);
    std::string GetAgentId() const;
    std::string GetLogin() const;
    std::string GetSiteId() const;
    std::string GetPassword() const;
    // The password as the credentials line carries it (EscapeUrlText).
    std::string GetEscapedPassword() const;
    void SetServerAddress(const std::string& address);
    std::string GetServerAddress() const;

    // --- Flags.
    void SetNoReconnect(bool noReconnect);
    bool GetNoReconnect() const;
    // Under the logout lock: a lost connection while closing is then ignored.
    void SetSignedOut();
    bool IsSignedOut();
    // Reports the signed-out flag, read under the logout lock: the callers skip their work
    // while the console closes.
    bool SyncStateLock();
    int GetOwnStatus() const { return m_nOwnStatus; }
    void SetOwnStatus(int status) { m_nOwnStatus = status; }

    // --- The signed-in server connection.
    // Replacing a held connection closes it (and sets no-reconnect); the old one stays with
    // its other owners (the frame's list). None: the held one is also taken out of the frame's
    // list, and freed when nothing else holds it.
    void SetServerSocket(CSwitchboardSocket::Ptr socket);
    CSwitchboardSocket::Ptr GetServerSocket() const;
    // Sends the message on the held connection; nothing without one. The caller keeps it.
    void SendToServer(const CProtocolMessage* message);
    // Connections signed in elsewhere, kept (never freed on their own listener) until the
    // application ends.
    void AddRetiredSocket(CSwitchboardSocket::Ptr socket);
    size_t GetRetiredSocketCount() const;

    // --- Names and other agents.
    static EOnlineStatus StatusFromWord(const std::string& word);
    void AddOnlineAgent(const std::string& uid, const std::string& name, const std::string& word);
    void RemoveOnlineAgent(const std::string& uid);
    const std::vector<std::string>& GetOnlineAgents() const { return m_onlineAgents; }
    void ClearOnlineAgents() { m_onlineAgents.clear(); }
    CMapNoCaseStrings& GetAgentDisplayNames() { return m_agentDisplayNames; }
    std::map<std::string, EOnlineStatus>& GetAgentPresence() { return m_agentPresence; }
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

    // --- Time stamps of the notifications.
    time_t m_tLastChatRequestNotice = 0;
    time_t m_tLastNewMessageNotice = 0;
    time_t m_tLastNewVisitorNotice = 0;
    time_t m_tSignInTime = 0;
    // 15 March 1977 12:24:25 local time: the sound has never played.
    time_t m_tLastNewVisitorSound;
    bool m_bAcceleratorsSuspended = false;

private:
    // The quick-text pane for a command on the tree; null without either.
    console::IShortcutPaneFolders* QuickTextPane(console::IQuickTextTree* tree) const;
    // The quick text of the tree's selected item; null when none is selected or it is unknown.
    static const console::tagQUICKTEXT* SelectedQuickText(console::IQuickTextTree& tree,
                                                          console::IShortcutPaneFolders& pane);
    // A request message with its type, "UID" and the flag "N".
    CProtocolMessage NewRequest(const std::string& type) const;
    int LocalHour() const;

    console::IMainFrame* m_pMainFrame = nullptr;
    console::IConsoleUi* m_pUi = nullptr;
    CMainFrameLogic* m_pFrameLogic = nullptr;
    console::ISleeper* m_pSleeper = nullptr;
    CSettings* m_pSettings = nullptr;
    console::IChatDialogs* m_pChatDialogs = nullptr;
    std::function<time_t()> m_clock;

    mutable std::mutex m_fieldsLock;
    std::string m_strAgentId;                               // guarded by m_fieldsLock
    std::string m_strSiteId;                                // guarded by m_fieldsLock
    std::string m_strPassword;                              // guarded by m_fieldsLock
    std::string m_strServerAddress;                         // guarded by m_fieldsLock
    std::string m_strDisplayName;                           // guarded by m_fieldsLock
    bool m_bNoReconnect = false;                            // guarded by m_fieldsLock
    CSwitchboardSocket::Ptr m_serverSocket;                 // guarded by m_fieldsLock
    std::vector<CSwitchboardSocket::Ptr> m_retiredSockets;  // guarded by m_fieldsLock

    msdk::Mutex m_logoutLock;
    bool m_bSignedOut = false;  // guarded by m_logoutLock

    console::IProcessSpawner* m_pSpawner = nullptr;
    console::IClock* m_pMonotonic = nullptr;
    console::ISoundPort* m_pSound = nullptr;
    std::map<uint32_t, std::string> m_tools;
    // Monotonic milliseconds of the last signals and of the sign-in; none: never.
    std::optional<int64_t> m_lastChatRequestSignal;
    std::optional<int64_t> m_lastNewVisitorSignal;
    std::optional<int64_t> m_lastNewVisitorSoundMs;
    int64_t m_signInMs = 0;

    std::unique_ptr<console::CSingleInstance> m_instance;
    std::string m_strProgramFolder;
    bool m_bStartUpdaterAtExit = false;
    bool m_bShowSplash = true;
    // Set when the sign-in dialog is closed without signing in.
    bool m_bSignInCancelled = false;

    msdk::Mutex m_stateLock;
    bool m_bSignInDialogOpen = false;  // guarded by m_stateLock
    msdk::Mutex m_signOutLock;
    bool m_bSigningOut = false;  // guarded by m_signOutLock
    bool m_bFirstAttempt = true;
    bool m_bAutomaticRetry = false;
    bool m_bReconnectAllowed = false;
    int m_nRetryCount = 0;
    std::vector<std::u16string> m_departments;
    std::map<std::string, std::string> m_invitations;
    std::vector<std::string> m_agentNames;

    int m_nOwnStatus = -1;
    std::vector<std::string> m_onlineAgents;
    std::string m_strKbUrl;
    std::string m_strGeoKey;
    CMapNoCaseStrings m_agentDisplayNames;
    std::map<std::string, EOnlineStatus> m_agentPresence;
    console::CSessionViewQueue m_sessionViews;
};

// A line of the agents' group chat: base64 of the RTF's UTF-16LE bytes to every other agent of
// the site ("ALL"). The caller has made sure the console is signed in.
void SendAgentsGroupMessage(CQuillmereApp& app, const std::u16string& rtf);
// The rows of the agents tab; 0 without a main window.
int GetOnlineAgentCount(CQuillmereApp& app);
