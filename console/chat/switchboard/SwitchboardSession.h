#pragma once

// The chat page's session connection on the console core's server connection: a
// CSwitchboardSocket in session mode whose notices come through a message port of the page's
// user-interface thread. Kept apart from the page's logic, which knows only ISessionConnection.

#include <atomic>
#include <memory>

#include "console/chat/SessionConnection.h"
#include "console/chat/SessionFactory.h"
#include "console/core/MessagePort.h"
#include "console/core/SwitchboardSocket.h"

namespace chat {

class CSwitchboardSession : public ISessionConnection {
public:
    CSwitchboardSession(console::IUiThread& ui, ISessionEvents& events);
    // Closes a running connection without a notice.
    ~CSwitchboardSession() override;

    SessionId Id() const override { return m_socket->GetId(); }
    bool Connect(const std::string& host, int port) override;
    void SendCommand(const std::vector<std::string>& tokens) override;
    void SendLine(const std::string& text) override;
    bool SendMessage(const CProtocolMessage& message) override;
    bool IsRunning() override;
    // After it, only the close notice is still reported.
    void Close() override;
    void SetNotifyOnClose(bool notify) override;

private:
    int Dispatch(console::Event& event);

    ISessionEvents& m_events;
    CSwitchboardSocket::Ptr m_socket;
    std::shared_ptr<console::CMessagePort> m_port;
    bool m_bClosedByOwner = false;
};

// Makes the page's sessions on that user-interface thread.
class CSwitchboardSessionFactory : public ISessionFactory {
public:
    explicit CSwitchboardSessionFactory(console::IUiThread& ui) : m_ui(ui) {}
    std::unique_ptr<ISessionConnection> CreateSession(ISessionEvents& events) override;

private:
    console::IUiThread& m_ui;
};

}  // namespace chat
