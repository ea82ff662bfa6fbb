#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/core/ConsoleUi.h"
#include "console/core/GeolocationCache.h"
#include "console/core/HttpWorker.h"
#include "console/core/MainFrameServices.h"
#include "console/core/PluginHost.h"
#include "console/core/SignInMachine.h"
#include "console/core/SwitchboardSocket.h"
#include "console/core/WorkspaceServices.h"

class CQuillmereApp;
class CSettings;

// The main frame's decisions without its window: the life of the agent connection (connect with
// bounded retries, ready, lost, signed in elsewhere, fatal texts), the agent lines the
// connection forwards, the one-second timer with away on idle, the status indicator, and the
// dispatcher of the server's messages (visitor monitoring, chats and invitations, account data,
// quick texts, system notices and mail).
//
// The window owns one and hands every message of its port to HandleEvent; everything runs on the
// user-interface thread. What it shows goes through IConsoleUi; the panes are the main frame's
// (IMainFrame), each absent while it does not exist.
class CMainFrameLogic {
public:
    static constexpr int kTimerClock = 1;
    static constexpr int kTimerFlash = 2;

    CMainFrameLogic(CQuillmereApp& app, console::IMainFrame& frame, CSettings& settings,
                    console::IConsoleUi& ui);
    ~CMainFrameLogic();
    CMainFrameLogic(const CMainFrameLogic&) = delete;
    CMainFrameLogic& operator=(const CMainFrameLogic&) = delete;

    // --- Wiring; each optional.
    void SetClock(console::IClock* clock) { m_pClock = clock; }
    // How long a connect may wait for the server (the connection's own thread waits).
    void SetConnectTimeoutMs(int milliseconds);
    void SetIdleSource(console::IIdleSource* idle) { m_pIdle = idle; }
    void SetSoundPort(console::ISoundPort* sound) { m_pSound = sound; }
    // The agents' group chat: the message window of the agent connection.
    void SetGroupChatPort(std::shared_ptr<console::CMessagePort> port);
    void SetMailLists(console::IMailQueueListCtrl* queue, console::IMailQueueListCtrl* mine) {
        m_pMailQueue = queue;
        m_pMyMail = mine;
    }
    // The knowledge-base view as it stands when it is needed (null without one): the agent may
    // close its tab at any time, and a view kept from earlier would be gone.
    void SetKBView(std::function<console::IKBView*()> view) { m_kbView = std::move(view); }
    // The quick-text menu and labels of the window, rebuilt after a download.
    void SetQuickTextMenuHooks(std::function<void()> rebuildMenu, std::function<void()> labels) {
        m_rebuildQuickTextMenu = std::move(rebuildMenu);
        m_refreshQuickTextLabels = std::move(labels);
    }
    // Where "qt.dat" and "qts.dat" live; the per-user data folder by default.
    void SetDataFolder(const std::string& folder);
    const std::string& GetDataFolder() const { return m_strDataFolder; }
    // The quick-text file of a data type ("3" shared, "4" personal); the folder alone for any
    // other type.
    std::string QuickTextFile(const std::string& dataType) const;

    // The window's visible side as installed at start (the application's too).
    void SetConsoleUi(console::IConsoleUi& ui);

    // The port's handler: runs the message's handler and answers its result.
    int HandleEvent(console::Event& event);

    // --- Connection life cycle: the connections' news go to the application's sign-in
    // machine.
    void OnConnected(console::SocketId socket, bool ok);
    void OnServerFatalText(const std::string& text);
    void OnSocketClosed(console::SocketId socket);
    void OnAgentInitial(const std::string& user, const std::string& status,
                        const std::string& displayName);
    void OnAgentOffline(const std::string& user);
    void OnAgentList(const std::string& user, const std::string& base64Name);
    void OnAgentStatus(const std::string& word, const std::string& user);
    void OnRing(const std::string& sessionKey, const std::string& address,
                const std::string& version, const std::string& digest, const std::string& caller);
    void OnDataChanged(const std::string& dataType, const std::string& digest);
    void OnTimer(int timerId);
    void SetStatusIndicator(console::EOnlineStatus status);
    // Server messages; the message is freed on every path.
    void OnServerMessage(std::unique_ptr<CProtocolMessage> message, bool relayedFromAgent);

    // --- The frame's small handlers.
    // A newer console exists: the window closes for good, without signing out.
    void OnNewerVersion();
    bool IsNewerVersion() const { return m_bNewerVersion; }
    void OnServerText(const std::string& text);
    void OnSetDisplayName(const std::u16string& name);
    // The session address reply: its key goes, with the port of the sign-in's address, to the
    // first chat view waiting for a session; an empty key tells the agent that the call fails.
    void OnSessionAddress(const std::string& address, const std::string& key);
    // The window goes: every connection the frame holds is closed and freed after its owner is
    // cleared (nothing more reaches the window), then the plug-ins are unloaded.
    void OnDestroy();

    // --- Plug-ins: loaded once at the first show, from the folder's libraries; unloaded when the
    // window is destroyed (and at the latest with this object).
    void LoadPlugins(const std::string& folder) { m_plugins.LoadPlugins(folder); }
    void UnloadPlugins() { m_plugins.UnloadPlugins(); }
    const CPluginHost& GetPluginHost() const { return m_plugins; }

