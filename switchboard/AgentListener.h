#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/QMSocketConn.h"
#include "common/Thread.h"

class CQMClientSocket;

namespace switchboard {

// The TCP acceptor: one CAgentClientThread per accepted connection.
class CListenForAgentsThread : public msdk::Thread {
public:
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

// Reads the first line, up to and including its line feed, within the time limit, never reading
// a byte behind it. False on a time-out, a closed peer or a line longer than maxLength.
bool ReadFirstLine(CQMSocketConn& socket, std::string& line, int timeoutMs, size_t maxLength);

// One accepted connection: reads its first line, runs the matching connection until it ends,
// then hands itself to the collector.
class CAgentClientThread : public msdk::Thread {
public:
    explicit CAgentClientThread(std::unique_ptr<CQMSocketConn> socket);

protected:
    void Run() override;

private:
    std::unique_ptr<CQMSocketConn> m_socket;
};

// Deletes finished connection threads, each between one and two rounds after it was queued.
class CGarbageCollectorThread : public msdk::Thread {
public:
    ~CGarbageCollectorThread() override;
    void Enqueue(msdk::Thread* thread);
    void SetInterval(int milliseconds) { m_intervalMs = milliseconds; }
    // Wakes the sleeping round (shut-down).
    void Wake();
    size_t QueuedForTesting();

protected:
    void Run() override;

private:
    msdk::Mutex m_mutex;
    std::list<std::unique_ptr<msdk::Thread>> m_queue;
    int32_t m_added = 0;
    int m_intervalMs = 180000;
    std::mutex m_sleepMutex;
    std::condition_variable m_sleep;
    bool m_woken = false;
};

CGarbageCollectorThread& GarbageCollector();

// How long a connection object waits for other threads to release it before it is deleted; a
// connection still held after that is left alive.
inline constexpr int kUseCountWaitRounds = 20;
void WaitForUseCountAndDelete(std::unique_ptr<CQMClientSocket> connection);

// Makes the connection object of a recognised kind; null for a kind this server cannot serve.
// Settable so that each connection kind registers its own maker.
using ConnectionMaker = std::unique_ptr<CQMClientSocket> (*)(const std::vector<std::string>&);
void SetConnectionMaker(ConnectionKind kind, ConnectionMaker maker);

}  // namespace switchboard
