#include "console/core/MainFrameLogic.h"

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
using console::MessageBoxIcon;

namespace {

bool IsSignedInStatus(int status) {
    return status >= 1 && status <= 4;
}

// The decimal number at the start of the text; 0 when it does not start with one.
int LeadingNumber(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Host and port of "host:port"; without a colon the host is empty and the whole text is the
// port.
void SplitAddress(const std::string& address, std::string& host, int& port) {
    const size_t colon = address.find(':');
    if (colon == std::string::npos) {
        host.clear();
        port = LeadingNumber(address);
        return;
    }
    host = address.substr(0, colon);
    const std::string rest = address.substr(colon + 1);
    port = !rest.empty() && rest[0] >= '0' && rest[0] <= '9' ? LeadingNumber(rest) : 0;
}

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

struct CMainFrameLogic::Route {
    const char* type;
    void (CMainFrameLogic::*handler)(CProtocolMessage&);
    // Only the server may send it: a relay of another agent's console is not acted on.
    bool serverOnly;
};

// In the order the types are tested.
const std::vector<CMainFrameLogic::Route>& CMainFrameLogic::Routes() {
    using L = CMainFrameLogic;
    static const std::vector<Route> routes = {
        {"application/x-qmsystemmessage", &L::OnSystemMessage, true},
        {"application/x-deleteemail_rep", &L::OnDeleteEmailReply, true},
        {"application/x-newemails", &L::OnNewEmails, true},
        {"application/change-pwd-failure", &L::OnChangePasswordFailure, true},
        {"application/x-extrainfo", &L::OnExtraInfo, true},
        {"application/x-qmvtci", &L::OnVisitorTrackQuery, false},
        {"application/x-get-visitor-history_r", &L::OnVisitorHistory, true},
        {"application/x-qmft", &L::OnIgnored, false},
        {"application/x-block-visitor-rep", &L::OnBlockVisitorReply, true},
        {"application/x-getips_r", &L::OnGetIpsReply, false},
        {"application/x-getips", &L::OnGetIps, false},
        {"application/x-transferrequest", &L::OnTransferRequest, false},
        {"application/x-qmvt", &L::OnIgnored, false},
        {"application/x-visitor_chat_state", &L::OnVisitorChatState, true},
        {"application/x-qmVistorChatEnded", &L::OnVisitorChatEnded, true},
        {"application/x-qmvtnf", &L::OnNewVisitorNotice, false},
        {"application/x-qmvtstatus", &L::OnVisitorStatusNotice, false},
        {"application/x-qmvtinfo-cmp", &L::OnVisitorInfoCompressed, false},
        {"application/x-qmvtinfo", &L::OnVisitorInfoNotice, false},
        {"application/x-qmvtoffline", &L::OnVisitorOffline, false},
        {"application/x-getdata-r", &L::OnGetDataReply, true},
        {"application/x-qmvsc", &L::OnVisitorStateChange, false},
        {"application/x-vistorstatechange", &L::OnVisitorStateChangeBySession, false},
        {"application/x-qmengageinvite", &L::OnEngageInvite, true},
        {"application/x-qminvite", &L::OnInvite, true},
        {"application/x-sevendayvs", &L::OnSevenDayCount, true},
    };
    return routes;
}

CMainFrameLogic::CMainFrameLogic(CQuillmereApp& app, console::IMainFrame& frame,
                                 CSettings& settings, console::IConsoleUi& ui)
    : m_app(app),
      m_frame(frame),
      m_settings(settings),
      m_ui(ui),
      m_strDataFolder(DefaultDataFolder()),
      m_plugins(
          [this](const std::string& text) { MessageBox(text, console::MessageBoxIcon::kNone); }) {
    m_app.SetFrameLogic(this);
    m_app.SetConsoleUi(&m_ui);
}

CMainFrameLogic::~CMainFrameLogic() {
    m_app.SetFrameLogic(nullptr);
}

void CMainFrameLogic::SetDataFolder(const std::string& folder) {
    m_strDataFolder = folder;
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

console::ISleeper& CMainFrameLogic::Sleeper() {
    return m_pSleeper != nullptr ? *m_pSleeper : m_app.GetSleeper();
}

void CMainFrameLogic::MessageBox(const std::string& text, MessageBoxIcon icon,
                                 const std::string& caption) {
    m_ui.MessageBox(text, caption, icon, console::MessageBoxButtons::kOk);
}

int CMainFrameLogic::HandleEvent(console::Event& event) {
    std::visit(
        [this](auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, msg::Connect>) {
                OnConnect();
            } else if constexpr (std::is_same_v<T, msg::Ready>) {
                OnReady();
            } else if constexpr (std::is_same_v<T, msg::ServerLost>) {
                OnServerLost();
            } else if constexpr (std::is_same_v<T, msg::SignInAgain>) {
                OnSignInAgain();
            } else if constexpr (std::is_same_v<T, msg::LoggedInElsewhere>) {
                OnLoggedInElsewhere();
            } else if constexpr (std::is_same_v<T, msg::ServerFatalText>) {
                OnServerFatalText(m.text);
            } else if constexpr (std::is_same_v<T, msg::SetServer>) {
                OnSetServer(m.address);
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

// --- Connection life cycle.

void CMainFrameLogic::OnConnect() {
    CMutexLock lock(&m_app.GetStateLock());
    lock.Lock();
    m_ui.SetStatusText("Connecting...");
    if (m_strServerAddress.empty()) {
        MessageBox("A connection to the server could not be established", MessageBoxIcon::kNone);
        return;
    }
    std::string host;
    int port = 0;
    SplitAddress(m_strServerAddress, host, port);
    CSwitchboardSocket::Ptr socket = CSwitchboardSocket::Create();
    socket->SetMessageWindow(m_groupChat);
    socket->SetOwnerWindow(m_frame.GetPort());
    socket->SetApplication(&m_app);
    if (host.empty() || port <= 0 || !socket->Connect(host, port, false)) {
        socket.reset();
        FILE_LOG(logINFO) << "Could not connect to " << m_strServerAddress;
        if (m_app.GetAutomaticRetry() && m_app.GetRetryCount() < 5) {
            lock.Unlock();
            m_app.SetRetryCount(m_app.GetRetryCount() + 1);
            Sleeper().SleepMs(2000);
            m_frame.GetPort()->Send(msg::Connect{});
            return;
        }
        m_app.GetDepartments().clear();
        m_ui.SetTrayIcon(208);
        if (console::ICallsView* calls = m_frame.GetCallsView()) {
            calls->EndOpenChats();
        }
        if (console::ISiteCallsDlg* requests = m_frame.GetSiteCallsDlg()) {
            requests->ClearAll();
        }
        if (console::ISiteAgents* agents = m_frame.GetSiteAgents()) {
            agents->ClearAll();
        }
        if (console::ISiteVisitorsDlg* visitors = Visitors()) {
            visitors->ClearAll();
        }
        m_app.ClearOnlineAgents();
        m_app.SetStatus(-1);
        MessageBox(
            "An error occurred while attempting to connect to the server.\n\nPlease check your "
            "Internet connection an try again.  \nIf you are using a firewall, please make sure "
            "Quillmere is not blocked (port 5258).",
            MessageBoxIcon::kInformation);
        lock.Unlock();
        m_frame.GetPort()->Send(msg::SignInAgain{});
        return;
    }
    m_sockets.push_back(socket);
    m_app.SetNoReconnect(false);
    socket->SendCommand({"VER", "AGENT", "QM05", "CVR1"});
    m_ui.SetTrayIcon(128);
}

void CMainFrameLogic::OnReady() {
    m_ui.SetStatusText("Ready");
    m_app.OnSignedIn();
    CProtocolMessage request;
    request.SetFlag("N");
    request.SetTarget("SVR");
    request.SetHeader("Content-Type", "application/get-svn-day-count");
    m_app.SendToServer(&request);
}

void CMainFrameLogic::OnServerLost() {
    m_app.OnServerConnectionLost();
}

void CMainFrameLogic::OnSignInAgain() {
    m_app.SignIn();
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

void CMainFrameLogic::OnLoggedInElsewhere() {
    m_bLoggedInElsewhere = true;
    m_app.SetNoReconnect(true);
    m_app.GetDepartments().clear();
    m_ui.SetTrayIcon(208);
    if (console::ICallsView* calls = m_frame.GetCallsView()) {
        calls->EndOpenChats();
    }
    ClearVisitorMonitor();
    m_app.SetStatus(-1);
    m_ui.SetStatusButton(204);
    m_ui.SetTrayIcon(208);
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->UpdateTaskPanel();
    }
    MessageBox("You have logged in at another location", MessageBoxIcon::kInformation);
    m_ui.SetStatusText("You have logged in at another location");
    // The listener has closed the connection already; the application keeps it retired.
    CSwitchboardSocket::Ptr socket = m_app.GetServerSocket();
    if (socket) {
        m_app.AddRetiredSocket(socket);
    }
    m_app.SetReconnectAllowed(false);
    m_frame.GetPort()->Post(msg::SignInAgain{});
}

void CMainFrameLogic::OnServerFatalText(const std::string& text) {
    m_app.SignOut(false);
    MessageBox(text, MessageBoxIcon::kError);
    m_app.SignOut(true);
    m_ui.CloseForGood();
}

void CMainFrameLogic::OnSetServer(const std::string& address) {
    m_strServerAddress = address;
}

void CMainFrameLogic::RemoveServerSocket(console::SocketId socket) {
    for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it) {
        if ((*it)->GetId() == socket) {
            m_sockets.erase(it);
            return;
        }
    }
}

void CMainFrameLogic::OnSocketClosed(console::SocketId socket) {
    CSwitchboardSocket::Ptr held = m_app.GetServerSocket();
    if (held && held->GetId() == socket) {
        if (!held->GetNotifyOnClose()) {
            return;
        }
        // A closed connection is of no further use: let it go before reconnecting, so that the
        // new one is taken as a first connection, not as a replacement (which would forbid the
        // next reconnection).
        RemoveServerSocket(socket);
        m_app.AddRetiredSocket(held);
        OnServerLost();
        return;
    }
    for (auto it = m_sockets.begin(); it != m_sockets.end(); ++it) {
        if ((*it)->GetId() == socket) {
            const bool notify = (*it)->GetNotifyOnClose();
            m_sockets.erase(it);
            if (notify) {
                m_frame.GetPort()->Post(msg::SignInAgain{});
            }
            return;
        }
    }
    // Not ours (any more): a notice that outlived its connection.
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
    m_app.GetAgentDisplayNames().SetAt(user, console::Base64DecodeToCString(base64Name));
}

void CMainFrameLogic::OnAgentStatus(const std::string& word, const std::string& user) {
    const EOnlineStatus code = CQuillmereApp::StatusFromWord(word);
    m_app.GetAgentPresence()[user] = code;
    const auto& online = m_app.GetOnlineAgents();
    const bool known = std::find(online.begin(), online.end(), user) != online.end();
    if (!known && code != Offline) {
        if (console::IsAgentUid(user)) {
            m_app.AddOnlineAgent(user, m_app.GetDisplayNameForUid(user.c_str()), word);
        }
        return;
    }
    if (code == Offline) {
        m_app.RemoveOnlineAgent(user);
    } else if (console::ISiteAgents* agents = m_frame.GetSiteAgents()) {
        agents->SetAgentStatus(user, code);
    }
}

void CMainFrameLogic::OnRing(const std::string& sessionKey, const std::string& address,
                             const std::string& version, const std::string& digest,
                             const std::string& caller) {
    std::string host;
    int port = 0;
    SplitAddress(address, host, port);
    m_app.OnRing(caller, sessionKey, port, version, digest);
}

void CMainFrameLogic::RequestQuickTexts(const std::string& dataType) {
    if (dataType != "3" && dataType != "4") {
        return;
    }
    CProtocolMessage request;
    request.SetFlag("N");
    request.SetTarget("SVR");
    request.SetHeader("Content-Type", "application/x-getdata");
    request.SetHeader("UID", m_app.GetLogin());
    if (dataType == "4") {
        // The same text as the upload's "SubType": the agent id.
        request.SetHeader("SecondID", m_app.GetLogin());
    }
    request.SetHeader("DataType", dataType);
    m_app.SendToServer(&request);
}

void CMainFrameLogic::OnDataChanged(const std::string& dataType, const std::string& digest) {
    std::string own;
    console::Md5FileHex(QuickTextFile(dataType), own);
    if (!own.empty() && own == digest) {
        return;
    }
    RequestQuickTexts(dataType);
}

void CMainFrameLogic::SetStatusIndicator(int status) {
    static constexpr int kBitmaps[] = {204, 200, 201, 202, 203};
    m_ui.SetStatusButton(IsSignedInStatus(status) ? kBitmaps[status] : 204);
    if (!IsSignedInStatus(status)) {
        m_ui.SetTrayIcon(208);
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->UpdateTaskPanel();
    }
}

void CMainFrameLogic::OnTimer(int timerId) {
    if (timerId == kTimerFlash) {
        m_ui.FlashWindow();
    }
    if (timerId != kTimerClock || !IsSignedInStatus(m_app.GetOwnStatus())) {
        return;
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->UpdateTimes();
    }
    if (m_nTicks % 300 == 0 && m_refreshQuickTextLabels) {
        m_refreshQuickTextLabels();
    }
    if ((m_nTicks % 60 == 0 || m_bAwayOnIdle) &&
        (m_app.GetOwnStatus() == Available || m_bAwayOnIdle) &&
        (m_bAwayOnIdle || m_settings.GetAwayIdle() != 0)) {
        // Where the desktop cannot tell the idle time the user is never idle.
        const std::optional<uint64_t> idle = m_pIdle != nullptr ? m_pIdle->IdleMs() : std::nullopt;
        const int64_t minutes = m_settings.GetAwayIdleMin();
        const uint64_t limit = static_cast<uint64_t>(minutes < 0 ? 0 : minutes) * 60000;
        if (idle.value_or(0) > limit) {
            if (!m_bAwayOnIdle && m_app.GetOwnStatus() == Available) {
                m_app.SetStatus(Away);
                m_bAwayOnIdle = true;
            }
        } else if (m_bAwayOnIdle) {
            m_app.SetStatus(Available);
            m_bAwayOnIdle = false;
        }
    }
    m_nTicks = m_nTicks > 360 ? 0 : m_nTicks + 1;
}

// --- The dispatcher.

void CMainFrameLogic::OnServerMessage(std::unique_ptr<CProtocolMessage> message,
                                      bool relayedFromAgent) {
    if (!message) {
        return;
    }
    const std::string type = message->GetHeader("Content-Type");
    for (const Route& route : Routes()) {
        if (type != route.type) {
            continue;
        }
        if (route.serverOnly && relayedFromAgent) {
            FILE_LOG(logWARNING) << "Dropped " << type << " relayed from "
                                 << message->GetHeader("From-UID") << ": only the server sends it";
            return;
        }
        (this->*route.handler)(*message);
        return;
    }
    FILE_LOG(logDEBUG) << "Ignored a server message of type \"" << type << "\"";
}

void CMainFrameLogic::Reply(CProtocolMessage& request, const std::string& type,
                            const std::string& header, const std::string& value) {
    CProtocolMessage reply;
    reply.SetFlag("N");
    reply.SetTarget(request.GetHeader("From-UID"));
    reply.SetHeader("Content-Type", type);
    reply.SetHeader(header, value);
    m_app.SendToServer(&reply);
}

bool CMainFrameLogic::HasDepartment(const std::string& department) const {
    const std::u16string wide = qm::FromUtf8(department);
    const auto& list = m_app.GetDepartments();
    return std::find(list.begin(), list.end(), wide) != list.end();
}

void CMainFrameLogic::OnIgnored(CProtocolMessage&) {}

void CMainFrameLogic::OnVisitorTrackQuery(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnVisitorTrack(qm::FromUtf8(m.GetHeader("QS")));
    }
    Reply(m, "application/x-qmvtci_r", "State", "5");
}

void CMainFrameLogic::OnGetIpsReply(CProtocolMessage& m) {
    MessageBox(m.GetHeader("IPs"), MessageBoxIcon::kNone);
}

void CMainFrameLogic::OnGetIps(CProtocolMessage& m) {
    Reply(m, "application/x-getips_r", "IPs", console::GetLocalIpAddress());
}

void CMainFrameLogic::OnNewVisitorNotice(CProtocolMessage& m) {
    const std::string department = m.GetHeader("Department");
    if (!department.empty() && !HasDepartment(department)) {
        return;
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnNewVisitor(qm::FromUtf8(m.GetHeader("Key")),
                               qm::FromUtf8(m.GetHeader("StateKey")));
    }
}

void CMainFrameLogic::OnVisitorStatusNotice(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnVisitorStatus(qm::FromUtf8(m.GetHeader("Key")), m.GetHeader("Status") == "1");
    }
}

void CMainFrameLogic::OnVisitorInfoCompressed(CProtocolMessage& m) {
    console::ISiteVisitorsDlg* visitors = Visitors();
    const std::string length = m.GetHeader("DataLen");
    if (visitors == nullptr || m.GetBody().empty() || length.empty()) {
        return;
    }
    CProtocolMessage info;
    info.Parse(console::UncompressBase64(m.GetBody(), std::strtoll(length.c_str(), nullptr, 10)));
    visitors->OnVisitorInfo(info);
}

void CMainFrameLogic::OnVisitorInfoNotice(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnVisitorInfo(m);
    }
}

void CMainFrameLogic::OnVisitorOffline(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->RemoveVisitor(qm::FromUtf8(m.GetHeader("Key")));
    }
}

void CMainFrameLogic::OnVisitorStateChange(CProtocolMessage& m) {
    console::ISiteVisitorsDlg* visitors = Visitors();
    if (visitors == nullptr) {
        return;
    }
    const int state = LeadingNumber(m.GetHeader("State"));
    if (state == 10) {
        EndVisitorChats(m.GetHeader("Key"));
    }
    visitors->SetVisitorState(state, qm::FromUtf8(m.GetHeader("Key")), m.GetHeader("Agents"));
}

void CMainFrameLogic::OnVisitorStateChangeBySession(CProtocolMessage& m) {
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->SetVisitorState(LeadingNumber(m.GetHeader("State")),
                                  qm::FromUtf8(m.GetHeader("SessionID")), m.GetHeader("Agents"));
    }
}

