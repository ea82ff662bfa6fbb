/*
 * Turns events posted to the main frame into calls on the application, its sign-in machine, the
 * roster, the connections and the dialogs. HandleEvent picks the handler by the event's type;
 * connection events go on to the sign-in machine with the socket they concern. MessageBox shows
 * notices one after another, OnTimer drives the clock work and the away-on-idle status, and the
 * remaining methods update views or pass settings on. The object registers with the application
 * when constructed and withdraws when destroyed, so the application must outlive it.
 */
#include "console/core/MainFrameLogic.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/MailList.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"
#include "console/core/TextHelpers.h"
#include "console/core/Uncompress.h"

namespace msg = console::msg;
using console::LeadingNumber;
using console::MessageBoxIcon;

namespace {

// An empty XDG_DATA_HOME counts as unset. With HOME=/home/user the result is
// /home/user/.local/share/Quillmere/; without HOME it starts at the working directory. The final
// slash matters, as file names are appended directly.
std::string DefaultDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg != nullptr && *xdg != '\0') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.local/share";
    }
    return base + "/Quillmere/";
}

}  // namespace

CMainFrameLogic::CMainFrameLogic(CQuillmereApp& app, console::IMainFrame& frame,
                                 CSettings& settings, console::IConsoleUi& ui)
    : m_app(app),
      m_frame(frame),
      m_settings(settings),
      m_pUi(&ui),
      m_strDataFolder(DefaultDataFolder()),
      m_geolocation([this](const std::string& address, CGeolocationCache::Answer answer) {
          m_http.Get(m_frame.GetPort(), address, std::move(answer));
      }),
      m_plugins(
          [this](const std::string& text) { MessageBox(text, console::MessageBoxIcon::kNone); }) {
    m_app.SetFrameLogic(this);
    m_app.SetConsoleUi(m_pUi);
}

CMainFrameLogic::~CMainFrameLogic() {
    m_app.SetFrameLogic(nullptr);
}

void CMainFrameLogic::SetConsoleUi(console::IConsoleUi& ui) {
    m_pUi = &ui;
    m_app.SetConsoleUi(m_pUi);
}

void CMainFrameLogic::SetGroupChatPort(std::shared_ptr<console::CMessagePort> port) {
    m_app.GetConnections().SetGroupChatPort(std::move(port));
}

void CMainFrameLogic::SetConnectTimeoutMs(int milliseconds) {
    m_app.GetConnections().SetConnectTimeoutMs(milliseconds);
}

void CMainFrameLogic::SetDataFolder(const std::string& folder) {
    m_strDataFolder = folder;
    // The first test guards back(), which is undefined on an empty string. An empty folder stays
    // empty, so file names are then relative to the working directory.
    if (!m_strDataFolder.empty() && m_strDataFolder.back() != '/') {
        m_strDataFolder += '/';
    }
}

std::string CMainFrameLogic::QuickTextFile(const std::string& dataType) const {
    if (dataType == "3") {
        return m_strDataFolder + "qts.dat";
    }
    if (dataType == "4") {
        return m_strDataFolder + "qt.dat";
    }
    return m_strDataFolder;
}

// Events can still arrive while a box waits for the user, so this method may be entered again from
// inside its own loop. The inner call only queues its notice and returns; the outermost call shows
// the queue in order. With A on screen, the arrivals B, B and C give A, B, C: the second B equals
// a waiting one and is dropped. The notice on screen is not compared, so a repeat of A is queued.
void CMainFrameLogic::MessageBox(const std::string& text, MessageBoxIcon icon,
                                 const std::string& caption) {
    Notice notice{text, icon, caption};
    if (m_bNoticeShowing) {
        // Boxes nested in boxes end in a stack overflow under a burst of notices.
        if (m_waitingNotices.size() >= kMaxWaitingNotices ||
            std::find(m_waitingNotices.begin(), m_waitingNotices.end(), notice) !=
                m_waitingNotices.end()) {
            FILE_LOG(logDEBUG) << "A notice was dropped: the same or too many wait";
            return;
        }
        m_waitingNotices.push_back(std::move(notice));
        return;
    }
    m_bNoticeShowing = true;
    for (;;) {
        Ui().MessageBox(notice.text, notice.caption, notice.icon, console::MessageBoxButtons::kOk);
        if (m_waitingNotices.empty()) {
            break;
        }
        notice = std::move(m_waitingNotices.front());
        m_waitingNotices.pop_front();
    }
    m_bNoticeShowing = false;
}

