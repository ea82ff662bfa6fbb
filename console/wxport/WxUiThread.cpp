#include "console/wxport/WxUiThread.h"

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/timer.h>

namespace console {

// A timer that runs its task once and then leaves the thread's set and deletes itself.
class CWxUiThread::OneShot : public wxTimer {
public:
    OneShot(CWxUiThread& owner, std::function<void()> task)
        : m_owner(owner), m_task(std::move(task)) {}

    void Notify() override {
        std::function<void()> task = std::move(m_task);
        m_owner.m_timers.erase(this);
        delete this;
        task();
    }

private:
    CWxUiThread& m_owner;
    std::function<void()> m_task;
};

CWxUiThread::~CWxUiThread() {
    *m_alive = false;
    for (OneShot* timer : m_timers) {
        timer->Stop();
        delete timer;
    }
}

bool CWxUiThread::Queue(std::function<void()> task) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (app == nullptr) {
        return false;
    }
    app->CallAfter(std::move(task));
    return true;
}

bool CWxUiThread::QueueAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    // Timers belong to the main thread: the timer is made there, whoever asks.
    return Queue([this, alive = m_alive, delay, task = std::move(task)]() mutable {
        if (!*alive) {
            return;
        }
        auto* timer = new OneShot(*this, std::move(task));
        m_timers.insert(timer);
        timer->StartOnce(
            static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, delay.count())));
    });
}

bool CWxUiThread::IsUiThread() const {
    return wxIsMainThread();
}

}  // namespace console