std::string CMainFrameLogic::GetGeolocationHtml(const std::optional<std::string>& address) {
    if (!address || address->empty() || *address == "127.0.0.1") {
        return std::string();
    }
    return BuildGeolocationTable(m_geolocation, m_settings.GetGatewayBaseUrl(), m_app.GetSiteId(),
                                 address);
}

// --- Chats and invitations.

void CMainFrameLogic::OnInvite(CProtocolMessage& m) {
    std::string name = m.GetHeader("DisplayName");
    bool otherDepartment = false;
    const std::string survey = m.GetHeader("PCSurvey");
    if (!survey.empty()) {
        CQueryList answers(survey);
        if (!answers.GetValue("qmvVID").empty()) {
            name = answers.GetValue("qmvVID");
        }
        const std::string department = answers.GetValue("qmvDEPT");
        if (!department.empty() && !HasDepartment(department)) {
            otherDepartment = true;
        }
    }
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnNewChatRequest(qm::FromUtf8(m.GetHeader("UID")),
                                   qm::FromUtf8(m.GetHeader("SessionID")), qm::FromUtf8(name),
                                   m.GetHeader("HasHistory") == "true", otherDepartment, survey,
                                   m.GetHeader("Chat-Page"), m.GetHeader("QueryStr"));
    }
}