// The branch is chosen at compile time for each event type, so a type without a branch does
// nothing and raises no error.
int CMainFrameLogic::HandleEvent(console::Event& event) {
    std::visit(
        [this](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::Connected>) {
                OnConnected(m.socket, m.ok);
            } else if constexpr (std::is_same_v<T, msg::Authenticated>) {
                SignInEventOf(console::SignInEvent::kAuthenticated, m.socket);
            } else if constexpr (std::is_same_v<T, msg::Ready>) {
                m_app.GetSignIn().Fire(console::SignInEvent::kReady);
            } else if constexpr (std::is_same_v<T, msg::RetryDue>) {
                console::SignInInput input;
                input.ticket = m.ticket;
                m_app.GetSignIn().Fire(console::SignInEvent::kRetryDue, input);
            } else if constexpr (std::is_same_v<T, msg::DeadlinePassed>) {
                console::SignInInput input;
                input.ticket = m.ticket;
                m_app.GetSignIn().Fire(console::SignInEvent::kDeadlinePassed, input);
            } else if constexpr (std::is_same_v<T, msg::SignInAgain>) {
                m_app.SignIn();
            } else if constexpr (std::is_same_v<T, msg::LoggedInElsewhere>) {
                SignInEventOf(console::SignInEvent::kSignedInElsewhere, m.socket);
            } else if constexpr (std::is_same_v<T, msg::Redirected>) {
                console::SignInInput input;
                input.socket = m.socket;
                input.address = m.address;
                m_app.GetSignIn().Fire(console::SignInEvent::kRedirected, input);
            } else if constexpr (std::is_same_v<T, msg::Refused>) {
                console::SignInInput input;
                input.socket = m.socket;
                input.text = m.text;
                m_app.GetSignIn().Fire(console::SignInEvent::kRefused, input);
            } else if constexpr (std::is_same_v<T, msg::ServerFatalText>) {
                OnServerFatalText(m.text);
            } else if constexpr (std::is_same_v<T, msg::SetServer>) {
                m_app.SetServerAddress(m.address);
            } else if constexpr (std::is_same_v<T, msg::SocketClosed>) {
                OnSocketClosed(m.socket);
            } else if constexpr (std::is_same_v<T, msg::AgentInitial>) {
                OnAgentInitial(m.user, m.status, m.displayName);
            } else if constexpr (std::is_same_v<T, msg::AgentOffline>) {
                OnAgentOffline(m.user);
            } else if constexpr (std::is_same_v<T, msg::AgentList>) {
                OnAgentList(m.name, m.text);
            } else if constexpr (std::is_same_v<T, msg::Join>) {
                OnAgentList(m.user, m.displayName);
            } else if constexpr (std::is_same_v<T, msg::AgentStatus>) {
                OnAgentStatus(m.status, m.user);
            } else if constexpr (std::is_same_v<T, msg::Ring>) {
                OnRing(m.sessionKey, m.address, m.version, m.digest, m.caller);
            } else if constexpr (std::is_same_v<T, msg::DataChanged>) {
                OnDataChanged(m.dataType, m.digest);
            } else if constexpr (std::is_same_v<T, msg::ServerMessage>) {
                // Moves the message out of the event, so nothing may read it from there
                // afterwards.
                OnServerMessage(std::move(m.message), m.relayedFromAgent);
            } else if constexpr (std::is_same_v<T, msg::ShowMessageBox>) {
                MessageBox(m.text, m.icon);
            } else if constexpr (std::is_same_v<T, msg::NewerVersion>) {
                OnNewerVersion();
            } else if constexpr (std::is_same_v<T, msg::ServerText>) {
                OnServerText(m.text);
            } else if constexpr (std::is_same_v<T, msg::SetDisplayName>) {
                OnSetDisplayName(m.name);
            } else if constexpr (std::is_same_v<T, msg::SessionAddress>) {
                OnSessionAddress(m.address, m.key);
            }
            // A peer record is freed with its event; typing notices and the rest are ignored.
        },
        event);
    return 0;
}

// --- Connection life cycle: events of the application's sign-in machine.

void CMainFrameLogic::SignInEventOf(console::SignInEvent event, console::SocketId socket) {
    console::SignInInput input;
    input.socket = socket;
    m_app.GetSignIn().Fire(event, input);
}

