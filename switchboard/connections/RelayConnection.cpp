/*
 * Carries one agent's part in a chat session, from the parsed first line it is built with to the
 * clean-up when the connection ends. OnConnected runs OpenSession, which checks the agent and key,
 * answers, starts TLS and files the connection in the registries. After that, command lines go
 * through OnCommand, while framed messages go through OnMessage, either on to the session's other
 * connections or into the visitor chat functions. User, site and session key are set before
 * registration and must stay fixed, because the registry name is built from them again at the end.
 * TakeChat records the visitor chat that EndSession later leaves.
 */
#include "switchboard/connections/RelayConnection.h"

#include <algorithm>
#include <ctime>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "switchboard/connections/AgentIds.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/connections/SessionGrants.h"
#include "switchboard/connections/VisitorReplies.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/AppletRegistry.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/AgentChatActions.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

namespace {

// A visitor chat's key: "~" user id "@" site.
bool IsChatKeyOfSite(const std::string& key, const std::string& site) {
    // The last '@' is the separator, so a user id that contains one itself is still split
    // correctly. "~42@ACME" gives at = 3 and the site "ACME"; "~@ACME" gives at = 1 and fails,
    // because the user id is empty.
    size_t at = key.rfind('@');
    return key.size() > 1 && key[0] == '~' && at != std::string::npos && at > 1 && !site.empty() &&
           SameSite(key.substr(at + 1), site);
}

}  // namespace

// The first line has already been read from the socket, so it is kept here until OpenSession can
// act on it.
CRelayConnection::CRelayConnection(std::vector<std::string> firstLine)
    : m_firstLine(std::move(firstLine)) {}

CRelayConnection::~CRelayConnection() = default;

std::string CRelayConnection::GetUserName() {
    return m_strUser;
}

// The key is part of the name so that one agent can hold several sessions at once, and so that
// none of them takes the place of the sign-in connection, which is found under the agent id alone.
// User "ann" with key "K7" is filed as "ann|K7".
std::string CRelayConnection::RegistryName() {
    return m_strUser + "|" + m_strSessionKey;
}

// On a refusal m_bRegistered is still false, so the OnClose that follows sends no "BYE" to a
// session that was never joined.
bool CRelayConnection::OnConnected(bool) {
    if (!OpenSession()) {
        Close();
        return false;
    }
    return true;
}

// Reads the user, site and key that OpenSession has just taken from the first line, so those
// fields must be filled before the call. The word decides which kinds of key count.
bool CRelayConnection::IsAuthorised(const std::string& word) {
    // The cast gives null when nobody is connected under this name or when the connection is not
    // an agent's sign-in, and both refuse the session.
    auto agent = std::dynamic_pointer_cast<CCSRAgent>(FindConnection(m_strUser));
    if (!agent || !agent->IsSignedIn() || agent->IsClosing() ||
        !SameAgentId(agent->GetUserName(), m_strUser) ||
        !SameSite(agent->GetSiteName(), m_strSite)) {
        return false;
    }
    CQMSocketConn* agentSocket = agent->GetConn();
    const std::string agentPeer = agentSocket != nullptr ? agentSocket->GetPeerAddress() : "";
    const std::string peer = GetConn() != nullptr ? GetConn()->GetPeerAddress() : "";
    // An unknown address must refuse: two empty strings would otherwise compare as equal and pass
    // for the same machine.
    if (peer.empty() || peer != agentPeer) {
        return false;
    }
    if (IsChatKeyOfSite(m_strSessionKey, m_strSite)) {
        // A visitor chat of the site, only for an agent the chat was given to; one the chat's
        // agents are not told of, only while nobody else has taken the chat.
        return IsSessionKeyGranted(m_strUser, m_strSessionKey) &&
               (word == "ANS" || MayOpenUnannouncedSession(m_strSessionKey, m_strSite, m_strUser,
                                                           word == "RECONNECT"));
    }
    // Outside visitor chats, "USR" needs a key that was handed out, "ANS" needs one the agent was
    // rung for, and "RECONNECT" may use either, since it can resume a session begun in either way.
    const bool handedOut = word != "ANS" && agent->HasIssuedKey(m_strSessionKey);
    const bool rung = word != "USR" && IsSessionKeyGranted(m_strUser, m_strSessionKey);
    return handedOut || rung;
}