void CMainFrameLogic::OnEngageInvite(CProtocolMessage& m) {
    // The inviting console's "UID" is its agent id; the bare user of this site is the same
    // agent.
    const std::string engaged = qm::ToUpper(m.GetHeader("EngagedAgent"));
    const std::string login = qm::ToUpper(m_app.GetLogin());
    if (engaged != login && engaged + "@" + m_app.GetSiteId() != login) {
        return;
    }
    const std::string chatId = m.GetHeader("UID");
    const std::string visitorKey = m.GetHeader("SessionID");
    if (console::ISiteVisitorsDlg* visitors = Visitors()) {
        visitors->OnNewChatRequest(qm::FromUtf8(chatId), qm::FromUtf8(visitorKey),
                                   qm::FromUtf8(m.GetHeader("DisplayName")),
                                   m.GetHeader("HasHistory") == "true", false, std::nullopt,
                                   std::nullopt, std::nullopt);
    }
    auto& invitations = m_app.GetInvitations();
    auto it = invitations.find(visitorKey);
    const std::string opening = it != invitations.end() ? it->second : std::string();
    if (console::ICallsView* calls = m_frame.GetCallsView()) {
        calls->AcceptCall(chatId, opening, 0, 0, 0, 1, 0);
    }
    if (it != invitations.end()) {
        invitations.erase(it);
    }
}