void CMainFrameLogic::OnConnected(console::SocketId socket, bool ok) {
    if (!ok) {
        // A connection that never came up is of no further use.
        m_app.GetConnections().Remove(socket);
    }
    SignInEventOf(ok ? console::SignInEvent::kConnected : console::SignInEvent::kConnectFailed,
                  socket);
}

void CMainFrameLogic::ClearVisitorMonitor() {
    if (console::ISiteCallsDlg* requests = m_frame.GetSiteCallsDlg()) {
        requests->ClearAll();
        requests->UpdateCaption();
    }
    if (console::ISiteAgents* agents = m_frame.GetSiteAgents()) {
        agents->ClearAll();
        agents->UpdateCaption();
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->ClearAll();
    }
}

// The order counts: signing out precedes the box, which can stay open as long as the user likes,
// and the window closes last, after the application has been told.
void CMainFrameLogic::OnServerFatalText(const std::string& text) {
    m_app.SignOut(false);
    MessageBox(text, MessageBoxIcon::kError);
    m_app.OnClosing(true);
    Ui().CloseForGood();
}

void CMainFrameLogic::OnSocketClosed(console::SocketId socket) {
    console::CServerConnections& connections = m_app.GetConnections();
    // With socket 7 held, a close of 5 removes 5 at once, while a close of 7 leaves it to the
    // sign-in machine. The event fires in both cases, with the id of the closed socket.
    CSwitchboardSocket::Ptr held = connections.Held();
    // A closed connection is of no further use; the signed-in one is retired by the sign-in.
    if (!held || held->GetId() != socket) {
        connections.Remove(socket);
    }
    // A notice that outlived its connection (not the current one) changes nothing.
    SignInEventOf(console::SignInEvent::kConnectionLost, socket);
}

void CMainFrameLogic::OnAgentInitial(const std::string& user, const std::string& status,
                                     const std::string& displayName) {
    m_app.OnAgentOnline(user, status, displayName);
}

void CMainFrameLogic::OnAgentOffline(const std::string& user) {
    if (console::IsAgentUid(user)) {
        m_app.RemoveOnlineAgent(user);
    } else {
        m_app.OnChatPartyGone(user);
    }
}

void CMainFrameLogic::OnAgentList(const std::string& user, const std::string& base64Name) {
    m_app.GetRoster().OnAgentName(user, base64Name);
}

void CMainFrameLogic::OnAgentStatus(const std::string& word, const std::string& user) {
    m_app.GetRoster().OnAgentStatus(word, user, [this](const std::string& uid) {
        return m_app.GetDisplayNameForUid(uid.c_str());
    });
}

void CMainFrameLogic::OnRing(const std::string& sessionKey, const std::string& address,
                             const std::string& version, const std::string& digest,
                             const std::string& caller) {
    // Only the port goes on; the host is split off and dropped.
    std::string host;
    int port = 0;
    console::CServerConnections::SplitAddress(address, host, port);
    m_app.OnRing(caller, sessionKey, port, version, digest);
}

void CMainFrameLogic::RequestQuickTexts(const std::string& dataType) {
    m_app.GetRequests().RequestQuickTexts(dataType);
}

// Asks for the texts only when the local file's MD5 differs from the announced digest. A hash left
// empty counts as different, so the texts are requested then too. The comparison is by exact text,
// letter case included.
void CMainFrameLogic::OnDataChanged(const std::string& dataType, const std::string& digest) {
    std::string own;
    console::Md5FileHex(QuickTextFile(dataType), own);
    if (!own.empty() && own == digest) {
        return;
    }
    RequestQuickTexts(dataType);
}

void CMainFrameLogic::SetStatusIndicator(console::EOnlineStatus status) {
    Ui().SetStatusButton(console::StatusPicture(status));
    // The tray picture is set here only when signed out; a signed-in status leaves it as it is.
    if (!console::IsSignedIn(status)) {
        Ui().SetTrayIcon(console::PictureId::kTrayOffline);
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->UpdateTaskPanel();
    }
}

