/*
 * Runs a connection's event loop and queues the output that other threads hand in. Queue stores
 * bytes under the output lock and wakes the loop through an eventfd; Run releases held "latest"
 * messages when due, writes what the socket takes, then polls for input, a wake or the next
 * deadline. Queued bytes are also charged to the shared BufferBudget and given back when written,
 * replaced or discarded, so m_nQueued must match what this connection still owes. Queue only
 * records a failure, and while a loop runs, Close only requests the end: the loop closes the
 * socket.
 */
#include "common/QMSocketCB.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/BufferBudget.h"
#include "common/Log.h"

namespace {

// Copied by each connection at construction, so a change of the defaults does not reach existing
// ones.
std::atomic<size_t> g_defaultMaxQueued{4 * 1024 * 1024};
std::atomic<int> g_defaultSendTimeoutMs{120000};

// Small messages behind the one being written are joined, so that a burst of them costs few
// writes (and few TLS records).
constexpr size_t kJoinBelow = 64 * 1024;
// The most one write offers, so that a large message is written in steps.
constexpr size_t kWriteStep = 1024 * 1024;
// Without a wake descriptor the loop looks at its queue this often.
constexpr int kNoWakePollMs = 50;

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Capped because poll takes an int. Fractions are dropped, so just before a deadline the loop
    // may turn with a timeout of 0 until it has passed.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
}

}  // namespace

CQMSocketCB::CQMSocketCB()
    : m_nMaxQueued(g_defaultMaxQueued.load()), m_nSendTimeoutMs(g_defaultSendTimeoutMs.load()) {}

CQMSocketCB::~CQMSocketCB() {
    // Returns the queued bytes to the shared budget; otherwise they would stay charged to a
    // connection that is gone.
    DiscardOutput();
    if (m_nWakeFd >= 0) {
        ::close(m_nWakeFd);
    }
}

int CQMSocketCB::WakeFdForLoop() {
    // Made by the loop alone: a connection that never runs one (a pipe request's) needs none.
    // What was queued before it exists is seen by the loop's first turn.
    int fd = m_nWakeFd.load();
    if (fd < 0) {
        fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) {
            FILE_LOG(logWARNING) << "No wake descriptor for a connection; its loop polls instead";
        } else {
            m_nWakeFd.store(fd);
        }
    }
    return fd;
}

void CQMSocketCB::SetDefaultOutputLimits(size_t maxQueuedBytes, int sendTimeoutMs) {
    g_defaultMaxQueued = maxQueuedBytes;
    g_defaultSendTimeoutMs = sendTimeoutMs;
}

void CQMSocketCB::SetOutputLimits(size_t maxQueuedBytes, int sendTimeoutMs) {
    std::lock_guard<std::mutex> lock(m_outLock);
    // A lower bound drops nothing already queued; it applies from the next message on.
    m_nMaxQueued = maxQueuedBytes;
    m_nSendTimeoutMs = sendTimeoutMs;
}

void CQMSocketCB::Close() {
    // Set before the wake, so that the woken loop finds the request.
    m_bCloseRequested = true;
    Wake();
    // A running loop closes the socket itself once the queue is out.
    if (!m_bLoopActive) {
        CloseConnection();
    }
    {
        std::lock_guard<std::mutex> lock(m_outLock);
        // A waiter in WaitUntilFlushed may also end because of the close, so it has to test its
        // condition again.
        m_flushed.notify_all();
    }
    NotifyClose(0);
}

void CQMSocketCB::AttachAndRun(std::unique_ptr<CQMSocketConn> socket, bool attach, bool run) {
    // With attach false the loop runs on the socket already owned. The answer of OnConnected is
    // not used here.
    if (attach) {
        if (socket) {
            TakeSocket(std::move(socket));
        }
        OnConnected(true);
    }
    if (run) {
        Run();
    }
}

void CQMSocketCB::OnReadable(int) {}

void CQMSocketCB::OnClose(int) {
    // Makes IsRunning false, which ends Run at its next test.
    m_bRunning = false;
}

void CQMSocketCB::OnIdle() {}

void CQMSocketCB::OnUnused() {}

