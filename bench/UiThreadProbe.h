#pragma once
// What the console's user-interface benchmarks share: a probe that posts a task to the thread
// every 5 ms and measures how long each waited, percentiles of the waits, and the process's CPU
// time and resident memory.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "console/core/MessagePort.h"

namespace bench {

inline long OwnResidentKiB() {
    return ResidentKiB(static_cast<int>(getpid()));
}

// User and system time of this process so far, in seconds.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The value below which the share p (0 to 1) of the values lie; 0 for none.
inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// Posts a task to the thread every 5 ms from a thread of its own, from Start to Stop; each
// task notes how long it waited to run.
class UiWaitProbe {
public:
    using Clock = std::chrono::steady_clock;

    explicit UiWaitProbe(console::IUiThread& ui) : m_ui(ui) {}
    ~UiWaitProbe() { Stop(); }

    // Waits posted in the first warm-up seconds are kept apart (their maximum only): what is
    // measured is the steady run.
    void Start(double warmupSeconds = 0) {
        m_running = true;
        m_started = Clock::now();
        m_steadyFrom = m_started + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(warmupSeconds));
        m_thread = std::thread([this] {
            while (m_running) {
                const auto posted = Clock::now();
                m_ui.Queue([this, posted] {
                    const double ms =
                        std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
                    std::lock_guard<std::mutex> guard(m_lock);
                    if (posted < m_steadyFrom) {
                        m_warmupMaxMs = std::max(m_warmupMaxMs, ms);
                        return;
                    }
                    m_waitsMs.push_back(ms);
                    if (ms > m_longestMs) {
                        m_longestMs = ms;
                        m_longestAt = std::chrono::duration<double>(posted - m_started).count();
                    }
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void Stop() {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // The waits of the tasks that ran, in milliseconds.
    std::vector<double> Waits() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_waitsMs;
    }
    // When the longest wait began, in seconds after Start.
    double LongestWaitAt() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_longestAt;
    }
    // The longest wait of the warm-up.
    double WarmupMaxMs() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_warmupMaxMs;
    }

private:
    console::IUiThread& m_ui;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<double> m_waitsMs;
    Clock::time_point m_started;
    Clock::time_point m_steadyFrom;
    double m_warmupMaxMs = 0;
    double m_longestMs = 0;
    double m_longestAt = 0;
};

}  // namespace bench