void CMainFrameLogic::OnVisitorChatState(CProtocolMessage& m) {
    console::ISiteVisitorsDlg* visitors = Visitors();
    const std::string state = m.GetHeader("State");
    if (visitors == nullptr || state.empty() || LeadingNumber(state) != 0) {
        return;
    }
    console::IVisitor* visitor = visitors->FindVisitorByChatId(m.GetHeader("ChatKey"));
    if (visitor == nullptr || !visitor->IsInChat()) {
        return;
    }
    visitor->SetChatId(std::u16string());
    m_app.RequestVisitorInfo(visitor->GetVisitorKey(), false);
}

void CMainFrameLogic::EndVisitorChats(const std::string& visitorKey) {
    console::ISiteVisitorsDlg* visitors = Visitors();
    console::IVisitor* visitor =
        visitors != nullptr ? visitors->FindVisitor(qm::FromUtf8(visitorKey)) : nullptr;
    if (visitor == nullptr) {
        return;
    }
    if (visitor->IsInChat()) {
        visitor->SetChatId(std::u16string());
        m_app.RequestVisitorInfo(visitorKey, false);
    }
    // Taken off one by one: each end may change the visitor's list.
    while (true) {
        std::optional<std::string> uid = visitor->TakeChatUid();
        if (!uid) {
            break;
        }
        m_app.OnChatPartyGone(*uid);
        visitor = visitors->FindVisitor(qm::FromUtf8(visitorKey));
        if (visitor == nullptr) {
            break;
        }
    }
}

