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
    // For the server's stop, once no connection is accepted any more: closes every connection
    // (each one's end-of-connection steps run, so the others hear of it), then waits, without
    // limit, until every connection thread has ended and has been joined. A connection that
    // gets past its first line afterwards is closed at once.
    static void EndAll();

    // The connection object that serves a kind of first line; null for a refusal.
    static std::shared_ptr<CQMClientSocket> MakeConnection(ConnectionKind kind,
                                                           const std::vector<std::string>& tokens);

protected:
    void Run() override;

private:
    // Takes this connection out of the live count, once.
    void Uncount();
    // Whether the connection may run: false (with nothing handed over) once EndAll has begun.
    bool HandOver(const std::shared_ptr<CQMClientSocket>& connection);

    std::unique_ptr<CQMSocketConn> m_socket;
    std::atomic<bool> m_counted{true};
};

}  // namespace switchboard
