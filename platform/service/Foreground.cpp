/*
 * Turns SIGTERM and SIGINT into a single call of stop while run works on the calling thread. The
 * signals are blocked first, then a waiter thread collects them with sigwait, and a scope guard
 * wakes and joins that thread when run returns or throws. The atomic done lets the waiter tell
 * this wake-up from a real request.
 */
#include "platform/service/Foreground.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "common/Log.h"

namespace platform::service {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

bool RunInForeground(const std::function<bool()>& run, const std::function<void()>& stop) {
    const sigset_t signals = StopSignals();
    if (int failure = pthread_sigmask(SIG_BLOCK, &signals, nullptr); failure != 0) {
        FILE_LOG(logERROR) << "Could not block the stop signals: " << std::strerror(failure);
        return false;
    }

    std::atomic<bool> done{false};
    std::thread waiter;
    try {
        waiter = std::thread([&] {
            bool stopping = false;
            for (;;) {
                int number = 0;
                if (sigwait(&signals, &number) != 0) {
                    continue;
                }
                // Tested before stopping, so that the wake-up ends the loop even after an earlier
                // stop request.
                if (done.load()) {
                    return;
                }
                if (stopping) {
                    FILE_LOG(logDEBUG) << "Signal " << number << " while stopping; ignored";
                    continue;
                }
                stopping = true;
                FILE_LOG(logDEBUG) << "Signal " << number << " received; stopping";
                try {
                    stop();
                } catch (const std::exception& e) {
                    // An exception leaving a thread function ends the process, so it is logged
                    // here; stopping stays true and stop is not tried again.
                    FILE_LOG(logERROR) << "Stopping failed: " << e.what();
                }
            }
        });
    } catch (const std::system_error& e) {
        FILE_LOG(logERROR) << "Could not start the signal thread: " << e.what();
        return false;
    }

    // The signal thread ends even when run throws: it is woken with a signal of its own set, and
    // done tells it that this one is not the service manager's.
    struct Finish {
        std::atomic<bool>& done;
        std::thread& waiter;
        ~Finish() {
            // Set before the signal is sent, or the waiter could take the wake-up for a stop
            // request and join would wait on.
            done.store(true);
            pthread_kill(waiter.native_handle(), SIGTERM);
            waiter.join();
        }
    } finish{done, waiter};

    return run();
}

}  // namespace platform::service