void CMainFrameLogic::OnVisitorChatEnded(CProtocolMessage& m) {
    EndVisitorChats(m.GetHeader("Key"));
}

void CMainFrameLogic::OnTransferRequest(CProtocolMessage& m) {
    // Only the console of the agent that hands the chat over sends it, through the server.
    const std::string from = m.GetHeader("From-UID");
    const std::string agent = m.GetHeader("Agent-UID");
    if (qm::ToUpper(from) != qm::ToUpper(agent)) {
        FILE_LOG(logWARNING) << "Dropped a transfer request of " << agent << " sent by " << from;
        return;
    }
    if (console::ICallsView* calls = m_frame.GetCallsView()) {
        calls->OnTransferRequest(m.GetHeader("Visitor-UID"), agent, m.GetHeader("VisitorKey"));
    }
}

void CMainFrameLogic::OnVisitorHistory(CProtocolMessage& m) {
    const std::string length = m.GetHeader("DataLen");
    if (m.GetBody().empty() || length.empty()) {
        return;
    }
    std::string html =
        console::UncompressBase64(m.GetBody(), std::strtoll(length.c_str(), nullptr, 10));
    // The console shows the server's transcript with its own pictures.
    static const char* const kPictures[][2] = {
        {"qmimg/ind.gif", "qmres://GIF/274"},       {"qmimg/emoticon0.gif", "qmres://GIF/275"},
        {"qmimg/emoticon1.gif", "qmres://GIF/276"}, {"qmimg/emoticon2.gif", "qmres://GIF/277"},
        {"qmimg/emoticon3.gif", "qmres://GIF/278"}, {"qmimg/emoticon4.gif", "qmres://GIF/279"},
        {"qmimg/emoticon5.gif", "qmres://GIF/280"}, {"qmimg/emoticon6.gif", "qmres://GIF/281"},
        {"qmimg/emoticon7.gif", "qmres://GIF/282"},
    };
    for (const auto& picture : kPictures) {
        qm::ReplaceAll(picture[0], html, picture[1]);
    }
    const std::string key = m.GetHeader("VisitorKey");
    console::ISiteVisitorsDlg* visitors = Visitors();
    if (key.size() <= 1 || html.size() <= 1 || visitors == nullptr) {
        return;
    }
    console::IVisitor* visitor = visitors->FindVisitor(qm::FromUtf8(key));
    if (visitor == nullptr) {
        return;
    }
    visitor->SetChatHistory(html);
    if (console::ICallsView* calls = m_frame.GetCallsView()) {
        calls->ShowVisitorHistory(key);
    }
}

