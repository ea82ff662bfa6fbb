#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "console/core/WindowMessages.h"

namespace console {

// The thread that runs the console's windows. The toolkit's port (console/wxport) and the
// headless one of the tests (CHeadlessUiThread) implement it.
class IUiThread {
public:
    virtual ~IUiThread() = default;
    // Runs the task later on the user-interface thread, after the tasks queued before it. A task
    // that will never run (the thread has ended) is destroyed without running; false when it was
    // refused at once.
    virtual bool Queue(std::function<void()> task) = 0;
    // Runs the task on the user-interface thread once the delay has passed on the thread's clock
    // (the toolkit's timers; the headless thread's clock may be a test's). Like Queue, a task
    // that will never run is destroyed unrun; false when it was refused at once. Nothing waits:
    // retries and pauses of the console are such tasks, never sleeps.
    virtual bool QueueAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // True on the user-interface thread, and on any thread once that thread has ended: then
    // nothing can run beside the caller.
    virtual bool IsUiThread() const = 0;
};

class CMessagePort;

// Ends the sends made under it: a connection's pending and later sends answer 0 once it closes,
// so that no listener waits for a window while the window's thread waits for the listener.
class CSendCancel {
public:
    // One pending send (below).
    struct Wait;

    void Cancel();
    bool IsCancelled() const;

private:
    friend class CMessagePort;
    // False when already cancelled: the send is not to wait.
    bool Add(const std::shared_ptr<Wait>& wait);
    void Remove(const std::shared_ptr<Wait>& wait);

    mutable std::mutex m_lock;
    bool m_bCancelled = false;
    std::set<std::shared_ptr<Wait>> m_waits;
};

// The message port of one window: how the listener threads (and the window's own thread) hand
// it the messages of the register.
//
// Post: the message runs later on the user-interface thread, in order with the window's other
// posted and sent messages; it owns its data, which is freed with it also when the window closes
// before it runs. PostAfter: the same once the delay has passed. RunLater: a task of the window's
// own (a worker's result) that runs like a posted message, and not at all once the window has
// closed. Send from another thread: the sender blocks until the handler has run and gets
// its result; 0 when the window closes or the send's cancel fires first (the handler then does
// not run, or its result is dropped). Send on the user-interface thread runs the handler at once,
// nested, as a window sending to itself does.
//
// Close (on the user-interface thread, as the window goes): pending sends answer 0 at once, and
// nothing queued for the window runs afterwards.
class CMessagePort : public std::enable_shared_from_this<CMessagePort> {
public:
    using Handler = std::function<int(Event&)>;

    static std::shared_ptr<CMessagePort> Create(IUiThread& ui, Handler handler);
    CMessagePort(const CMessagePort&) = delete;
    CMessagePort& operator=(const CMessagePort&) = delete;

    void Post(Event event);
    void PostAfter(std::chrono::milliseconds delay, Event event);
    void RunLater(std::function<void()> task);
    int Send(Event event, const std::shared_ptr<CSendCancel>& cancel = nullptr);
    void Close();
    bool IsOpen() const;

private:
    friend class CSendCancel;
    using Wait = CSendCancel::Wait;

    CMessagePort(IUiThread& ui, Handler handler);
    // The task that runs the event's handler while the window is open.
    std::function<void()> HandlerTask(Event event);
    void Remove(const std::shared_ptr<Wait>& wait);

    IUiThread& m_ui;
    Handler m_handler;
    mutable std::mutex m_lock;
    bool m_bOpen = true;
    std::set<std::shared_ptr<Wait>> m_waits;
};

// One pending send: finished once, by the handler's result or by a cancel (0).
struct CSendCancel::Wait {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    int result = 0;

    void Finish(int value);
    bool IsDone();
};

}  // namespace console
