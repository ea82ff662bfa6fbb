// The chat page's session: opening it, the queue, the session's lines, the timers, and the
// chat's end and close.
#include "console/chat/VisitorCallLogic.h"

#include <algorithm>
#include <cstdio>

#include "common/StringUtil.h"
#include "console/core/TextHelpers.h"

namespace chat {

CVisitorCallLogic::CVisitorCallLogic(bool agentChat, ChatPageServices services)
    : m_window(services.window),
      m_view(services.view),
      m_app(services.app),
      m_timers(services.timers),
      m_clock(services.clock),
      m_sessions(services.sessions),
      m_bAgentChat(agentChat) {}

CVisitorCallLogic::~CVisitorCallLogic() {
    if (m_pSession && m_pSession->IsRunning()) {
        // Notices are turned off before the close, so that the session does not report back to an
        // object being destroyed.
        m_pSession->SetNotifyOnClose(false);
        m_pSession->Close();
    }
}

SessionId CVisitorCallLogic::GetSessionId() const {
    // 0 stands for no session.
    return m_pSession ? m_pSession->Id() : 0;
}

bool CVisitorCallLogic::HasLiveSession() {
    return m_pSession && m_pSession->IsRunning();
}

// --- Timers.

void CVisitorCallLogic::StartTimer(int id, int milliseconds, int& member) {
    m_timers.StartTimer(id, milliseconds);
    // The member holds the timer's id while it runs; OnTimer compares the two to tell a live tick
    // from a late one.
    member = id;
}

// Stopping an idle timer does no harm: KillTimer is called just when the member shows it running.
// The idle value is 0 for the flash timer and -1 for the others, and the tests for a running timer
// depend on that difference.
void CVisitorCallLogic::StopTimer(int id, int& member) {
    if (member == id) {
        m_timers.KillTimer(id);
    }
    member = id == kFlashTimer ? 0 : -1;
}

void CVisitorCallLogic::RestartTimer(int id, int milliseconds, int& member) {
    StopTimer(id, member);
    StartTimer(id, milliseconds, member);
}

void CVisitorCallLogic::OnTimer(int id) {
    switch (id) {
        case kClockTimer: {
            // A tick can still arrive after the timer was stopped; it must not change the time
            // shown.
            if (m_nClockTimer != kClockTimer) {
                return;
            }
            // Held at zero in case the clock was set back. 3725 seconds show as " 01:02:05"; the
            // hours wrap after a day, so 90000 seconds show as " 01:00:00".
            const long long span = std::max<long long>(0, m_clock.Now() - m_timeChatStart);
            char text[32];
            std::snprintf(text, sizeof text, " %02lld:%02lld:%02lld", (span / 3600) % 24,
                          (span / 60) % 60, span % 60);
            m_strChatTime = text;
            m_view.ShowChatTime(m_strChatTime);
            return;
        }
        case kStateTimer:
            return;  // runs while the visitor chat goes on; its tick does nothing
        case kFlashTimer:
            if (m_nFlashTimer == kFlashTimer) {
                m_bFlashHighlighted = !m_bFlashHighlighted;
                m_view.ShowTabPicture(m_bFlashHighlighted);
            }
            return;
        case kTransferTimer:
            if (m_nTransferTimer == kTransferTimer) {
                OnTransferFailed();
            }
            return;
        case kPeerTimer: {
            if (m_nPeerTimer != kPeerTimer) {
                return;
            }
            // The warning is given once per wait, so the timer stops at its first tick.
            StopTimer(kPeerTimer, m_nPeerTimer);
            const std::string name = m_app.GetDisplayNameForUid(m_strPictureUid);
            m_window.AddSystemMessage(name.empty()
                                          ? std::string("The other client is experiencing network "
                                                        "problems")
                                          : name + " is experiencing network problems");
            return;
        }
        case kFlushTimer:
            // Until the session is ready the timer keeps ticking and the queue stays as it is.
            // OnJoin and OnIro just set their flags and leave the sending to this tick or to the
            // next QueueMessage.
            if (m_nFlushTimer == kFlushTimer && IsReady()) {
                StopTimer(kFlushTimer, m_nFlushTimer);
                FlushQueue();
            }
            return;
        default:
            return;
    }
}

// --- Opening the session.

bool CVisitorCallLogic::OpenSession(const std::string& key, int port) {
    if (m_pSession) {
        if (m_pSession->IsRunning()) {
            m_pSession->Close();
        }
        // Its own close notice deletes it; a newer session never takes that notice for its own.
        const SessionId id = m_pSession->Id();
        m_closingSessions[id] = std::move(m_pSession);
    }
    m_strSessionKey = key;
    // A new session starts unsigned: nothing of the page's goes out on it before the server's
    // answer has switched it to TLS and another participant is known on it.
    m_bSignedIn = false;
    m_bPeerPresent = false;
    m_bRosterReceived = false;
    // The new session stays local until it has connected. After a failure the page has no session
    // at all, as the earlier one has already moved to m_closingSessions.
    std::unique_ptr<ISessionConnection> session = m_sessions.CreateSession(*this);
    if (!session) {
        m_view.ShowMessageBox("Out of memory", BoxIcon::kNone);
        return false;
    }
    if (!session->Connect(m_app.GetSwitchboardHost(), port)) {
        m_window.AddSystemMessage(kConnectFailedText);
        return false;
    }
    m_pSession = std::move(session);
    return true;
}

std::unique_ptr<CProtocolMessage> CVisitorCallLogic::NewMessage(const std::string& type,
                                                                const std::string& target) {
    auto message = std::make_unique<CProtocolMessage>();
    message->SetHeader("Content-Type", type);
    message->SetTarget(target);
    return message;
}

namespace {

std::unique_ptr<CProtocolMessage> JoinCall(const std::string& chatterId,
                                           const std::string& visitorKey, int callType,
                                           const std::string& agentId) {
    auto message = std::make_unique<CProtocolMessage>();
    message->SetHeader("Content-Type", "application/x-join-call");
    message->SetHeader("ChatterID", chatterId);
    message->SetHeader("VisitorKey", visitorKey);
    message->SetHeader("CallType", std::to_string(callType));
    message->SetHeader("UID", agentId);
    message->SetTarget("SVR");
    return message;
}

}  // namespace

bool CVisitorCallLogic::ConnectSession(const std::string& key, int port) {
    if (!OpenSession(key, port)) {
        return false;
    }
    // Sent directly and not through the queue: the queue waits for the sign-in that this command
    // asks for.
    m_pSession->SendCommand(
        {"USR", m_app.GetAgentId(), key, console::Base64EncodeText(m_app.GetOwnDisplayName())});
    return true;
}

void CVisitorCallLogic::JoinSession(const std::string& digest, const std::string& key, int port,
                                    const std::string& mode) {
    if (!OpenSession(key, port)) {
        return;
    }
    m_pSession->SendCommand({"ANS", m_app.GetAgentId(), digest, key, mode,
                             console::Base64EncodeText(m_app.GetOwnDisplayName())});
    if (m_nCallType == kCallTransfer) {
        // OpenSession has just cleared the sign-in, so this message waits in the queue until the
        // session is ready.
        QueueMessage(JoinCall(m_strChatterId, m_strVisitorKey, m_nCallType, m_app.GetAgentId()));
    }
}

// --- The queue.

bool CVisitorCallLogic::IsReady() const {
    // Being signed in is not enough: somebody must have joined, or a roster line must have come.
    // OpenSession clears all three flags, so readiness does not carry over to a new session.
    return m_bSignedIn && (m_bPeerPresent || m_bRosterReceived);
}

void CVisitorCallLogic::QueueMessage(std::unique_ptr<CProtocolMessage> message) {
    if (!message) {
        return;
    }
    // Added at the end even when ready, so that messages still waiting go out before it.
    m_listOutgoing.push_back(std::move(message));
    if (IsReady()) {
        FlushQueue();
    } else if (m_nFlushTimer == -1) {
        // Started when idle and not restarted for further messages; otherwise a steady stream of
        // them would keep pushing the tick back.
        StartTimer(kFlushTimer, 1000, m_nFlushTimer);
    }
}

void CVisitorCallLogic::FlushQueue() {
    bool failed = false;
    bool sent = false;
    while (!m_listOutgoing.empty()) {
        std::unique_ptr<CProtocolMessage> message = std::move(m_listOutgoing.front());
        // Taken off before the attempt, so a message that fails is not tried again and the loop
        // ends. Having no session counts as a failure too.
        m_listOutgoing.pop_front();
        if (m_pSession && m_pSession->SendMessage(*message)) {
            sent = true;
        } else {
            failed = true;  // dropped; the agent hears of it below
        }
    }
    // A success clears the flag before the test below. Three failures in a row give one notice,
    // and a failure after a later success, even within the same flush, gives a new one.
    if (sent) {
        m_bFailureShown = false;
    }
    // A connection that takes nothing says so once, not once for every message.
    if (failed && !m_bFailureShown) {
        m_window.AddSystemMessage(kNotDeliveredText);
        m_bFailureShown = true;
    }
}

// --- The session's lines.

void CVisitorCallLogic::OnSessionSignedIn() {
    // Without a chatter id there is nobody to call or answer, and the session stays unsigned.
    if (!m_pSession || m_strChatterId.empty()) {
        return;
    }
    m_bSignedIn = true;
    if (m_bAgentChat) {
        // The other agent has 45 seconds to appear; OnJoin or OnIro stops the timer, and until one
        // of them comes the queue holds its messages.
        StartTimer(kPeerTimer, 45000, m_nPeerTimer);
        m_pSession->SendCommand({"CAL", m_strChatterId});
        return;
    }
    // In a visitor chat the peer is taken as present at sign-in. This has to be set before
    // QueueMessage below, which then sends the answer at once instead of waiting for the flush
    // timer.
    m_bPeerPresent = true;
    RestartTimer(kStateTimer, 20000, m_nStateTimer);
    auto answer = NewMessage("application/x-call-answer", "SVR");
    answer->SetHeader("ChatterID", m_strChatterId);
    answer->SetHeader("VisitorKey", m_strVisitorKey);
    answer->SetHeader("DisplayName", console::Base64EncodeText(m_app.GetOwnDisplayName()));
    answer->SetHeader("UID", m_app.GetAgentId());
    QueueMessage(std::move(answer));
}

void CVisitorCallLogic::OnJoinAnswered() {
    if (!m_pSession) {
        return;
    }
    // Signing in does not make the session ready by itself: the join message below waits unless a
    // participant or the roster is already known.
    m_bSignedIn = true;
    if (m_nCallType == kCallConference || m_nCallType == kCallTransfer) {
        QueueMessage(JoinCall(m_strChatterId, m_strVisitorKey, m_nCallType, m_app.GetAgentId()));
    }
}

void CVisitorCallLogic::OnJoin(const std::string& uid, const std::string&) {
    m_bPeerPresent = true;
    StopTimer(kPeerTimer, m_nPeerTimer);
    // Just agents are announced, and just when a name is found for them; the peer counts as
    // present either way.
    if (console::IsAgentUid(uid)) {
        const std::string name = m_app.GetDisplayNameForUid(uid);
        if (!name.empty()) {
            m_window.AddSystemMessage(name + " has joined the conversation");
        }
    }
}

void CVisitorCallLogic::OnIro() {
    m_bRosterReceived = true;
    StopTimer(kPeerTimer, m_nPeerTimer);
}

void CVisitorCallLogic::CloseSession() {
    if (m_pSession) {
        // The session object stays in place; OnSessionClosed lets it go when the close notice
        // arrives.
        m_pSession->Close();
    }
}

void CVisitorCallLogic::OnBye(const std::string& uid) {
    // The end was announced before, so what remains is to close the connection.
    if (m_bChatEnded) {
        CloseSession();
        return;
    }
    // An agent who leaves a visitor chat is merely announced and the chat goes on. The visitor
    // leaving, or anyone leaving an agent chat, ends it.
    if (!m_bAgentChat && console::IsAgentUid(uid)) {
        const std::string name = m_app.GetDisplayNameForUid(uid);
        if (!name.empty()) {
            m_window.AddSystemMessage(name + " has left the conversation");
        }
        return;
    }
    m_bEndedByBye = true;
    m_view.SetChatEndedCaption();
    m_window.AddSystemMessage("The chat has ended");
    m_window.SetStatusText("The chat has ended");
    // Set before the session is closed, so that OnSessionClosed does not announce the end a second
    // time.
    m_bChatEnded = true;
    StopTimer(kClockTimer, m_nClockTimer);
    m_window.EndChat(true);
    CloseSession();
}

void CVisitorCallLogic::OnConnectionMessageBox(const std::string& text) {
    m_view.ShowMessageBox(text, BoxIcon::kInformation);
}

void CVisitorCallLogic::OnSessionRefused(const std::string& text) {
    // The close notice that follows ends the chat.
    m_window.AddSystemMessage(text);
}

// --- The chat's life.

void CVisitorCallLogic::SetChatKey(const std::string& key) {
    m_strChatKey = key;
    // EndChat and OnClose go by this flag to tell a chat in progress from a page that has none.
    m_bInChat = true;
}

// A visitor chat takes the full close path in OnClose. An agent chat just closes its session here
// and its page stays.
void CVisitorCallLogic::EndChat(bool onlyIfInChat) {
    if (!m_bInChat && onlyIfInChat) {
        return;
    }
    if (!m_bAgentChat) {
        OnClose();
        return;
    }
    if (m_pSession && m_pSession->IsRunning()) {
        // The disconnect line goes out after a bye or once the server has been given up; in other
        // cases the session is closed without it.
        if (m_bEndedByBye || m_app.HasGivenUpServer()) {
            m_pSession->SendLine("OUT DISCONNECT\r\n");
        }
        m_pSession->Close();
    }
    m_strSessionKey.clear();
}

void CVisitorCallLogic::OnClose() {
    if (m_pSession && m_pSession->IsRunning()) {
        m_bEndedByBye = true;
        m_pSession->SendLine("OUT DISCONNECT\r\n");
        m_pSession->Close();
    }
    m_strPictureUid.clear();
    m_strSessionKey.clear();
    m_strChatKey.clear();
    bool keepPage = false;
    if (m_bAgentChat && !m_app.IsSigningOut()) {
        // The page stays when OfferToSaveNotes returns false. While signing out the question is
        // not asked and the page goes.
        keepPage = !m_view.OfferToSaveNotes();
    }
    StopTimer(kStateTimer, m_nStateTimer);
    StopTimer(kTransferTimer, m_nTransferTimer);
    StopTimer(kClockTimer, m_nClockTimer);
    // A visitor chat closes in two steps. The first call, while in chat, shows it as finished and
    // keeps the page; the flag is then down, so a second call gets past this test and removes the
    // page.
    if (!m_bAgentChat && m_bInChat) {
        m_view.SetChatEndedCaption();
        m_bInChat = false;
        m_view.ShowFinished();
        return;
    }
    if (!keepPage) {
        m_view.RemovePage();
    }
}

void CVisitorCallLogic::OnSessionClosed(SessionId session) {
    auto closing = m_closingSessions.find(session);
    if (closing != m_closingSessions.end()) {
        // An earlier session of this page: it only goes; the current one is left alone.
        m_closingSessions.erase(closing);
        return;
    }
    // A notice for a session that is neither closing nor current is ignored.
    if (!m_pSession || m_pSession->Id() != session) {
        return;
    }
    m_strSessionKey.clear();
    if (!m_bChatEnded) {
        m_view.SetChatEndedCaption();
        // A transferred chat gets its own wording, and its awaiting-response mark is not cleared
        // as it is for a chat that ended.
        if (m_bTransferPending) {
            m_window.AddSystemMessage("The call has been transferred.");
            m_window.SetStatusText("The call has been transferred");
        } else {
            const char* text = m_nCallType == kCallSupervisor ? "You have left the conversation"
                                                              : "The chat has ended";
            m_window.AddSystemMessage(text);
            m_window.SetStatusText(text);
            m_app.ClearAwaitingResponse(m_strChatKey);
        }
        m_window.EndChat(true);
        m_bChatEnded = true;
        StopTimer(kClockTimer, m_nClockTimer);
    }
    m_bSignedIn = false;
    // Comes last: this deletes the session, and with the sign-in cleared above, later messages
    // wait in the queue.
    m_pSession.reset();
}

void CVisitorCallLogic::StartChat() {
    m_bInChat = true;
    if (m_bChatEnded) {
        m_window.AddSystemMessage("You are currently chatting");
        // With the flag down again, the next end of the chat is announced like the first.
        m_bChatEnded = false;
    }
    // A running clock is left alone, so a repeated call does not reset the time shown. After an
    // end has stopped it, it counts from zero again.
    if (m_bStartClock && m_nClockTimer == -1) {
        m_timeChatStart = m_clock.Now();
        StartTimer(kClockTimer, 1000, m_nClockTimer);
    }
}

void CVisitorCallLogic::OnWindowCreated() {
    if (m_bStartClock) {
        m_timeChatStart = m_clock.Now();
        StartTimer(kClockTimer, 1000, m_nClockTimer);
    }
}

void CVisitorCallLogic::OnWindowClose() {
    StopTimer(kClockTimer, m_nClockTimer);
}

void CVisitorCallLogic::OnDestroy() {
    if (m_pSession && m_pSession->IsRunning()) {
        // As in the destructor, the page is going away and wants no close notice.
        m_pSession->SetNotifyOnClose(false);
        m_pSession->Close();
    }
    StopTimer(kClockTimer, m_nClockTimer);
}

void CVisitorCallLogic::AddParticipant(const std::string& uid) {
    // Ids are stored in lower case, and RemoveParticipant lowers its own the same way, so
    // differences in case do not matter.
    const std::string lowered = qm::ToLower(uid);
    m_listParticipants.push_back(lowered);
    if (!console::IsAgentUid(lowered)) {
        // With several visitors the last one added is kept.
        m_strVisitorUid = lowered;
    }
}

void CVisitorCallLogic::RemoveParticipant(const std::string& uid) {
    const std::string lowered = qm::ToLower(uid);
    auto found = std::find(m_listParticipants.begin(), m_listParticipants.end(), lowered);
    if (found != m_listParticipants.end()) {
        // Removes one entry, so an id added twice has to be removed twice before the list can
        // become empty.
        m_listParticipants.erase(found);
    }
    if (m_listParticipants.empty()) {
        m_window.EndChat(true);
    }
}

void CVisitorCallLogic::StartTabFlash() {
    // 0 is this timer's idle value. A flash already running keeps its rhythm, changing the picture
    // every half second.
    if (m_nFlashTimer == 0) {
        StartTimer(kFlashTimer, 500, m_nFlashTimer);
    }
}

void CVisitorCallLogic::StopTabFlash() {
    if (m_nFlashTimer != 0) {
        StopTimer(kFlashTimer, m_nFlashTimer);
    }
    // The flash may stop in its highlighted half, so the plain picture is put back here.
    if (m_bFlashHighlighted) {
        m_bFlashHighlighted = false;
        m_view.ShowTabPicture(false);
    }
}

}  // namespace chat
