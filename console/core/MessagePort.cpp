/*
 * Carries events from other threads to a window's handler on the user-interface thread, and lets a
 * sender block for the answer. Posted work is wrapped in a task that keeps the port alive and
 * checks again, when it runs, that the port is open. A blocking send registers one Wait with the
 * port and, if given, with its cancel; the handler's result, Close, Cancel or the loss of the
 * queued task finishes it, whichever comes first. Port and cancel swap their waits out under their
 * own lock and finish them after releasing it.
 */
#include "console/core/MessagePort.h"

#include <cstdlib>

#include "common/Log.h"

namespace console {

namespace {

void FinishAll(std::set<std::shared_ptr<CSendCancel::Wait>>& waits) {
    for (const auto& wait : waits) {
        wait->Finish(0);
    }
}

// What a queued send carries to the user-interface thread. Destroyed without having run (the
// thread has ended, the toolkit dropped it), it still ends the wait.
struct SendTask {
    std::shared_ptr<CMessagePort> port;
    std::shared_ptr<CSendCancel::Wait> wait;
    Event event;

    // After a normal run the handler's result is already in, so this 0 changes nothing.
    ~SendTask() { wait->Finish(0); }
};

}  // namespace

void CSendCancel::Wait::Finish(int value) {
    std::lock_guard<std::mutex> guard(lock);
    // The first value stands: if Close has answered 0 and the handler then returns 5, the 5 is
    // dropped and the sender gets 0.
    if (!done) {
        done = true;
        result = value;
        finished.notify_all();
    }
}

bool CSendCancel::Wait::IsDone() {
    std::lock_guard<std::mutex> guard(lock);
    return done;
}

void CSendCancel::Cancel() {
    std::set<std::shared_ptr<Wait>> waits;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set in the same locked step as the swap, so that an Add either lands in the swapped set
        // or sees the flag and refuses.
        m_bCancelled = true;
        waits.swap(m_waits);
    }
    FinishAll(waits);
}

bool CSendCancel::IsCancelled() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bCancelled;
}

bool CSendCancel::Add(const std::shared_ptr<Wait>& wait) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bCancelled) {
        return false;
    }
    m_waits.insert(wait);
    return true;
}

void CSendCancel::Remove(const std::shared_ptr<Wait>& wait) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waits.erase(wait);
}

std::shared_ptr<CMessagePort> CMessagePort::Create(IUiThread& ui, Handler handler) {
    return std::shared_ptr<CMessagePort>(new CMessagePort(ui, std::move(handler)));
}

CMessagePort::CMessagePort(IUiThread& ui, Handler handler)
    : m_ui(ui), m_handler(std::move(handler)) {}

bool CMessagePort::IsOpen() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bOpen;
}

void CMessagePort::Close() {
    // Elsewhere a handler could still be running when Close returns, on a window being destroyed.
    if (!m_ui.IsUiThread()) {
        FILE_LOG(logERROR) << "A window's message port was closed off the user-interface thread";
        std::abort();
    }
    std::set<std::shared_ptr<Wait>> waits;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bOpen = false;
        waits.swap(m_waits);
    }
    FinishAll(waits);
}

void CMessagePort::Remove(const std::shared_ptr<Wait>& wait) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waits.erase(wait);
}

std::function<void()> CMessagePort::HandlerTask(Event event) {
    // std::function needs a copyable task; the event (which may own a message) is shared by it.
    auto held = std::make_shared<Event>(std::move(event));
    return [self = shared_from_this(), held] {
        if (self->IsOpen()) {
            self->m_handler(*held);
        }
    };
}

void CMessagePort::Post(Event event) {
    if (IsOpen()) {
        m_ui.Queue(HandlerTask(std::move(event)));
    }
}

void CMessagePort::PostAfter(std::chrono::milliseconds delay, Event event) {
    if (IsOpen()) {
        m_ui.QueueAfter(delay, HandlerTask(std::move(event)));
    }
}

void CMessagePort::RunLater(std::function<void()> task) {
    if (!IsOpen() || !task) {
        return;
    }
    m_ui.Queue([self = shared_from_this(), task = std::move(task)] {
        if (self->IsOpen()) {
            task();
        }
    });
}

int CMessagePort::Send(Event event, const std::shared_ptr<CSendCancel>& cancel) {
    if (!IsOpen() || (cancel && cancel->IsCancelled())) {
        return 0;
    }
    // Queuing and then waiting here would block the very thread that has to run the task.
    if (m_ui.IsUiThread()) {
        return m_handler(event);
    }
    auto wait = std::make_shared<Wait>();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Close may have emptied the set since the first check, and would not finish a wait added
        // now.
        if (!m_bOpen) {
            return 0;
        }
        m_waits.insert(wait);
    }
    if (cancel && !cancel->Add(wait)) {
        Remove(wait);
        return 0;
    }
    auto task = std::make_shared<SendTask>();
    task->port = shared_from_this();
    task->wait = wait;
    task->event = std::move(event);
    const bool queued = m_ui.Queue([task] {
        // A cancelled send leaves its window alone; so does one to a window that closed.
        if (!task->wait->IsDone() && task->port->IsOpen()) {
            task->wait->Finish(task->port->m_handler(task->event));
        }
    });
    // The sender gives up its reference so that the queue holds the last one; otherwise a dropped
    // task would not be destroyed and the wait below would not end.
    task.reset();
    if (queued) {
        std::unique_lock<std::mutex> guard(wait->lock);
        // The predicate covers a finish that came before the wait began, as well as spurious
        // wake-ups.
        wait->finished.wait(guard, [&] { return wait->done; });
    } else {
        wait->Finish(0);
    }
    Remove(wait);
    if (cancel) {
        cancel->Remove(wait);
    }
    std::lock_guard<std::mutex> guard(wait->lock);
    return wait->result;
}

}  // namespace console