// --- Account data, quick texts, notices and mail.

void CMainFrameLogic::OnExtraInfo(CProtocolMessage& m) {
    if (!m.GetHeader("GeoIPKey").empty()) {
        m_app.SetGeoKey(m.GetHeader("GeoIPKey"));
    }
    if (!m.GetHeader("KBURL").empty()) {
        m_app.SetKbUrl(m.GetHeader("KBURL"));
    }
    std::string personalDigest;
    std::string sharedDigest;
    console::Md5FileHex(QuickTextFile("4"), personalDigest);
    console::Md5FileHex(QuickTextFile("3"), sharedDigest);
    const std::string personalHash = m.GetHeader("QTHash");
    const std::string sharedHash = m.GetHeader("QTSharedHash");
    if (!personalHash.empty() && personalHash != personalDigest) {
        RequestQuickTexts("4");
    }
    if (!sharedHash.empty() && sharedHash != sharedDigest) {
        RequestQuickTexts("3");
    }
    // This sign-in's departments replace those of an earlier one.
    auto& departments = m_app.GetDepartments();
    departments.clear();
    for (const std::string& piece : console::SplitTokens(m.GetBody(), ",")) {
        const std::string name = console::Base64DecodeToCString(piece);
        if (!name.empty()) {
            departments.push_back(qm::FromUtf8(name));
        }
    }
    if (m_bKBStartPending) {
        m_bKBStartPending = false;
        if (m_pKBView != nullptr) {
            m_pKBView->NavigateToKB();
        }
    }
    if (m_refreshQuickTextLabels) {
        m_refreshQuickTextLabels();
    }
    m_frame.GetPort()->Send(msg::Ready{});
}