// Returns false without sending anything when the line is malformed or not authorised. On success
// the connection is registered and, for "ANS", announced.
bool CRelayConnection::OpenSession() {
    const std::vector<std::string>& tokens = m_firstLine;
    if (tokens.empty()) {
        return false;
    }
    const std::string& word = tokens[0];
    // The two forms carry their fields in different places: "USR" has the key in token 3 and the
    // display name in token 4, the joining words have them in tokens 4 and 6. The size checks here
    // are what make the indexing below valid.
    const bool opening = word == "USR" && tokens.size() >= 5;
    const bool joining = (word == "ANS" || word == "RECONNECT") && tokens.size() >= 7;
    if (!opening && !joining) {
        return false;
    }
    m_strUser = tokens[2];
    m_strSessionKey = opening ? tokens[3] : tokens[4];
    m_strDisplayName = opening ? tokens[4] : tokens[6];
    // The site is derived from the login name, so a client cannot name a site separately from its
    // user.
    qm::GetLoginSite(m_strUser, m_strSite);
    qm::MakeUpper(m_strSite);
    if (m_strSessionKey.empty() || m_strSite.empty() || !IsAuthorised(word)) {
        FILE_LOG(logWARNING) << "Refused a session connection of " << m_strUser;
        return false;
    }
    // Set before the registration makes the connection visible to other threads.
    m_bJoinedInOpen = word == "ANS";
    {
        // The send lock covers both the reply and the start of TLS, so that no other sender taking
        // it can put a line between the plain reply and the handshake.
        CMutexLock lock(&GetSendMutex());
        const std::vector<std::string> reply =
            opening ? std::vector<std::string>{"USR", tokens[1], "OK", m_strUser}
                    : std::vector<std::string>{"ANS", tokens[1], "OK"};
        if (!SendTokens(reply) || !StartTls(nullptr, true)) {
            return false;
        }
    }
    AllowFullFrames();
    // The connection is registered by name before that name is filed under the session key, so a
    // name found in the session's list can already be looked up. shared_from_this also needs an
    // owning shared pointer, which rules out doing this in the constructor.
    RegisterConnection(RegistryName(), shared_from_this());
    SetSiteConnectionProperty(m_strSessionKey, RegistryName(), "Address", Settings().Address);
    // From here on there are registry entries to undo, and OnClose runs EndSession.
    m_bRegistered = true;
    // Only "ANS" tells the others. "USR" and "RECONNECT" enter silently, and
    // CloseUnannouncedSessions later picks out such sessions by that difference.
    if (word == "ANS") {
        BroadcastToSite(qm::JoinTokens({"JOI", m_strUser, m_strDisplayName}), m_strSessionKey,
                        RegistryName());
        SendTokens({"IRO", tokens[1], "-1", "-1"});
    }
    return true;
}

// The count of missed pings is set back to zero by each "QNG" that OnTokens sees.
void CRelayConnection::OnIdle() {
    PingOrClose(m_nMissedPings);
}

bool CRelayConnection::OnCommand(const std::string& line) {
    std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(line));
    if (tokens.empty()) {
        return false;
    }
    return OnTokens(tokens);
}

// Expects at least one token, which OnCommand ensures. Only "OUT" gives false.
bool CRelayConnection::OnTokens(const std::vector<std::string>& tokens) {
    const std::string& word = tokens[0];
    if (word == "CAL") {
        Ring(tokens);
    } else if (word == "QNG") {
        m_nMissedPings = 0;
    } else if (word == "PNG") {
        SendLine("QNG\r\n");
    } else if (word == "OUT") {
        return false;
    }
    // A repeated first line (USR, ANS, RECONNECT) and anything else are ignored.
    return true;
}

// Invites another agent into this session: the called agent is given the key and sent "RNG", and
// the caller gets "RINGING".
void CRelayConnection::Ring(const std::vector<std::string>& tokens) {
    if (tokens.size() < 3) {
        return;
    }
    const std::string& called = tokens[2];
    auto agent = std::dynamic_pointer_cast<CCSRAgent>(FindConnection(called));
    const bool sameSite = agent && SameSite(agent->GetSiteName(), m_strSite);
    // Only the site comparison is needed from here on, so the reference is let go and this thread
    // does not keep the called agent's connection alive while it sends.
    agent.reset();
    // Only the caller's own site is rung; the answer is the same either way.
    if (sameSite) {
        const std::string address = Settings().Address;
        std::string digest = qm::SaltedMd5Hex(address + called);
        // A placeholder stands in for an empty digest, so that the "RNG" line keeps its six fields
        // and the caller's name stays in the last one.
        if (digest.empty()) {
            digest = "ERR";
        }
        // The grant comes before the "RNG": the called agent may answer at once, and IsAuthorised
        // refuses an "ANS" whose key has not been granted yet.
        GrantSessionKey(called, m_strSessionKey);
        SendToConnection(
            called, qm::JoinTokens({"RNG", m_strSessionKey, address, "V1", digest, m_strUser}));
    }
    SendTokens({"CAL", tokens[1], "RINGING", m_strSessionKey});
}