    // --- State the window and the application share.
    bool IsAwayOnIdle() const { return m_bAwayOnIdle; }
    int GetTickCount() const { return m_nTicks; }
    void SetKBStartPending(bool on) { m_bKBStartPending = on; }
    // The visitor monitor's lists emptied: chat requests, agents, visitors.
    void ClearVisitorMonitor();
    // The day's new-visitor count; -1 starts it again with the next new visitor.
    int GetNewVisitorCount() const { return m_nNewVisitorCount; }
    void SetNewVisitorCount(int count) { m_nNewVisitorCount = count; }

    // The geolocation table of a visitor's address for the visitor details, handed to done on
    // the user-interface thread once known (the gateway is asked off that thread); empty for
    // none, an empty one and "127.0.0.1".
    void GetGeolocationHtml(const std::optional<std::string>& address,
                            std::function<void(const std::string& html)> done);
    CGeolocationCache& GetGeolocationCache() { return m_geolocation; }

    // The quick-text download request for a data type ("3" or "4"; nothing for another).
    void RequestQuickTexts(const std::string& dataType);

private:
    struct Route;
    console::IConsoleUi& Ui() { return *m_pUi; }
    static const std::vector<Route>& Routes();

    // The event of the machine about that connection.
    void SignInEventOf(console::SignInEvent event, console::SocketId socket);
    console::ISiteVisitorsDlg* Visitors() { return m_frame.GetSiteVisitorsDlg(); }
    // A notice's box, one at a time: one asked for while another is open (its modal loop
    // handles further events) waits for it; an equal one already waiting is not queued again,
    // nor any beyond kMaxWaitingNotices.
    void MessageBox(const std::string& text, console::MessageBoxIcon icon,
                    const std::string& caption = "Quillmere");
    void Reply(CProtocolMessage& request, const std::string& type, const std::string& header,
               const std::string& value);
    bool HasDepartment(const std::string& department) const;
    // The "application/x-qmVistorChatEnded" steps for a visitor key.
    void EndVisitorChats(const std::string& visitorKey);
    void PlayNewMessageSound();

    // Branches of the dispatcher.
    void OnSystemMessage(CProtocolMessage& m);
    void OnDeleteEmailReply(CProtocolMessage& m);
    void OnNewEmails(CProtocolMessage& m);
    void OnChangePasswordFailure(CProtocolMessage& m);
    void OnExtraInfo(CProtocolMessage& m);
    void OnVisitorTrackQuery(CProtocolMessage& m);
    void OnVisitorHistory(CProtocolMessage& m);
    void OnIgnored(CProtocolMessage& m);
    void OnBlockVisitorReply(CProtocolMessage& m);
    void OnGetIpsReply(CProtocolMessage& m);
    void OnGetIps(CProtocolMessage& m);
    void OnTransferRequest(CProtocolMessage& m);
    void OnVisitorChatState(CProtocolMessage& m);
    void OnVisitorChatEnded(CProtocolMessage& m);
    void OnNewVisitorNotice(CProtocolMessage& m);
    void OnVisitorStatusNotice(CProtocolMessage& m);
    void OnVisitorInfoCompressed(CProtocolMessage& m);
    void OnVisitorInfoNotice(CProtocolMessage& m);
    void OnVisitorOffline(CProtocolMessage& m);
    void OnGetDataReply(CProtocolMessage& m);
    void OnVisitorStateChange(CProtocolMessage& m);
    void OnVisitorStateChangeBySession(CProtocolMessage& m);
    void OnEngageInvite(CProtocolMessage& m);
    void OnInvite(CProtocolMessage& m);
    void OnSevenDayCount(CProtocolMessage& m);

    CQuillmereApp& m_app;
    console::IMainFrame& m_frame;
    CSettings& m_settings;
    console::IConsoleUi* m_pUi;
    struct Notice {
        std::string text;
        console::MessageBoxIcon icon;
        std::string caption;
        bool operator==(const Notice&) const = default;
    };
    static constexpr size_t kMaxWaitingNotices = 20;
    bool m_bNoticeShowing = false;
    std::deque<Notice> m_waitingNotices;
    console::IClock* m_pClock = nullptr;
    console::IIdleSource* m_pIdle = nullptr;
    console::ISoundPort* m_pSound = nullptr;
    console::IMailQueueListCtrl* m_pMailQueue = nullptr;
    console::IMailQueueListCtrl* m_pMyMail = nullptr;
    std::function<console::IKBView*()> m_kbView;
    std::function<void()> m_rebuildQuickTextMenu;
    std::function<void()> m_refreshQuickTextLabels;
    std::string m_strDataFolder;

    CGeolocationCache m_geolocation;
    // Declared after the cache whose fetches it serves: it stops first.
    console::CHttpWorker m_http;
    CPluginHost m_plugins;
    bool m_bAwayOnIdle = false;
    // Set until the first account data: that one sends the knowledge-base view there.
    bool m_bKBStartPending = true;
    int m_nTicks = 0;
    int m_nNewVisitorCount = 0;
    bool m_bNewerVersion = false;
};