void CMainFrameLogic::OnGetDataReply(CProtocolMessage& m) {
    const std::string type = m.GetHeader("DataType");
    if (type != "3" && type != "4") {
        return;
    }
    console::IShortcutPaneFolders* pane = m_frame.GetQuickTextPane();
    if (pane == nullptr) {
        return;
    }
    // The server stores no empty quick-text file: an empty answer means it has none, and the
    // local file stays rather than being lost.
    if (m.GetBody().empty()) {
        FILE_LOG(logINFO) << "The server holds no quick texts of type " << type
                          << "; the local file stays";
    } else {
        const std::string path = QuickTextFile(type);
        const std::string temporary = path + ".new";
        std::error_code error;
        std::filesystem::create_directories(m_strDataFolder, error);
        if (!console::WriteTextFile(temporary, m.GetBody().c_str()) ||
            std::rename(temporary.c_str(), path.c_str()) != 0) {
            FILE_LOG(logWARNING) << "Could not write " << path;
            std::remove(temporary.c_str());
        }
    }
    pane->LoadQuickTexts();
    pane->RebuildTree();
    if (m_rebuildQuickTextMenu) {
        m_rebuildQuickTextMenu();
    }
}

void CMainFrameLogic::PlayNewMessageSound() {
    if (m_pSound != nullptr) {
        m_pSound->PlayAsync(m_settings.GetSoundFileNewMsg());
    }
}