void CQMSocketCB::Run() {
    // From here on Close leaves the socket to this loop.
    m_bLoopActive = true;
    const int wakeFd = WakeFdForLoop();
    Clock::time_point idleDeadline =
        Clock::now() + std::chrono::milliseconds(m_nSelectTimeoutMs.load());
    // Stays true for an end where queued output should still go out; the branches that have
    // already discarded it set it to false.
    bool flush = true;
    while (IsRunning() && !m_bCloseRequested) {
        CQMSocketConn* conn = GetConn();
        int fd = conn != nullptr ? conn->GetHandle() : -1;
        if (fd < 0) {
            NotifyClose(-1);
            break;
        }
        // Tested before writing, so that nothing more is sent once a message had to be refused.
        if (CloseOnOutputFailure()) {
            flush = false;
            break;
        }
        const Clock::time_point latestDue = ReleaseDueLatest();
        bool blocked = false;
        // The count includes held messages that are not due yet; with only those, WriteQueued
        // finds m_out empty and returns at once.
        if (GetQueuedBytes() > 0) {
            WriteResult written = WriteQueued();
            if (written == WriteResult::kFailed) {
                FILE_LOG(logDEBUG) << "Writing to " << DescribePeer() << " failed; closing";
                DiscardOutput();
                Close();
                flush = false;
                break;
            }
            blocked = written == WriteResult::kBlocked;
        }
        Clock::time_point deadline = std::min(idleDeadline, latestDue);
        if (blocked && CloseOnStall(deadline)) {
            flush = false;
            break;
        }
        // The wait ends at the nearest deadline: with 5000 ms until idle, 200 until held output is
        // due and no blocked write, poll gets about 200.
        int timeoutMs = MillisecondsUntil(deadline);
        if (wakeFd < 0) {
            timeoutMs = std::min(timeoutMs, kNoWakePollMs);
        }
        // poll, not select: descriptors above 1023 are common with one thread per connection.
        struct pollfd fds[2] = {
            {fd, static_cast<short>(POLLIN | (blocked ? m_nWriteWait : 0)), 0},
            {wakeFd, POLLIN, 0},
        };
        // Write readiness is asked for only after a blocked write; an idle socket is nearly always
        // writable and would end every poll at once.
        int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                // The deadlines are points in time, so starting over does not lengthen the wait.
                continue;
            }
            NotifyClose(-1);
            break;
        }
        if (fds[0].revents & POLLNVAL) {
            NotifyClose(-1);
            break;
        }
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
            // Emptied before the next turn looks at the queue: a wake that comes later makes the
            // next poll return, so none is lost.
            DrainWake();
        }
        // A hang-up or error goes to OnReadable too, whose read can then find out about it.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            OnReadable(0);
            // Input restarts the idle time but output does not, so OnIdle also comes on a
            // connection that only sends.
            idleDeadline = Clock::now() + std::chrono::milliseconds(m_nSelectTimeoutMs.load());
        } else if (Clock::now() >= idleDeadline) {
            OnIdle();
            idleDeadline = Clock::now() + std::chrono::milliseconds(m_nSelectTimeoutMs.load());
        }
    }
    // Output queued before an orderly close gets this long to leave; the rest is discarded so that
    // the budget has it back.
    if (flush && !FlushOutput(kFlushTimeoutMs)) {
        DiscardOutput();
    }
    CloseConnection();
    // Waiters test this flag, so it is cleared before they are notified.
    m_bLoopActive = false;
    std::lock_guard<std::mutex> lock(m_outLock);
    m_flushed.notify_all();
}

bool CQMSocketCB::IsRunning() {
    return m_bRunning;
}

bool CQMSocketCB::QueueOutput(const char* bytes, size_t length) {
    return Queue(nullptr, bytes, length);
}

bool CQMSocketCB::QueueLatest(const std::string& key, const char* bytes, size_t length) {
    return Queue(&key, bytes, length);
}

bool CQMSocketCB::Queue(const std::string* latestKey, const char* bytes, size_t length) {
    if (bytes == nullptr) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    bool queued = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_outLock);
        // After one refused message no other is accepted, so the peer never gets a stream with a
        // gap in it.
        if (m_bCloseRequested || IsClosed() || m_failure != OutputFailure::kNone) {
            return false;
        }
        if (latestKey == nullptr) {
            // A queue that was empty needs the loop's attention; otherwise the loop is writing
            // or waiting for the socket anyway.
            wake = m_out.empty();
            queued = TakeQueuedLocked(length);
            if (queued) {
                // Held messages go first, so an ordinary message cannot overtake one handed in
                // before it.
                ReleaseLatestLocked();
                AppendLocked(bytes, length);
            }
        } else if (auto at = m_latestAt.find(*latestKey); at != m_latestAt.end()) {
            std::string& held = m_latest[at->second].second;
            // Only the difference in size is charged: 130 bytes replacing 100 take 30 more, 60
            // replacing 100 give 40 back. The new text keeps the old one's place.
            if (length <= held.size()) {
                qm::BufferBudget::Give(held.size() - length);
                m_nQueued -= held.size() - length;
                queued = true;
            } else {
                queued = TakeQueuedLocked(length - held.size());
            }
            if (queued) {
                held.assign(bytes, length);
            }
        } else if (TakeQueuedLocked(length)) {
            // The index stays valid because m_latest only grows until both containers are cleared
            // together.
            m_latestAt.emplace(*latestKey, m_latest.size());
            m_latest.emplace_back(*latestKey, std::string(bytes, length));
            queued = true;
            if (m_latest.size() == 1) {
                const Clock::time_point now = Clock::now();
                // The first held message sets the release time for all that join it:
                // kLatestEveryMs after the last release, or at once if that has passed.
                const Clock::time_point next =
                    m_latestReleased + std::chrono::milliseconds(kLatestEveryMs);
                m_latestDue = next > now ? next : now;
                // The loop learns when to release it (also a loop that is writing: it may have
                // looked for held output before this came).
                wake = true;
            }
        }
        // A failure needs the loop's attention too: it closes the connection.
        wake = wake || !queued;
    }
    // Done after the lock is released, so the woken loop does not run straight into it.
    if (wake) {
        Wake();
    }
    return queued;
}

