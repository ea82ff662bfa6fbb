#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/QMClientSocket.h"
#include "common/QMSocketConn.h"
#include "common/Thread.h"
#include "switchboard/connections/FirstLine.h"

namespace switchboard {

// One accepted connection: reads its first line, makes the connection object of its kind, runs
// it until it ends, then hands itself to the collector. It counts as live from its construction
// until its connection has ended (or, never started, until it goes).
class CAgentClientThread : public msdk::Thread {
public:
    explicit CAgentClientThread(std::unique_ptr<CQMSocketConn> socket);
    ~CAgentClientThread() override;

    // Connections accepted and not yet ended, in this process.
    static size_t LiveConnections();

    // The connection object that serves a kind of first line; null for a refusal.
    static std::shared_ptr<CQMClientSocket> MakeConnection(ConnectionKind kind,
                                                           const std::vector<std::string>& tokens);

protected:
    void Run() override;

private:
    // Takes this connection out of the live count, once.
    void Uncount();

    std::unique_ptr<CQMSocketConn> m_socket;
    std::atomic<bool> m_counted{true};
};

}  // namespace switchboard