// The header must have exactly five tokens, with the transaction id second and the target last. A
// malformed header gives false, while a well-formed one with an unknown target is ignored and
// gives true.
bool CRelayConnection::OnMessage(const std::string& line, const std::string& payload) {
    std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(line));
    if (tokens.size() != 5 || tokens[0] != "MSG") {
        return false;
    }
    const std::string& target = tokens[4];
    if (target == "AGTS" || target == "ALL") {
        RelayToSession(tokens[1], payload);
        return true;
    }
    if (target != "SVR") {
        return true;
    }
    CProtocolMessage message;
    message.Parse(payload);
    return OnServerMessage(message);
}

// Passes the payload on unchanged under a new header. The sender named there is this connection's
// own user, and the length is counted in bytes: a payload of 120 bytes gets a header ending in
// 120.
void CRelayConnection::RelayToSession(const std::string& transactionId,
                                      const std::string& payload) {
    const std::string text =
        qm::JoinTokens({"MSG", m_strUser, "DN", std::to_string(payload.size())}) + payload;
    if (BroadcastToSite(text, m_strSessionKey, RegistryName())) {
        return;
    }
    // The payload is parsed only after the broadcast has failed, to learn its type. Only
    // "text/rtf64" is reported back as undelivered; other types are dropped silently.
    CProtocolMessage sent;
    sent.Parse(payload);
    if (sent.GetHeader("Content-Type") != "text/rtf64") {
        return;
    }
    CProtocolMessage failure;
    failure.SetHeader("Content-Type", "application/x-msg-delivery-failure");
    // The sender's own transaction id goes back, so that it can tell which of its messages failed.
    failure.SetHeader("MsgID", transactionId);
    SendFrame(failure);
}

// Chooses the action by an exact match of the content type. The site and acting agent passed on
// are the connection's own, never header values. Unknown types are ignored and give true; only
// chat text passes its own result back.
bool CRelayConnection::OnServerMessage(CProtocolMessage& message) {
    const std::string type = message.GetHeader("Content-Type");
    if (type == "application/x-visitorengage") {
        RecordInvitation(message.GetHeader("VisitorKey"), m_strSite, m_strUser,
                         qm::Base64DecodeWide(message.GetBody()));
    } else if (type == "application/x-join-call") {
        OnJoinCall(message);
    } else if (type == "application/x-visitorinforequest-cmp") {
        // This variant asks for compressed data with the address, and for all pages only if the
        // header is exactly "1". The plain request below keeps the default options.
        SendVisitorInfo(*this, message.GetHeader("Visitor-Key"), m_strSite,
                        {.compressed = true,
                         .allPages = message.GetHeader("AllPages") == "1",
                         .withAddress = true});
    } else if (type == "application/x-visitorinforequest") {
        SendVisitorInfo(*this, message.GetHeader("Visitor-Key"), m_strSite, {});
    } else if (type == "text/html64") {
        return OnChatText(message);
    } else if (type == "application/x-call-answer") {
        OnCallAnswer(message);
    } else if (type == "application/x-IsVisitorOnline") {
        AnswerVisitorOnline(*this, message.GetHeader("VisitorKey"), m_strSite);
    } else if (type == "text/x-urlpush") {
        PushUrl(message.GetHeader("VisitorKey"), m_strSite, m_strUser, message.GetHeader("URL"),
                JoinedChatKey());
    } else if (type == "text/x-qmagenttyping") {
        MarkAgentTyping(message.GetHeader("SID"), m_strSite, m_strUser, m_strDisplayName);
    } else if (type == "application/x-conferencejoin") {
        OnConferenceJoin(message);
    } else if (type == "application/x-transfercomplete") {
        OnTransferComplete(message);
    }
    return true;
}

// An empty result tells PushUrl and the join functions that this connection did not enter its
// session openly, so a silent session's key is not presented as a joined one.
std::string CRelayConnection::JoinedChatKey() const {
    return m_bJoinedInOpen ? m_strSessionKey : std::string();
}

