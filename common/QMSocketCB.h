#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/QMSecureConn.h"

// A connection with a receive loop on its own thread: the loop waits for the socket with the
// select time-out and calls OnReadable when data arrives, OnIdle when the wait times out and
// OnClose when the connection ends. OnClose is called at most once per connection.
class CQMSocketCB : public CQMSecureConn {
public:
    CQMSocketCB();
    ~CQMSocketCB() override;

    // When not yet closed: closes as CQMSecureConn::Close does; then OnClose(0) (once).
    void Close() override;

    // With attach: a given socket replaces the owned one and closed is cleared, then
    // OnConnected(true). With run: runs the loop and returns when it ends.
    virtual void AttachAndRun(std::unique_ptr<CQMSocketConn> socket, bool attach, bool run);
    virtual void OnReadable(int flag);
    // Clears running.
    virtual void OnClose(int code);
    virtual void OnIdle();
    virtual void OnUnused();
    // The loop: while running, one wait for readability; no socket or a failed wait ends it with
    // OnClose(-1).
    virtual void Run();
    virtual bool IsRunning();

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

    std::atomic<int32_t> m_nSelectTimeoutMs{90000};
    std::atomic<bool> m_bRunning{true};

private:
    std::atomic<bool> m_bCloseNotified{false};
};
