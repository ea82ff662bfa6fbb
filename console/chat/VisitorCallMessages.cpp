// The chat page's messages: what it receives on its session, what it sends when the agent
// writes, types or pushes a page, and transfers and joins.
#include <algorithm>
#include <cstdlib>

#include "common/StringUtil.h"
#include "console/chat/AddressHelpers.h"
#include "console/chat/ChatText.h"
#include "console/chat/Rtf.h"
#include "console/chat/VisitorCallLogic.h"
#include "console/core/RelayRule.h"
#include "console/core/TextHelpers.h"

namespace chat {

// Formats with the application's time format whether or not time stamps are switched on: the "Last
// message received at" status text needs the time either way. TimeStampIfWanted adds the switch.
std::string CVisitorCallLogic::TimeText(time_t time) {
    return console::FormatTimeStamp(m_app.GetTimeFormat(), time);
}

// An empty result means the line carries no stamp. It reads the clock itself, so handlers that
// show one instant in two places read the clock once and call TimeText instead.
std::string CVisitorCallLogic::TimeStampIfWanted() {
    return m_app.GetTimeStamps() ? TimeText(m_clock.Now()) : std::string();
}

// --- Received.

void CVisitorCallLogic::OnAlreadyAnswered() {
    // For a page that is not joining, an answered call leaves nothing to take, so it says so and
    // ends. For a joining page the same message is the cue to announce itself.
    if (!m_bJoining) {
        m_window.AddSystemMessage("The call has already been answered");
        m_window.EndChat(true);
        return;
    }
    if (m_nCallType == kCallSupervisor) {
        QueueMessage(NewMessage("application/x-supervisorjoin", "ALL"));
    } else if (m_nCallType == kCallConference) {
        // A conference join is announced to the session and, in a visitor chat, to the server as
        // well, with the ids that tie it to the visitor. A supervisor's join goes to "ALL" alone.
        QueueMessage(NewMessage("application/x-conferencejoin", "ALL"));
        if (!m_bAgentChat) {
            auto join = NewMessage("application/x-conferencejoin", "SVR");
            join->SetHeader("UID", m_app.GetAgentId());
            join->SetHeader("ChatterID", m_strChatterId);
            join->SetHeader("VisitorKey", m_strVisitorKey);
            QueueMessage(std::move(join));
        }
    }
}

// Dispatches on the Content-Type; a type without a branch is dropped silently. The message is
// owned here and goes when the method returns.
void CVisitorCallLogic::OnSessionMessage(std::unique_ptr<CProtocolMessage> message,
                                         bool relayedFromAgent) {
    if (!message) {
        return;
    }
    // What only the server may say is never taken from another agent of the session.
    const std::string type = message->GetHeader("Content-Type");
    // This check has to stay ahead of the dispatch, because several branches below end the chat.
    if (relayedFromAgent && !console::MayComeRelayed(type)) {
        return;
    }
    if (type == "text/x-alreadyanswered") {
        OnAlreadyAnswered();
    } else if (type == "application/x-visitor_chat_state") {
        const std::string state = message->GetHeader("State");
        // An empty state must not reach strtod, which would turn it into 0 and so end the chat.
        if (state.empty()) {
            return;
        }
        // The number is cut to a whole one before the test: "0.7" becomes 0 and ends the chat,
        // "2.5" becomes 2 and keeps it. Text that is no number also counts as 0.
        const double value = std::strtod(state.c_str(), nullptr);
        if (static_cast<long long>(value) == 0) {
            m_window.EndChat(true);
        } else {
            // Each non-zero state gives the visitor another 20 seconds; a line of chat text does
            // the same in OnChatText.
            RestartTimer(kStateTimer, 20000, m_nStateTimer);
        }
    } else if (type == "application/x-conferencejoin") {
        const std::string name = m_app.GetDisplayNameForUid(message->GetHeader("From-UID"));
        if (!name.empty()) {
            m_window.AddSystemMessage(name + " has joined the conversation");
        }
    } else if (type == "application/x-supervisorjoin") {
        const std::string name = m_app.GetDisplayNameForUid(message->GetHeader("From-UID"));
        if (!name.empty()) {
            m_window.AddSystemMessage(name + " has joined the conversation as supervisor");
        }
    } else if (type == "application/x-transfercomplete") {
        // The server relays it to every participant: only the page that asked its sender to
        // take the chat hands it over.
        const std::string from = qm::ToUpper(message->GetHeader("From-UID"));
        // OnTransfer stores the ids upper-cased, so the sender's id is upper-cased too before the
        // comparison.
        if (std::find(m_listTransferAgents.begin(), m_listTransferAgents.end(), from) ==
            m_listTransferAgents.end()) {
            return;
        }
        // The 30-second limit set by OnTransfer is lifted before the chat ends, so that it cannot
        // run out on a transfer that has succeeded.
        StopTimer(kTransferTimer, m_nTransferTimer);
        m_window.EndChat(true);
    } else if (type == "application/x-msg-delivery-failure") {
        if (m_bAgentChat) {
            m_window.AddSystemMessage(kNotDeliveredText);
        }
    }
}

void CVisitorCallLogic::OnTyping(const std::string& uid) {
    std::string name;
    if (!console::IsAgentUid(uid)) {
        name = m_app.GetVisitorDisplayName(uid);
        // A bare address is no name to show; clearing it lets the fallback below turn it into
        // "Visitor is typing".
        if (console::IsIpAddressText(name)) {
            name.clear();
        }
    } else {
        name = m_app.GetDisplayNameForUid(uid);
    }
    if (name.empty()) {
        name = "Visitor";
    }
    m_window.SetStatusText(name + " is typing");
}

void CVisitorCallLogic::OnRtfMessage(const std::string& sender, const std::string& body) {
    const std::string rtf = console::Base64DecodeToCString(body);
    const std::string name = m_app.GetDisplayNameForUid(sender);
    // One reading of the clock serves both the line and the status text, so the two cannot differ
    // by a second.
    const time_t now = m_clock.Now();
    m_view.AddRtfMessage(m_app.GetTimeStamps() ? TimeText(now) : std::string(), name, rtf);
    m_window.SetStatusText("Last message received at " + TimeText(now));
    if (!m_view.IsActiveChatPage()) {
        m_view.NoteNewMessage();
    }
    // The view gets the full RTF, while the notification gets plain text held within the bounds
    // for received RTF.
    m_app.NotifyUser(NotifyKind::kNewMessage, RtfToPlainText(rtf, kReceivedRtfBounds),
                     "Message from " + name + ":");
}

namespace {

// A visitor's name that is really an address or a host name shows as "Visitor".
std::string VisitorName(const std::string& name) {
    // Counted in code points, not bytes, so that a name in accented or non-Latin letters does not
    // reach the limit early.
    const size_t characters = qm::Utf8ToUtf32(name).size();
    const size_t dots = static_cast<size_t>(std::count(name.begin(), name.end(), '.'));
    // The length and dot test catches long dotted names: "host-12-34-56.pool.example.net" has 30
    // characters and 3 dots and becomes "Visitor". "Dr. J. R. Smith" also has 3 dots but only 15
    // characters, so it passes this test.
    if (name.empty() || console::IsIpAddressText(name) || (characters > 20 && dots > 2) ||
        console::LooksLikeHostName(name)) {
        return "Visitor";
    }
    return name;
}

}  // namespace

void CVisitorCallLogic::OnChatText(const std::string& uid, const std::string& body) {
    // A line from the visitor shows that the visitor is still there, so the 20-second state limit
    // starts again. OnRtfMessage leaves that timer alone.
    RestartTimer(kStateTimer, 20000, m_nStateTimer);
    const std::string text = console::Base64DecodeToCString(body);
    const std::string name = VisitorName(m_app.GetVisitorDisplayName(uid));
    const time_t now = m_clock.Now();
    m_view.AddRemoteMessage(m_app.GetTimeStamps() ? TimeText(now) : std::string(), name, text);
    m_window.SetStatusText("Last message received at " + TimeText(now));
    if (!m_view.IsActiveChatPage()) {
        m_view.NoteNewMessage();
    }
    // Counterpart of NoteAgentAnswered in OnSend; both use the chat key, so the application can
    // match the visitor's lines with the agent's answers.
    m_app.NoteVisitorMessage(m_strChatKey, now);
    m_app.NotifyUser(NotifyKind::kNewMessage, CutText(text, kReceivedRtfBounds.characters),
                     "Message from " + name + ":");
}

void CVisitorCallLogic::OnUrlPush(const std::string& url) {
    m_window.AddSystemMessage("Opened pushed URL: " + url);
}

// --- Sent.

CVisitorCallLogic::SendOutcome CVisitorCallLogic::OnSend(const std::string& plainText,
                                                         const std::string& rtf) {
    // Tested before the empty input, so Send outside a conversation brings the message box even
    // when nothing was typed.
    if (m_strChatKey.empty() || !m_bInChat || m_bChatEnded) {
        m_view.ShowMessageBox("You are not in a conversation", BoxIcon::kInformation);
        return SendOutcome::kNotInConversation;
    }
    // The plain text decides, since the RTF of an empty input can still hold markup.
    if (plainText.empty()) {
        return SendOutcome::kEmpty;
    }
    const bool htmlMode = m_app.GetSendHTMLMode();
    const std::string ownName = m_app.GetOwnDisplayName();
    // A supervisor's lines stay among the agents: they skip the visitor's HTML copy and the
    // answered mark, and go out just as RTF to the session.
    if (!m_bAgentChat && m_nCallType != kCallSupervisor) {
        const std::string html = BuildVisitorHtml(
            plainText, rtf, m_bFormatted, htmlMode ? HtmlMode::kAsTyped : HtmlMode::kEscaped);
        m_app.NoteAgentAnswered(m_strChatKey);
        SendHtmlToVisitor(AgentLineHtml(ownName, html));
    }
    SendRtfToSession(rtf);
    m_view.AddRtfMessage(TimeStampIfWanted(), htmlMode ? ownName + " (HTML)" : ownName, rtf);
    // Lets the next change of the input send a fresh typing notice.
    m_bTypingSent = false;
    return SendOutcome::kSent;
}

// Without a session the text is dropped, not queued for a later one. The target is the server;
// ChatterID and VisitorKey say which visitor the HTML is for.
void CVisitorCallLogic::SendHtmlToVisitor(const std::string& html) {
    if (!m_pSession) {
        return;
    }
    auto message = NewMessage("text/html64", "SVR");
    message->SetHeader("ChatterID", m_strChatterId);
    message->SetHeader("VisitorKey", m_strVisitorKey);
    message->SetBody(console::Base64EncodeText(html));
    QueueMessage(std::move(message));
}

void CVisitorCallLogic::SendRtfToSession(const std::string& rtf) {
    if (!m_pSession) {
        return;
    }
    auto message = NewMessage("text/rtf64", "ALL");
    message->SetBody(console::Base64EncodeText(rtf));
    QueueMessage(std::move(message));
}

void CVisitorCallLogic::OnInputChange() {
    if (!m_bInChat) {
        return;
    }
    StopTabFlash();
    // One notice covers a whole line of typing: the flag stays set until OnSend clears it.
    if (!m_bTypingSent) {
        SendTypingNotice();
        m_bTypingSent = true;
    }
}

void CVisitorCallLogic::SendTypingNotice() {
    if (!m_pSession) {
        return;
    }
    auto all = NewMessage("text/x-qmagenttyping", "ALL");
    all->SetHeader("UID", m_app.GetAgentId());
    QueueMessage(std::move(all));
    // The server's copy concerns the visitor, so a one-to-one chat and a supervisor leave it out.
    // Here the visitor key travels in the "SID" header, not in "VisitorKey" as in the other
    // messages.
    if (!m_bAgentChat && m_nCallType != kCallSupervisor) {
        auto server = NewMessage("text/x-qmagenttyping", "SVR");
        server->SetHeader("UID", m_app.GetAgentId());
        server->SetHeader("SID", m_strVisitorKey);
        server->SetHeader("ChatterID", m_strChatterId);
        QueueMessage(std::move(server));
    }
}

void CVisitorCallLogic::PushPage(const std::optional<std::string>& address) {
    if (!m_view.AskYesNo(kPushQuestion)) {
        return;
    }
    // The address box is read after the agent has agreed, and just when no address was passed; a
    // passed empty string is used as it is.
    const std::string url = address ? *address : m_view.GetAddressText();
    if (!url.empty()) {
        m_window.AddSystemMessage("Pushed " + url);
    }
    SendUrlPush(url);
}

void CVisitorCallLogic::SendUrlPush(const std::string& address) {
    if (!m_pSession) {
        return;
    }
    auto all = NewMessage("text/x-urlpush", "ALL");
    all->SetHeader("URL", address);
    QueueMessage(std::move(all));
    if (!m_bAgentChat) {
        auto server = NewMessage("text/x-urlpush", "SVR");
        server->SetHeader("URL", address);
        server->SetHeader("ChatterID", m_strChatterId);
        server->SetHeader("VisitorKey", m_strVisitorKey);
        QueueMessage(std::move(server));
    }
}

// --- Transfer.

void CVisitorCallLogic::OnTransfer() {
    // A one-to-one chat has no visitor to hand over, so here the command saves the notes.
    if (m_bAgentChat) {
        m_view.SaveNotes();
        return;
    }
    if (m_app.GetOnlineAgentCount() == 0) {
        m_view.ShowMessageBox("There are no other agents online", BoxIcon::kInformation);
        return;
    }
    const std::optional<std::string> agent = m_view.RunTransferDialog();
    if (!agent) {
        return;
    }
    m_window.SetStatusText("The call is being transferred...");
    // Restarted, not just started, so a second request gets its full 30 seconds even while an
    // earlier one is still waiting.
    RestartTimer(kTransferTimer, 30000, m_nTransferTimer);
    m_bTransferPending = true;
    // Each agent is kept once, whatever the case of the id. Earlier agents stay in the list, so
    // after asking two of them the page accepts the completion from either.
    const std::string asked = qm::ToUpper(*agent);
    if (std::find(m_listTransferAgents.begin(), m_listTransferAgents.end(), asked) ==
        m_listTransferAgents.end()) {
        m_listTransferAgents.push_back(asked);
    }
    // The request goes through the application, not through this chat's session, and uses the id
    // as the dialog gave it.
    m_app.SendTransferRequest(*agent, m_strChatterId, m_strVisitorKey);
}

void CVisitorCallLogic::SendTransferComplete(const std::optional<std::string>& fromAgent) {
    if (!m_bAgentChat) {
        auto server = NewMessage("application/x-transfercomplete", "SVR");
        server->SetHeader("UID", m_app.GetAgentId());
        server->SetHeader("ChatterID", m_strChatterId);
        server->SetHeader("VisitorKey", m_strVisitorKey);
        if (fromAgent) {
            server->SetHeader("From-Agent", *fromAgent);
        }
        QueueMessage(std::move(server));
    }
    // This copy is the one that OnSessionMessage of the asking page waits for; it ends the chat
    // there if the sender is among the agents asked.
    QueueMessage(NewMessage("application/x-transfercomplete", "ALL"));
}

// Gives up waiting but leaves the chat running and m_listTransferAgents untouched.
void CVisitorCallLogic::OnTransferFailed() {
    StopTimer(kTransferTimer, m_nTransferTimer);
    m_app.NotifyUser(NotifyKind::kTransfer, "Transfer Notification", "Error");
    m_window.AddSystemMessage("The call could not be transferred");
    m_window.SetStatusText("The call could not be transferred");
    m_bTransferPending = false;
}

}  // namespace chat
