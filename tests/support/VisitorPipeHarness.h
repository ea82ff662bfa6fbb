#pragma once

// The visitor pipe served by a real CVisitorClientPipesThread on a temporary socket path, and
// agent connections of a site that stand in for consoles: a CQMClientSocket on one end of a
// socket pair with its loop running, registered like a signed-in agent, whose messages the test
// reads from the other.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/ProtocolMessage.h"
#include "common/QMClientSocket.h"
#include "common/QMSocketConn.h"
#include "platform/pipe/PipeClient.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/process/Shutdown.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/registry/VisitorTimeouts.h"
#include "switchboard/visitors/VisitorChat.h"
#include "switchboard/visitors/VisitorClientPipesThread.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerDatabaseTest.h"

namespace qmtest {

// One server message as a console receives it.
struct ReceivedMessage {
    std::string Raw;  // the payload as sent
    CProtocolMessage Message;
    std::string Header(const std::string& name) { return Message.GetHeader(name); }
    std::string Type() { return Message.GetHeader("Content-Type"); }
};

class AgentPeer {
public:
    // Registers the connection under name with the site-map properties of an agent of this
    // server.
    AgentPeer(const std::string& site, const std::string& name, const std::string& status = "NLN")
        : m_site(site), m_name(name) {
        switchboard::RegisterConnection(name, m_peer.Shared());
        switchboard::SetSiteConnectionProperty(site, name, "Address",
                                               switchboard::Settings().Address);
        switchboard::SetSiteConnectionProperty(site, name, "Status", status);
    }
    ~AgentPeer() {
        switchboard::UnregisterConnection(m_name, m_peer.Shared().get());
        switchboard::RemoveSiteConnection(m_site, m_name);
    }
    AgentPeer(const AgentPeer&) = delete;
    AgentPeer& operator=(const AgentPeer&) = delete;

    CQMClientSocket& Connection() { return *m_peer; }
    const std::shared_ptr<CQMClientSocket>& Shared() const { return m_peer.Shared(); }
    int Fd() const { return m_peer.Fd(); }

    // Every whole server message sent to the connection so far, and any that arrive within waitMs
    // of silence after.
    std::vector<ReceivedMessage> Messages(int waitMs = 50) {
        Receive(waitMs);
        std::vector<ReceivedMessage> messages;
        for (;;) {
            size_t lineEnd = m_buffer.find("\r\n");
            if (lineEnd == std::string::npos)
                break;
            const std::string line = m_buffer.substr(0, lineEnd);
            EXPECT_EQ(line.rfind("MSG SERVER DN ", 0), 0u) << line;
            const size_t length = std::stoul(line.substr(14));
            if (m_buffer.size() < lineEnd + 2 + length)
                break;
            ReceivedMessage message;
            message.Raw = m_buffer.substr(lineEnd + 2, length);
            message.Message.Parse(message.Raw);
            messages.push_back(std::move(message));
            m_buffer.erase(0, lineEnd + 2 + length);
        }
        return messages;
    }

    // The content types of the messages that arrive, in order.
    std::vector<std::string> Types(int waitMs = 50) {
        std::vector<std::string> types;
        for (ReceivedMessage& message : Messages(waitMs)) types.push_back(message.Type());
        return types;
    }

    // Waits up to timeoutMs for a message of the type; the messages before it are dropped.
    bool WaitFor(const std::string& type, int timeoutMs, ReceivedMessage* found = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            for (ReceivedMessage& message : Messages(20)) {
                if (message.Type() == type) {
                    if (found != nullptr)
                        *found = message;
                    return true;
                }
            }
        }
        return false;
    }

    // Raw bytes sent to the connection so far, and any that arrive within waitMs of silence
    // after.
    std::string RawText(int waitMs = 50) {
        Receive(waitMs);
        std::string text;
        text.swap(m_buffer);
        return text;
    }

private:
    void Receive(int waitMs) {
        m_buffer += m_peer.Read();
        const int fd = m_peer.Fd();
        pollfd entry{fd, POLLIN, 0};
        while (fd >= 0 && poll(&entry, 1, waitMs) > 0) {
            char buffer[8192];
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            m_buffer.append(buffer, static_cast<size_t>(n));
        }
    }

    std::string m_site;
    std::string m_name;
    nettest::LoopPeer<> m_peer;
    std::string m_buffer;
};

// What the site's consoles were sent until now, as the peer receives it: a marker message goes to
// the site after it, so that "nothing else came" is judged by the marker's arrival, never by a
// silent wait.
inline std::vector<ReceivedMessage> MessagesBeforeMarker(AgentPeer& peer, const std::string& site) {
    const std::string marker = "application/x-test-marker";
    switchboard::SendSiteMessage(site, {{"Content-Type", marker}});
    std::vector<ReceivedMessage> before;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        for (ReceivedMessage& message : peer.Messages(20)) {
            if (message.Type() == marker)
                return before;
            before.push_back(std::move(message));
        }
    }
    ADD_FAILURE() << "the marker message never arrived";
    return before;
}

// A running pipe acceptor at a temporary path (Settings().PipePath points there meanwhile).
class VisitorPipe {
public:
    VisitorPipe() : m_savedPath(switchboard::Settings().PipePath) {
        switchboard::SetShuttingDown(false);
        switchboard::Settings().PipePath = m_folder.File("run/quillmerevcpipe");
        m_thread = std::make_unique<switchboard::CVisitorClientPipesThread>();
        EXPECT_TRUE(m_thread->Start());
        EXPECT_TRUE(m_thread->WaitUntilListening(5000));
    }
    ~VisitorPipe() {
        m_thread.reset();
        switchboard::SetShuttingDown(false);
        switchboard::Settings().PipePath = m_savedPath;
    }
    VisitorPipe(const VisitorPipe&) = delete;
    VisitorPipe& operator=(const VisitorPipe&) = delete;

    // One exchange as the gateway makes it: the request with its line end; the reply, empty
    // when none came.
    std::string Ask(const std::string& request) {
        std::string reply;
        platform::pipe::TransactOptions options;
        options.tries = 1;
        platform::pipe::Transact(Path(), request + "\r\n", reply, options);
        return reply;
    }

    std::string Path() const { return switchboard::Settings().PipePath; }
    switchboard::CVisitorClientPipesThread& Thread() { return *m_thread; }

private:
    nettest::TempDir m_folder;
    std::string m_savedPath;
    std::unique_ptr<switchboard::CVisitorClientPipesThread> m_thread;
};

// A fresh database per backend with Anna, a signed-in agent of DEMO on this server.
class SiteAgentTest : public ServerDatabaseTest {
protected:
    void SetUp() override {
        ServerDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        switchboard::ClearConnectionsForTesting();
        switchboard::SetShuttingDown(false);
        m_agent = std::make_unique<AgentPeer>("DEMO", "ANNA@DEMO");
    }
    void TearDown() override {
        m_agent.reset();
        switchboard::SetVisitorTimeoutsForTesting(switchboard::VisitorTimeouts{});
        switchboard::SetShuttingDown(false);
        switchboard::ClearConnectionsForTesting();
        ServerDatabaseTest::TearDown();
    }

    std::unique_ptr<AgentPeer> m_agent;
};

}  // namespace qmtest