void CMainFrameLogic::OnTimer(int timerId) {
    if (timerId == kTimerFlash) {
        Ui().FlashWindow();
    }
    // The clock's work is done only while signed in; otherwise this return also holds the tick
    // count still.
    if (timerId != kTimerClock || !console::IsSignedIn(m_app.GetOwnStatus())) {
        return;
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->UpdateTimes();
    }
    // m_nTicks runs from 0 to 361 and starts again, so this happens at 0 and 300 in each round of
    // 362 ticks.
    if (m_nTicks % 300 == 0 && m_refreshQuickTextLabels) {
        m_refreshQuickTextLabels();
    }
    // Going away is considered only at multiples of 60 ticks, while Available and with the setting
    // on. Once away through idleness, each tick checks, so that the user's return shows at the
    // next one. The setting no longer matters then, so switching it off does not stop the way back
    // to Available.
    if ((m_nTicks % 60 == 0 || m_bAwayOnIdle) &&
        (m_app.GetOwnStatus() == EOnlineStatus::kAvailable || m_bAwayOnIdle) &&
        (m_bAwayOnIdle || m_settings.GetAwayIdle() != 0)) {
        // Where the desktop cannot tell the idle time the user is never idle.
        const std::optional<uint64_t> idle = m_pIdle != nullptr ? m_pIdle->IdleMs() : std::nullopt;
        const int64_t minutes = m_settings.GetAwayIdleMin();
        // Negative minutes count as 0, as the cast would otherwise make a huge limit. Five minutes
        // give 300000 ms, and the test below is strict: 300000 keeps the status, 300001 turns it
        // to away.
        const uint64_t limit = static_cast<uint64_t>(minutes < 0 ? 0 : minutes) * 60000;
        // Signing in or choosing a status is input too, though the desktop may not have seen it
        // (a sign-in at start-up after a long idle desktop).
        const uint64_t sinceChosen = static_cast<uint64_t>(m_app.MsSincePresenceChosen());
        // The shorter of the two times counts. After two hours without input but with a status
        // chosen 30 seconds ago, min(7200000, 30000) gives 30000, below a limit of 300000. An
        // unknown idle time becomes 0, which exceeds no limit.
        if (std::min(idle.value_or(0), sinceChosen) > limit) {
            if (!m_bAwayOnIdle && m_app.GetOwnStatus() == EOnlineStatus::kAvailable) {
                m_app.SetStatus(EOnlineStatus::kAway);
                // Without this mark the branch below could not tell an away set here from one the
                // user chose while active.
                m_bAwayOnIdle = true;
            }
        } else if (m_bAwayOnIdle) {
            m_app.SetStatus(EOnlineStatus::kAvailable);
            m_bAwayOnIdle = false;
        }
    }
    m_nTicks = m_nTicks > 360 ? 0 : m_nTicks + 1;
}

// For a missing, empty or loopback address, done runs with empty text before this method returns,
// so callers must be ready for that. Otherwise done is handed on to the table builder.
void CMainFrameLogic::GetGeolocationHtml(const std::optional<std::string>& address,
                                         std::function<void(const std::string& html)> done) {
    if (!address || address->empty() || *address == "127.0.0.1") {
        done(std::string());
        return;
    }
    BuildGeolocationTable(m_geolocation, m_settings.GetGatewayBaseUrl(), m_app.GetSiteId(), address,
                          std::move(done));
}

// --- The frame's small handlers.

void CMainFrameLogic::OnNewerVersion() {
    m_bNewerVersion = true;
    // The updater is arranged before the close, since closing leads to the exit at which it
    // starts.
    m_app.SetStartUpdaterAtExit();
    Ui().CloseForGood();
}

void CMainFrameLogic::OnServerText(const std::string& text) {
    MessageBox(text, MessageBoxIcon::kError);
}

void CMainFrameLogic::OnSetDisplayName(const std::u16string& name) {
    m_app.SetDisplayName(qm::ToUtf8(name));
}

void CMainFrameLogic::OnSessionAddress(const std::string&, const std::string& key) {
    if (key.empty()) {
        MessageBox("The call cannot go through", MessageBoxIcon::kNone);
        return;
    }
    // The reply's own address is not used: sessions go to the server signed in to.
    const std::string address = m_app.GetServerAddress();
    // Leaves before TakeFirst, so a waiting view keeps its place in the queue.
    if (address.empty()) {
        return;
    }
    std::string host;
    int port = 0;
    console::CServerConnections::SplitAddress(address, host, port);
    // The reply goes to the first view in the queue, whatever its key; with none waiting it is
    // dropped.
    if (console::IVisitorCallView* view = m_app.GetSessionViewQueue().TakeFirst()) {
        view->ConnectSession(port, key);
    }
}

void CMainFrameLogic::OnDestroy() {
    // The destructor's own body neither closes the connections nor unloads the plug-ins, so the
    // frame must call this handler before it lets the object go.
    m_app.GetConnections().CloseAll();
    m_plugins.UnloadPlugins();
}