void CMainFrameLogic::OnSystemMessage(CProtocolMessage& m) {
    const std::string type = m.GetHeader("Type");
    if (type == "1") {
        const int minutes = LeadingNumber(m.GetHeader("Arg1"));
        char text[160];
        std::snprintf(text, sizeof text,
                      "The system is shutting down in %i %s.  Please end any current "
                      "conversations.",
                      minutes, minutes > 1 ? "minutes" : "minute");
        m_ui.ShowNotificationPopup(text, "System Maintenance", "System Message");
        PlayNewMessageSound();
    } else if (type == "3") {
        MessageBox(
            "You are running an out-of-date version of Quillmere.  \n\nDownload a newer "
            "version of Quillmere at " +
                m_settings.GetProductWebSite() + " to continue.",
            MessageBoxIcon::kInformation);
        m_ui.CloseForGood();
    } else if (type == "4") {
        MessageBox(m.GetHeader("Arg1"), MessageBoxIcon::kInformation);
    } else if (type == "5") {
        MessageBox(m.GetHeader("Arg1"), MessageBoxIcon::kInformation);
        m_ui.CloseForGood();
    } else if (type == "8") {
        m_ui.ShowNotificationPopup(m.GetHeader("Arg1"), m.GetHeader("Arg2"), "System Message");
        PlayNewMessageSound();
    }
}

void CMainFrameLogic::OnChangePasswordFailure(CProtocolMessage&) {
    MessageBox(
        "An error occurred while changing your password.\n\nIf this problem persists "
        "please contact Quillmere.",
        MessageBoxIcon::kInformation);
}

void CMainFrameLogic::OnBlockVisitorReply(CProtocolMessage& m) {
    const std::string result = m.GetHeader("Succeeded");
    MessageBox(result == "1"   ? "The visitor was successfully blocked"
               : result == "2" ? "The visitor was already blocked"
                               : "An error occurred while blocking the visitor",
               MessageBoxIcon::kNone);
}

void CMainFrameLogic::OnSevenDayCount(CProtocolMessage&) {
    m_nNewVisitorCount = -1;
}

void CMainFrameLogic::OnDeleteEmailReply(CProtocolMessage& m) {
    if (m_pMailQueue == nullptr) {
        return;
    }
    const int row = m_pMailQueue->FindEmailItem(qm::FromUtf8(m.GetHeader("Email")));
    if (row >= 0) {
        m_pMailQueue->DeleteItem(row);
    }
}

void CMainFrameLogic::OnNewEmails(CProtocolMessage& m) {
    console::IMailQueueListCtrl* list = m.GetHeader("OnlyMine") == "1" ? m_pMyMail : m_pMailQueue;
    if (list == nullptr) {
        return;
    }
    console::ReadMailTickets(m.GetBody(), *list);
}

// --- The frame's small handlers.

void CMainFrameLogic::OnNewerVersion() {
    m_bNewerVersion = true;
    m_app.SetStartUpdaterAtExit();
    m_ui.CloseForGood();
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
    if (address.empty()) {
        return;
    }
    std::string host;
    int port = 0;
    SplitAddress(address, host, port);
    if (console::IVisitorCallView* view = m_app.GetSessionViewQueue().TakeFirst()) {
        view->ConnectSession(port, key);
    }
}

void CMainFrameLogic::OnDestroy() {
    if (CSwitchboardSocket::Ptr socket = m_app.GetServerSocket()) {
        socket->SetOwnerWindow(nullptr);
        socket->Close();
        m_app.SetServerSocket(nullptr);
    }
    while (!m_sockets.empty()) {
        CSwitchboardSocket::Ptr socket = m_sockets.front();
        m_sockets.erase(m_sockets.begin());
        socket->SetOwnerWindow(nullptr);
        socket->Close();
    }
    m_plugins.UnloadPlugins();
}
