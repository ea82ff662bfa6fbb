#pragma once
// A window for the core's tests: its message port writes down every message it handles (as a
// short text) on the headless user-interface thread, keeps the posted server messages, and can
// react to a kind of message as the real window would.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/core/HeadlessUiThread.h"
#include "console/core/MessagePort.h"

namespace consoletest {

namespace msg = console::msg;

// Names a message and its texts, for Describe.
struct DescribeVisitor {
    static std::string Texts(const std::string& name, const std::vector<std::string>& texts) {
        std::string out = name + "(";
        for (size_t i = 0; i < texts.size(); ++i) {
            out += (i > 0 ? "," : "") + texts[i];
        }
        return out + ")";
    }
    std::string operator()(const msg::NewerVersion&) { return "NewerVersion"; }
    std::string operator()(const msg::SignInAgain&) { return "SignInAgain"; }
    std::string operator()(const msg::Ready&) { return "Ready"; }
    std::string operator()(const msg::Connect&) { return "Connect"; }
    std::string operator()(const msg::Answered&) { return "Answered"; }
    std::string operator()(const msg::Iro&) { return "Iro"; }
    std::string operator()(const msg::SocketClosed&) { return "SocketClosed"; }
    std::string operator()(const msg::LoggedInElsewhere&) { return "LoggedInElsewhere"; }
    std::string operator()(const msg::ServerText& m) { return Texts("ServerText", {m.text}); }
    std::string operator()(const msg::ServerFatalText& m) {
        return Texts("ServerFatalText", {m.text});
    }
    std::string operator()(const msg::AgentInitial& m) {
        return Texts("AgentInitial", {m.user, m.status, m.displayName});
    }
    std::string operator()(const msg::RtfMessage& m) {
        return Texts("RtfMessage", {m.sender, m.body});
    }
    std::string operator()(const msg::AgentList& m) { return Texts("AgentList", {m.name, m.text}); }
    std::string operator()(const msg::AgentStatus& m) {
        return Texts("AgentStatus", {m.status, m.user});
    }
    std::string operator()(const msg::AgentOffline& m) { return Texts("AgentOffline", {m.user}); }
    std::string operator()(const msg::SetServer& m) { return Texts("SetServer", {m.address}); }
    std::string operator()(const msg::SessionAddress& m) {
        return Texts("SessionAddress", {m.address, m.key});
    }
    std::string operator()(const msg::Join& m) { return Texts("Join", {m.user, m.displayName}); }
    std::string operator()(const msg::Bye& m) { return Texts("Bye", {m.uid}); }
    std::string operator()(const msg::Ring& m) {
        return Texts("Ring", {m.sessionKey, m.address, m.version, m.digest, m.caller});
    }
    std::string operator()(const msg::Typing& m) { return Texts("Typing", {m.uid}); }
    std::string operator()(const msg::UrlPush& m) { return Texts("UrlPush", {m.url}); }
    std::string operator()(const msg::ChatText& m) { return Texts("ChatText", {m.uid, m.body}); }
    std::string operator()(const msg::DataChanged& m) {
        return Texts("DataChanged", {m.dataType, m.digest});
    }
    std::string operator()(const msg::ServerMessage& m) {
        CProtocolMessage copy = *m.message;
        return Texts("ServerMessage", {copy.GetHeader("Content-Type"), copy.GetHeader("From-UID"),
                                       m.relayedFromAgent ? "relayed" : "server"});
    }
    std::string operator()(const msg::ShowMessageBox& m) {
        return Texts("MessageBox", {std::to_string(static_cast<int>(m.icon)), m.text});
    }
    std::string operator()(const msg::Connected& m) { return m.ok ? "Connected" : "NotConnected"; }
    std::string operator()(const msg::Authenticated&) { return "Authenticated"; }
    std::string operator()(const msg::Redirected& m) { return Texts("Redirected", {m.address}); }
    std::string operator()(const msg::Refused& m) { return Texts("Refused", {m.text}); }
    std::string operator()(const msg::RetryDue&) { return "RetryDue"; }
    std::string operator()(const msg::DeadlinePassed&) { return "DeadlinePassed"; }
    template <typename Other>
    std::string operator()(const Other&) {
        return "Message" + std::to_string(Other::kNumber);
    }
};

// The message as a short text: its name and its texts, "Join(BOB@DEMO,Qm9i)".
inline std::string Describe(const console::Event& event) {
    return std::visit(DescribeVisitor{}, event);
}

class RecordingWindow {
public:
    using Reaction = std::function<void(console::Event&)>;

    explicit RecordingWindow(console::CHeadlessUiThread& ui) : m_ui(ui) {
        m_port = console::CMessagePort::Create(ui, [this](console::Event& event) {
            const std::string text = Describe(event);
            Reaction reaction;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_log.push_back(text);
                if (auto* message = std::get_if<console::msg::ServerMessage>(&event)) {
                    // A copy: the window's reaction below still reads the message.
                    m_messages.push_back(std::make_unique<CProtocolMessage>(*message->message));
                }
                auto typed = m_typedReactions.find(event.index());
                auto it = m_reactions.find(console::MessageNumber(event));
                if (typed != m_typedReactions.end()) {
                    reaction = typed->second;
                } else if (it != m_reactions.end()) {
                    reaction = it->second;
                }
            }
            if (reaction) {
                reaction(event);
            }
            m_changed.notify_all();
            return 0;
        });
    }
    // Closed on the user-interface thread, as a window closes, so that no handler is still
    // writing to the log as it goes; directly when that thread has already stopped.
    ~RecordingWindow() {
        m_ui.Invoke([this] { m_port->Close(); });
        if (m_ui.IsUiThread()) {
            m_port->Close();
        }
    }

    const std::shared_ptr<console::CMessagePort>& Port() const { return m_port; }
    // Runs on the user-interface thread whenever a message of that number arrives.
    void OnMessage(unsigned number, Reaction reaction) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reactions[number] = std::move(reaction);
    }
    // The same for a message of that type (also the console's own, which have no number).
    template <typename Message>
    void On(Reaction reaction) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_typedReactions[console::Event(Message{}).index()] = std::move(reaction);
    }

    // Forgets what was handled so far.
    void ClearLog() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.clear();
    }
    std::vector<std::string> Log() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_log;
    }
    size_t Count(const std::string& text) const {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t n = 0;
        for (const std::string& entry : m_log) {
            n += entry == text ? 1 : 0;
        }
        return n;
    }
    // Waits until the log holds the entry (exact text, or its beginning when prefix is set).
    bool WaitFor(const std::string& text, bool prefix = false, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& entry : m_log) {
                if (prefix ? entry.rfind(text, 0) == 0 : entry == text) {
                    return true;
                }
            }
            return false;
        });
    }
    // The posted server messages of that type, in order of arrival.
    std::vector<CProtocolMessage> Messages(const std::string& type) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<CProtocolMessage> found;
        for (auto& message : m_messages) {
            if (message->GetHeader("Content-Type") == type) {
                found.push_back(*message);
            }
        }
        return found;
    }

private:
    console::CHeadlessUiThread& m_ui;
    std::shared_ptr<console::CMessagePort> m_port;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_log;
    std::vector<std::unique_ptr<CProtocolMessage>> m_messages;
    std::map<unsigned, Reaction> m_reactions;
    std::map<size_t, Reaction> m_typedReactions;
};

}  // namespace consoletest
