#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/QMSocketConn.h"
#include "common/Thread.h"

class CQMClientSocket;

namespace switchboard {

struct ServerSettings;

// The TCP acceptor: one CAgentClientThread per accepted connection, up to MaxConnections live
// ones. A connection beyond that is closed at once without a byte; the refusals are logged at
// WARNING, at most once per kRefusalReportSeconds.
class CListenForAgentsThread : public msdk::Thread {
public:
    static constexpr int kRefusalReportSeconds = 10;

    ~CListenForAgentsThread() override;
    // The port actually listened on, once listening (0 before); for port 0 in tests.
    int GetListeningPort() const { return m_port; }
    // Closes the published listening socket, which wakes a waiting accept.
    static void CloseListeningSocket();

protected:
    void Run() override;

private:
    std::atomic<int> m_port{0};
};

// What a first line asks for.
enum class ConnectionKind { Refused, Agent, VisitorRequests, Applet, Session };

// The kind of a first line's tokens, and the answer to write on the plain socket (empty: none).
ConnectionKind ClassifyFirstLine(const std::vector<std::string>& tokens, bool fromLoopback,
                                 std::string& answer);

// Reads the first line, up to and including its line feed, never reading a byte behind it. The
// first byte must come within firstByteMs and the whole line within lineMs. False on a time-out, a
// closed peer or a line longer than maxLength.
bool ReadFirstLine(CQMSocketConn& socket, std::string& line, int firstByteMs, int lineMs,
                   size_t maxLength);

// How long an accepted connection may stay silent before its first byte, and how long its whole
// first line may take.
inline constexpr int kFirstByteTimeoutMs = 5000;
inline constexpr int kFirstLineTimeoutMs = 30000;

// One accepted connection: reads its first line, runs the matching connection until it ends,
// then hands itself to the collector.
class CAgentClientThread : public msdk::Thread {
public:
    explicit CAgentClientThread(std::unique_ptr<CQMSocketConn> socket);
    ~CAgentClientThread() override;

    // Connections accepted and not yet ended, in this process.
    static size_t LiveConnections();

protected:
    void Run() override;

private:
    std::unique_ptr<CQMSocketConn> m_socket;
};

// Deletes finished connection threads as soon as they are handed over: each enqueue wakes the
// collector, which waits for the thread's end, joins it and deletes it, however many more
// arrive meanwhile.
class CGarbageCollectorThread : public msdk::Thread {
public:
    ~CGarbageCollectorThread() override;
    void Enqueue(msdk::Thread* thread);
    // Wakes the collector, so that it sees the shut-down flag.
    void Wake();
    size_t QueuedForTesting();

protected:
    void Run() override;

private:
    msdk::Mutex m_mutex;
    std::condition_variable_any m_changed;
    std::list<std::unique_ptr<msdk::Thread>> m_queue;  // guarded by m_mutex
    bool m_woken = false;                              // guarded by m_mutex
    bool m_stop = false;                               // guarded by m_mutex
};

CGarbageCollectorThread& GarbageCollector();

// Applies the settings that bound connections: line and payload caps, output queue bound and
// send time-out, the process-wide buffer bound; and makes room for MaxConnections descriptors.
void ApplyConnectionLimits(const ServerSettings& settings);

// Makes the connection object of a recognised kind; null for a kind this server cannot serve.
// Settable so that each connection kind registers its own maker.
using ConnectionMaker = std::unique_ptr<CQMClientSocket> (*)(const std::vector<std::string>&);
void SetConnectionMaker(ConnectionKind kind, ConnectionMaker maker);

}  // namespace switchboard
