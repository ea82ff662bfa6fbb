/*
 * Joins a chat page to a switchboard socket in both directions. What the page sends goes straight
 * to the socket, while the socket's notices arrive at a message port whose handler, Dispatch,
 * turns each known kind into one call on ISessionEvents. The session keeps one piece of state of
 * its own, the flag that its owner has closed it, and Dispatch reads it to decide what may still
 * reach the page. The events object is held by reference, so it must outlive the session.
 */
#include "console/chat/switchboard/SwitchboardSession.h"

namespace chat {

namespace msg = console::msg;

CSwitchboardSession::CSwitchboardSession(console::IUiThread& ui, ISessionEvents& events)
    : m_events(events), m_socket(CSwitchboardSocket::Create()) {
    // The handler captures a bare this, which is why the destructor closes the port whether or not
    // the socket is running. The port has to exist before the socket can be given it as owner and
    // message window.
    m_port = console::CMessagePort::Create(
        ui, [this](console::Event& event) { return Dispatch(event); });
    m_socket->SetSessionMode(true);
    m_socket->SetOwnerWindow(m_port);
    m_socket->SetMessageWindow(m_port);
}

CSwitchboardSession::~CSwitchboardSession() {
    if (m_socket->IsRunning()) {
        // Notices are turned off before the close, because a page that is destroying its session
        // should not be told of that close.
        m_socket->SetNotifyOnClose(false);
        m_socket->Close();
    }
    m_port->Close();
}

bool CSwitchboardSession::Connect(const std::string& host, int port) {
    return m_socket->Connect(host, port, false);
}

void CSwitchboardSession::SendCommand(const std::vector<std::string>& tokens) {
    m_socket->SendCommand(tokens);
}

void CSwitchboardSession::SendLine(const std::string& text) {
    m_socket->SendLine(text);
}

bool CSwitchboardSession::SendMessage(const CProtocolMessage& message) {
    return m_socket->SendMessage(message);
}

bool CSwitchboardSession::IsRunning() {
    return m_socket->IsRunning();
}

void CSwitchboardSession::Close() {
    // The flag is set before the socket closes, so that a notice dispatched while the close is
    // going on is already dropped.
    m_bClosedByOwner = true;
    m_socket->Close();
}

void CSwitchboardSession::SetNotifyOnClose(bool notify) {
    m_socket->SetNotifyOnClose(notify);
}

// Tests for SocketClosed ahead of the owner's flag, so the page still learns of the close after
// calling Close itself. An event of a kind not listed is ignored, and the result is 0 on every
// path.
int CSwitchboardSession::Dispatch(console::Event& event) {
    if (auto* closed = std::get_if<msg::SocketClosed>(&event)) {
        // The page may delete this connection here: nothing of it is used after the call.
        ISessionEvents& events = m_events;
        const SessionId id = closed->socket;
        events.OnSessionClosed(id);
        return 0;
    }
    if (m_bClosedByOwner) {
        return 0;  // what a closed session still had under way is dropped
    }
    if (std::holds_alternative<msg::Ready>(event)) {
        m_events.OnSessionSignedIn();
    } else if (std::holds_alternative<msg::Answered>(event)) {
        m_events.OnJoinAnswered();
    } else if (auto* join = std::get_if<msg::Join>(&event)) {
        m_events.OnJoin(join->user, join->displayName);
    } else if (std::holds_alternative<msg::Iro>(event)) {
        m_events.OnIro();
    } else if (auto* bye = std::get_if<msg::Bye>(&event)) {
        m_events.OnBye(bye->uid);
    } else if (auto* typing = std::get_if<msg::Typing>(&event)) {
        m_events.OnTyping(typing->uid);
    } else if (auto* rtf = std::get_if<msg::RtfMessage>(&event)) {
        m_events.OnRtfMessage(rtf->sender, rtf->body);
    } else if (auto* text = std::get_if<msg::ChatText>(&event)) {
        m_events.OnChatText(text->uid, text->body);
    } else if (auto* push = std::get_if<msg::UrlPush>(&event)) {
        m_events.OnUrlPush(push->url);
    } else if (auto* message = std::get_if<msg::ServerMessage>(&event)) {
        // The message is moved from the event, which is why Dispatch takes a non-const reference;
        // nothing may read it from the event afterwards.
        m_events.OnSessionMessage(std::move(message->message), message->relayedFromAgent);
    } else if (auto* box = std::get_if<msg::ShowMessageBox>(&event)) {
        m_events.OnConnectionMessageBox(box->text);
    } else if (auto* refused = std::get_if<msg::Refused>(&event)) {
        m_events.OnSessionRefused(refused->text);
    }
    return 0;
}

std::unique_ptr<ISessionConnection> CSwitchboardSessionFactory::CreateSession(
    ISessionEvents& events) {
    return std::make_unique<CSwitchboardSession>(m_ui, events);
}

}  // namespace chat