void CloseUnannouncedSessions(const std::string& chatKey, const std::string& agentId) {
    if (chatKey.empty()) {
        return;
    }
    for (const std::string& name :
         SiteConnectionNames(chatKey, Settings().Address, std::string())) {
        // Each name is looked up afresh, so a session that has ended since the list was made gives
        // null and is skipped, as is any connection of another kind.
        auto session = std::dynamic_pointer_cast<CRelayConnection>(FindConnection(name));
        if (session && !session->WasAnnounced() && !SameAgentId(session->GetUserName(), agentId)) {
            FILE_LOG(logINFO) << "Closing the session of " << session->GetUserName() << " on chat "
                              << chatKey << ": " << agentId << " took the chat";
            session->Close();
        }
    }
}

// Both values change under one lock, so that EndSession cannot pair the chatter of one chat with
// the visitor of another. A later call replaces the pair.
void CRelayConnection::TakeChat(const std::string& chatterId, const std::string& visitorKey) {
    CMutexLock lock(&m_fieldsMutex);
    m_strChatterId = chatterId;
    m_strVisitorKey = visitorKey;
}

void CRelayConnection::OnCallAnswer(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    const std::string chatterId = message.GetHeader("ChatterID");
    // Stored before the outcome is known, so that a connection ending right after the answer still
    // leaves the chat. After a failed answer the pair does no harm, because EndSession goes on
    // only if the visitor's record lists this agent.
    TakeChat(chatterId, visitorKey);
    // The answering agent is this connection's own, whatever the message names.
    std::string chatKey;
    switch (AnswerVisitorChat(visitorKey, m_strSite, m_strUser, m_strDisplayName, &chatKey)) {
        case AnswerResult::Answered:
            // Colleagues who opened the ringing chat silently lose their sessions now; this
            // agent's own sessions stay open.
            CloseUnannouncedSessions(chatKey, m_strUser);
            return;
        case AnswerResult::Gone:
            SendChatGone(*this, chatterId);
            return;
        case AnswerResult::AlreadyAnswered:
            break;
    }
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "text/x-alreadyanswered");
    reply.SetTarget(m_strUser);
    SendFrame(reply);
}

// The result travels back through OnServerMessage to the caller of OnMessage.
bool CRelayConnection::OnChatText(CProtocolMessage& message) {
    return WriteAgentLine(*this, m_strSite, m_strUser, message);
}

bool CRelayConnection::WriteSystemText(const std::string& visitorKey, const std::u16string& setting,
                                       TypingName typingName) {
    const std::u16string line =
        SystemMessageLine(NameInto(GetSiteSetting(m_strSite, setting), m_strDisplayName));
    // An absent name leaves the typing name as it was, which is different from passing an empty
    // one.
    return AppendChatLine(visitorKey, m_strSite, line,
                          typingName == TypingName::ThisAgent
                              ? std::optional<std::string>(m_strDisplayName)
                              : std::nullopt);
}

void CRelayConnection::OnJoinCall(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    const std::string chatterId = message.GetHeader("ChatterID");
    // Only the connection's own agent can be joined to a chat.
    const std::string uid = message.GetHeader("UID");
    const bool ownAgent = SameAgentId(uid, m_strUser);
    // This kind of join writes no system text and changes no chat or visit state, so nothing shows
    // the visitor that an agent has come in.
    if (message.GetHeader("CallType") == "5") {
        // A join without notice, only into a chat this agent was offered.
        if (ownAgent && JoinOfferedChat(visitorKey, m_strSite, m_strUser)) {
            TakeChat(chatterId, visitorKey);
        }
        return;
    }
    if (!ownAgent) {
        return;
    }
    // A chat that is gone is reported to the agent, while a refusal stays unanswered.
    switch (JoinChatInOpen(visitorKey, m_strSite, m_strUser, JoinedChatKey())) {
        case ChatActionResult::Done:
            break;
        case ChatActionResult::Gone:
            SendChatGone(*this, chatterId);
            return;
        case ChatActionResult::Refused:
            return;
    }
    TakeChat(chatterId, visitorKey);
    // Writing the text also tests whether the visitor's record still exists. The states are set
    // only if it does; otherwise the agent is told that the chat is gone.
    if (WriteSystemText(visitorKey, kSettingCallAccepted, TypingName::ThisAgent)) {
        SetVisitState(visitorKey, m_strSite, "6");
        SetChatState(visitorKey, kChatAgentJoined);
        return;
    }
    SendChatGone(*this, chatterId);
}