bool CQMSocketCB::TakeQueuedLocked(size_t length) {
    // An empty queue accepts a message of any size, so one above the bound can still be sent. The
    // subtraction avoids a sum that could wrap around. With a bound of 1000 and 600 queued, 400
    // more fit and 401 overflow.
    if (m_nQueued > 0 && (length > m_nMaxQueued || m_nQueued > m_nMaxQueued - length)) {
        m_failure = OutputFailure::kOverflow;
        return false;
    }
    if (!qm::BufferBudget::Take(length)) {
        m_failure = OutputFailure::kBudget;
        return false;
    }
    m_nQueued += length;
    return true;
}

void CQMSocketCB::AppendLocked(const char* bytes, size_t length) {
    if (m_out.empty()) {
        // Without this the quiet time before the message would count as a stall of the peer.
        m_lastProgress = Clock::now();
    }
    // The front entry is never extended, because WriteQueued reads it without the lock and an
    // append could move its bytes; hence at least two entries. A last entry of 60000 bytes takes
    // 5000 more (65000 of 65536) but not 6000.
    if (m_out.size() >= 2 && m_out.back().size() + length <= kJoinBelow) {
        m_out.back().append(bytes, length);
    } else {
        m_out.emplace_back(bytes, length);
    }
}

void CQMSocketCB::ReleaseLatestLocked() {
    if (m_latest.empty()) {
        return;
    }
    // These bytes were charged when they were held, so neither m_nQueued nor the budget changes
    // here.
    for (const auto& [key, bytes] : m_latest) {
        AppendLocked(bytes.data(), bytes.size());
    }
    m_latest.clear();
    m_latestAt.clear();
    m_latestReleased = Clock::now();
}

CQMSocketCB::Clock::time_point CQMSocketCB::ReleaseDueLatest() {
    std::lock_guard<std::mutex> lock(m_outLock);
    if (m_latest.empty()) {
        // The maximum stands for no held output and drops out of the caller's std::min.
        return Clock::time_point::max();
    }
    if (Clock::now() < m_latestDue) {
        return m_latestDue;
    }
    ReleaseLatestLocked();
    return Clock::time_point::max();
}

size_t CQMSocketCB::GetQueuedBytes() const {
    std::lock_guard<std::mutex> lock(m_outLock);
    return m_nQueued;
}

bool CQMSocketCB::WaitUntilFlushed(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_outLock);
    return m_flushed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        // A closed connection without a loop will write nothing more, so waiting ends there too;
        // true is therefore no proof that everything was sent.
        return m_nQueued == 0 || (m_bCloseRequested && !m_bLoopActive);
    });
}

CQMSocketCB::WriteResult CQMSocketCB::WriteQueued() {
    for (;;) {
        const char* data;
        size_t length;
        {
            std::lock_guard<std::mutex> lock(m_outLock);
            if (m_out.empty()) {
                m_flushed.notify_all();
                return WriteResult::kDone;
            }
            const std::string& front = m_out.front();
            // The pointer is used after the lock is released, which holds because Queue only adds
            // behind the front entry.
            data = front.data() + m_nOutOffset;
            length = std::min(front.size() - m_nOutOffset, kWriteStep);
        }
        short waitEvents = 0;
        int n = SendSome(data, static_cast<int>(length), waitEvents);
        if (n == 0) {
            m_nWriteWait = waitEvents;
            // The offset has not moved, so the next call offers the same bytes again, as SendSome
            // requires.
            return WriteResult::kBlocked;
        }
        if (n < 0) {
            return WriteResult::kFailed;
        }
        qm::BufferBudget::Give(static_cast<size_t>(n));
        std::lock_guard<std::mutex> lock(m_outLock);
        m_nOutOffset += static_cast<size_t>(n);
        m_nQueued -= static_cast<size_t>(n);
        // An entry leaves only when written to its end: 2500000 bytes go out as 1048576, 1048576
        // and 402848 if the socket takes each step whole.
        if (m_nOutOffset == m_out.front().size()) {
            m_out.pop_front();
            m_nOutOffset = 0;
        }
        m_lastProgress = Clock::now();
    }
}

