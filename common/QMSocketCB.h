#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/QMSecureConn.h"

// A connection with a loop on its own thread: the loop waits for the socket and calls OnReadable
// when data arrives, OnIdle when no data arrived for the select time-out and OnClose when the
// connection ends. OnClose is called at most once per connection.
//
// The loop is also the connection's only writer. Output that any thread queues (QueueOutput) is
// written by the loop as far as the socket takes it, in the order it was queued, so that no
// thread ever waits on another connection's peer. Bounds, each of which closes the connection
// with a WARNING naming it: queued bytes beyond the connection's bound (one message larger than
// the bound is still taken into an empty queue); queued bytes that would pass the process-wide
// buffer bound (qm::BufferBudget); queued output of which the socket takes nothing for the send
// time-out. A failed write closes the connection too, so a partly written message never stays on
// an open connection.
//
// Output that only tells the latest state of something (QueueLatest: a visitor's update to the
// consoles) is held for a moment instead: a newer one of the same key replaces it, and the loop
// releases what is held at most once per kLatestEveryMs, so that a burst of updates costs one
// wake and one write instead of one each. Held output goes out before anything queued after it.
class CQMSocketCB : public CQMSecureConn {
public:
    // How long queued output may take to go out when the connection closes, or before a switch
    // to TLS.
    static constexpr int kFlushTimeoutMs = 2000;
    // How often held latest-state output is released.
    static constexpr int kLatestEveryMs = 25;

    CQMSocketCB();
    ~CQMSocketCB() override;

    // From any thread. While the loop runs, it writes what was queued before (within
    // kFlushTimeoutMs) and then closes the socket; without a loop the socket is closed at once.
    // Then OnClose(0) (once).
    void Close() override;

    // With attach: a given socket replaces the owned one and closed is cleared, then
    // OnConnected(true). With run: runs the loop and returns when it ends.
    virtual void AttachAndRun(std::unique_ptr<CQMSocketConn> socket, bool attach, bool run);
    virtual void OnReadable(int flag);
    // Clears running.
    virtual void OnClose(int code);
    virtual void OnIdle();
    virtual void OnUnused();
    // The loop: while running, waits for the socket (and for queued output to be writable);
    // no socket or a failed wait ends it with OnClose(-1). The socket is closed when it ends.
    virtual void Run();
    virtual bool IsRunning();

    // Appends to the output queue (from any thread) and wakes the loop. False when the connection
    // is closed or closing, or when a bound is passed (the loop then closes the connection).
    bool QueueOutput(const char* bytes, size_t length);
    // Holds the bytes as the latest of the key, replacing what an earlier call of the key left
    // held; the same bounds and answer as QueueOutput.
    bool QueueLatest(const std::string& key, const char* bytes, size_t length);
    // Bytes queued and not yet taken by the socket.
    size_t GetQueuedBytes() const;
    // Waits until the queue is empty or the connection closed; false when it did not within the
    // time.
    bool WaitUntilFlushed(int timeoutMs);

    // Output bounds for connections created afterwards (settings of the programs).
    static void SetDefaultOutputLimits(size_t maxQueuedBytes, int sendTimeoutMs);
    void SetOutputLimits(size_t maxQueuedBytes, int sendTimeoutMs);

    int32_t GetSelectTimeout() const { return m_nSelectTimeoutMs / 1000; }
    void SetSelectTimeout(int32_t seconds) { m_nSelectTimeoutMs = seconds * 1000; }
    // Finer grain, for tests.
    void SetSelectTimeoutMs(int32_t milliseconds) { m_nSelectTimeoutMs = milliseconds; }

protected:
    // Calls OnClose the first time only.
    void NotifyClose(int code);
    // The keep-alive rule of the server's connections, for OnIdle: while at most two pings are
    // unanswered, send "PNG" and count it; at the next idle period close. False when it closed.
    bool PingOrClose(int32_t& nMissedPings);
    // Writes the queue on the calling thread (the loop's own, or before the loop runs) within the
    // time; false when not all of it went out.
    bool FlushOutput(int timeoutMs);
    // How log lines name the connection.
    virtual std::string DescribePeer();

    std::atomic<int32_t> m_nSelectTimeoutMs{90000};
    std::atomic<bool> m_bRunning{true};

private:
    using Clock = std::chrono::steady_clock;
    enum class WriteResult { kDone, kBlocked, kFailed };
    enum class OutputFailure { kNone, kOverflow, kBudget };

    WriteResult WriteQueued();
    // QueueOutput, or QueueLatest with the key when one is given.
    bool Queue(const std::string* latestKey, const char* bytes, size_t length);
    // Under m_outLock: counts more bytes against the bounds; false (with the failure noted) when
    // that would pass one.
    bool TakeQueuedLocked(size_t length);
    // Under m_outLock: appends behind the queue.
    void AppendLocked(const char* bytes, size_t length);
    // Under m_outLock: moves the held latest-state output behind the queue.
    void ReleaseLatestLocked();
    // Releases the held output when it is due; when some is held still, when it will be.
    Clock::time_point ReleaseDueLatest();
    void Wake();
    void DrainWake();
    // The loop's wake descriptor, made at its first run; -1 when none could be made.
    int WakeFdForLoop();
    // Drops what is queued; its bytes go back to the process-wide budget.
    void DiscardOutput();
    // On the loop's thread: logs and closes for a queue bound passed meanwhile; true when it did.
    bool CloseOnOutputFailure();
    // On the loop's thread: logs and closes when queued output made no progress for the send
    // time-out; true when it did. Sets deadline to when that would happen.
    bool CloseOnStall(Clock::time_point& deadline);

    std::atomic<bool> m_bCloseNotified{false};
    std::atomic<bool> m_bCloseRequested{false};
    std::atomic<bool> m_bLoopActive{false};
    // Written once by the loop; other threads only read it to wake the loop.
    std::atomic<int> m_nWakeFd{-1};

    mutable std::mutex m_outLock;
    std::condition_variable m_flushed;
    // Guarded by m_outLock. Other threads only add at the back, and never to the front chunk,
    // which the loop may be writing without the lock.
    std::deque<std::string> m_out;
    size_t m_nOutOffset = 0;
    // Bytes in the queue and held.
    size_t m_nQueued = 0;
    // Held latest-state output in the order of each key's first arrival, and where each key is.
    std::vector<std::pair<std::string, std::string>> m_latest;
    std::unordered_map<std::string, size_t> m_latestAt;
    Clock::time_point m_latestDue;
    Clock::time_point m_latestReleased;
    OutputFailure m_failure = OutputFailure::kNone;
    Clock::time_point m_lastProgress;
    size_t m_nMaxQueued;
    int m_nSendTimeoutMs;
    // The loop's own: what the last blocked write waits for.
    short m_nWriteWait = 0;
};
