#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/service/Foreground.h"

using platform::service::RunInForeground;
using namespace std::chrono_literals;

namespace {

// Runs body in a child process, since the signals go to the whole process and stay blocked;
// the child's exit code is body's result. -1 when it did not end in time or was killed.
int InChild(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    if (child < 0) {
        return -1;
    }
    for (int waited = 0; waited < 10000; waited += 10) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// A server whose run waits until it is stopped, with a thread of its own started inside run,
// as the real server's threads are.
struct FakeServer {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    int stops = 0;
    bool stopOnOtherThread = false;
    std::thread::id mainThread = std::this_thread::get_id();

    void Run() {
        std::thread worker([this] {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return stopped; });
        });
        worker.join();
    }

    void Stop() {
        std::lock_guard<std::mutex> lock(mutex);
        ++stops;
        stopOnOtherThread = std::this_thread::get_id() != mainThread;
        stopped = true;
        changed.notify_all();
    }
};

class ForegroundSignal : public ::testing::TestWithParam<int> {};

TEST_P(ForegroundSignal, StopsOnTheSignalThread) {
    const int number = GetParam();
    int code = InChild([number] {
        FakeServer server;
        std::thread sender;
        bool ran = RunInForeground(
            [&] {
                // Started inside run, as every thread of the server is, so it inherits the
                // block. The signal goes to the process: only the signal thread may take it.
                sender = std::thread([number] {
                    std::this_thread::sleep_for(50ms);
                    kill(getpid(), number);
                    std::this_thread::sleep_for(20ms);
                    kill(getpid(), number);  // a second one while stopping is absorbed
                });
                server.Run();
                return true;
            },
            [&] { server.Stop(); });
        sender.join();
        if (!ran) {
            return 2;
        }
        if (server.stops != 1) {
            return 3;
        }
        return server.stopOnOtherThread ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, ForegroundSignal, ::testing::Values(SIGTERM, SIGINT));

TEST(Foreground, RunEndingByItselfReturnsWithoutStop) {
    int code = InChild([] {
        std::atomic<int> stops{0};
        bool ran = RunInForeground([] { return true; }, [&] { ++stops; });
        return ran && stops == 0 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(Foreground, AFailedRunIsTheResult) {
    int code = InChild([] {
        std::atomic<int> stops{0};
        bool ran = RunInForeground([] { return false; }, [&] { ++stops; });
        return !ran && stops == 0 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

TEST(Foreground, SignalBeforeRunGetsGoingStillStops) {
    int code = InChild([] {
        FakeServer server;
        bool ran = RunInForeground(
            [&] {
                kill(getpid(), SIGTERM);  // arrives before the server waits
                server.Run();
                return true;
            },
            [&] { server.Stop(); });
        return ran && server.stops == 1 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