bool CQMSocketCB::FlushOutput(int timeoutMs) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    {
        std::lock_guard<std::mutex> lock(m_outLock);
        // Released even if not due, since no further turn of the loop will do it.
        ReleaseLatestLocked();
    }
    for (;;) {
        WriteResult written = WriteQueued();
        if (written != WriteResult::kBlocked) {
            return written == WriteResult::kDone;
        }
        CQMSocketConn* conn = GetConn();
        int left = MillisecondsUntil(deadline);
        // A TLS write that waits for incoming data cannot finish without the loop's reading.
        if (conn == nullptr || left <= 0 || m_nWriteWait != POLLOUT ||
            conn->WaitFor(POLLOUT, left) != 1) {
            return false;
        }
    }
}

void CQMSocketCB::DiscardOutput() {
    std::lock_guard<std::mutex> lock(m_outLock);
    // The count covers queued and held messages alike, so one call settles both.
    qm::BufferBudget::Give(m_nQueued);
    m_out.clear();
    m_latest.clear();
    m_latestAt.clear();
    m_nOutOffset = 0;
    m_nQueued = 0;
    m_flushed.notify_all();
}

bool CQMSocketCB::CloseOnOutputFailure() {
    OutputFailure failure;
    size_t queued;
    size_t bound;
    {
        // Copied so that the lock is free again before DiscardOutput and Close, which both take
        // it.
        std::lock_guard<std::mutex> lock(m_outLock);
        failure = m_failure;
        queued = m_nQueued;
        bound = m_nMaxQueued;
    }
    if (failure == OutputFailure::kNone) {
        return false;
    }
    if (failure == OutputFailure::kOverflow) {
        FILE_LOG(logWARNING) << "Closing the connection of " << DescribePeer() << ": " << queued
                             << " bytes of output wait and more would pass its bound of " << bound;
    } else {
        FILE_LOG(logWARNING) << "Closing the connection of " << DescribePeer()
                             << ": its output would pass the server's buffer bound of "
                             << qm::BufferBudget::GetLimit() << " bytes";
    }
    DiscardOutput();
    Close();
    return true;
}

bool CQMSocketCB::CloseOnStall(Clock::time_point& deadline) {
    Clock::time_point stalledAt;
    int timeoutMs;
    {
        std::lock_guard<std::mutex> lock(m_outLock);
        timeoutMs = m_nSendTimeoutMs;
        stalledAt = m_lastProgress + std::chrono::milliseconds(timeoutMs);
    }
    if (Clock::now() < stalledAt) {
        // Shortens the coming poll so that it ends when the stall limit is reached: with a limit
        // of 120000 ms and progress 30000 ms ago, in 90000 ms at the latest.
        deadline = std::min(deadline, stalledAt);
        return false;
    }
    FILE_LOG(logWARNING) << "Closing the connection of " << DescribePeer()
                         << ": its peer took no output for " << timeoutMs / 1000.0 << " seconds";
    DiscardOutput();
    Close();
    return true;
}

void CQMSocketCB::Wake() {
    const int fd = m_nWakeFd.load();
    // Without a descriptor the loop has not started or polls at short intervals, so it finds the
    // change by itself.
    if (fd >= 0) {
        uint64_t one = 1;
        // A full counter means a wake is pending anyway.
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
}

void CQMSocketCB::DrainWake() {
    uint64_t count;
    // Non-blocking: an empty counter just answers EAGAIN.
    [[maybe_unused]] ssize_t n = ::read(m_nWakeFd, &count, sizeof count);
}

void CQMSocketCB::NotifyClose(int code) {
    // Only the first caller gets through, so a Close that follows a loop error does not run
    // OnClose again.
    if (!m_bCloseNotified.exchange(true)) {
        OnClose(code);
    }
}

bool CQMSocketCB::PingOrClose(int32_t& nMissedPings) {
    // Counts of 0, 1 and 2 each send a ping and add one; a call that finds 3 closes. The counter
    // is only raised here, so setting it back is up to the caller.
    if (nMissedPings <= 2) {
        static const char kPing[] = "PNG\r\n";
        Send(kPing, sizeof kPing - 1);
        ++nMissedPings;
        return true;
    }
    Close();
    return false;
}

std::string CQMSocketCB::DescribePeer() {
    CQMSocketConn* conn = GetConn();
    std::string address = conn != nullptr ? conn->GetPeerAddress() : std::string();
    return address.empty() ? std::string("an unknown peer") : address;
}