// Joins this connection's own agent without looking at a "UID" header. Unlike OnJoinCall, it sends
// no reply when the chat is gone.
void CRelayConnection::OnConferenceJoin(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    if (JoinChatInOpen(visitorKey, m_strSite, m_strUser, JoinedChatKey()) !=
        ChatActionResult::Done) {
        return;
    }
    // The end of this connection takes the agent out of the chat again.
    TakeChat(message.GetHeader("ChatterID"), visitorKey);
    WriteSystemText(visitorKey, kSettingCallAccepted, TypingName::Unchanged);
    SetVisitState(visitorKey, m_strSite, "6");
    SetChatState(visitorKey, kChatAgentJoined);
}

// The chat is recorded for this connection only once TakeOverChat has accepted the change from the
// agent named in "From-Agent"; if it does not, nothing is changed here.
void CRelayConnection::OnTransferComplete(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    if (!TakeOverChat(visitorKey, m_strSite, m_strUser, message.GetHeader("From-Agent"))) {
        return;
    }
    TakeChat(message.GetHeader("ChatterID"), visitorKey);
    WriteSystemText(visitorKey, kSettingTransferText, TypingName::Unchanged);
    SetChatState(visitorKey, kChatAgentJoined);
    SetVisitState(visitorKey, m_strSite, "6");
}

void CRelayConnection::OnClose(int code) {
    CQMClientSocket::OnClose(code);
    if (m_bRegistered) {
        EndSession();
    }
}

// Undoes OpenSession first, then takes the agent out of the visitor chat recorded by TakeChat, if
// there is one.
void CRelayConnection::EndSession() {
    const std::string name = RegistryName();
    // The connection leaves both registries before the "BYE" goes out, so the message is sent to a
    // session it no longer belongs to.
    RemoveSiteConnection(m_strSessionKey, name);
    UnregisterConnection(name, this);
    BroadcastToSite(qm::JoinTokens({"BYE", m_strUser, m_strSessionKey}), m_strSessionKey, name);
    std::string chatterId;
    std::string visitorKey;
    {
        // The values are copied so that the lock is free again before the visitor registry is
        // called.
        CMutexLock lock(&m_fieldsMutex);
        chatterId = m_strChatterId;
        visitorKey = m_strVisitorKey;
    }
    if (chatterId.empty() || visitorKey.empty() || m_strSite.empty()) {
        return;
    }
    bool removed = false;
    bool empty = false;
    // Removal and the test for an empty list happen in the same update, so the decision rests on
    // the list exactly as this agent left it.
    const bool exists =
        UpdateSiteVisitor(visitorKey, m_strSite, SiteScope::OwnSite, [&](VisitorRecord& record) {
            auto& agents = record.ChatAgents;
            auto found = std::find_if(agents.begin(), agents.end(), [&](const std::string& agent) {
                return SameAgentId(agent, m_strUser);
            });
            if (found != agents.end()) {
                agents.erase(found);
                removed = true;
            }
            empty = agents.empty();
        });
    // Only one of the chat's agents ends it by leaving, the last one.
    if (!exists || !removed) {
        return;
    }
    // With agents A and B in the chat, A's leaving gives empty = false and only a notice; B's
    // leaving then gives empty = true and ends the chat.
    if (empty) {
        EndChatSession(visitorKey, m_strSite);
        return;
    }
    const std::u16string line = SystemMessageLine(
        NameInto(GetSiteSetting(m_strSite, kSettingChatLeftText), m_strDisplayName));
    std::string agents;
    std::string visitState;
    // The record is updated a second time because the notice is needed only when agents remain.
    // The agent list and visit state are read here again, so the site message carries current
    // values, or is not sent if the visitor has gone meanwhile.
    const bool stillThere =
        UpdateSiteVisitor(visitorKey, m_strSite, SiteScope::OwnSite, [&](VisitorRecord& record) {
            record.ToVisitorText += line;
            record.Transcript += line;
            for (const std::string& agent : record.ChatAgents) {
                // The comma goes before every agent but the first: "ann" and "bob" become
                // "ann,bob".
                agents += (agents.empty() ? "" : ",") + agent;
            }
            visitState = std::to_string(record.VisitState);
        });
    SetChatState(visitorKey, kChatAgentJoined);
    if (stillThere) {
        SendSiteMessage(m_strSite, {{"State", visitState},
                                    {"Agents", agents},
                                    {"Content-Type", "application/x-qmvsc"},
                                    {"Key", visitorKey}});
    }
}

}  // namespace switchboard
