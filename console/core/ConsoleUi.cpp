/*
 * Provides the process-wide clock and the program starter that callers reach through the IClock
 * and IProcessSpawner interfaces. Both implementations stay private to this unit, and each
 * accessor hands out a reference to one shared object.
 */
#include "console/core/ConsoleUi.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "common/Log.h"

extern char** environ;

namespace console {

namespace {

class CSystemClock : public IClock {
public:
    time_t Now() override { return time(nullptr); }
    int64_t MonotonicMs() override {
        // The steady clock has no fixed epoch, so only differences between two readings mean
        // anything; unlike Now, it does not jump when the system time is set.
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

class CSystemProcessSpawner : public IProcessSpawner {
public:
    bool Spawn(const std::vector<std::string>& argv) override {
        if (argv.empty() || argv[0].empty()) {
            return false;
        }
        // The pointers borrow the strings of argv, which outlive the posix_spawnp call; its
        // signature wants non-const char*.
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        pid_t tool = 0;
        // Searches PATH when the name has no slash, and returns the error number itself instead of
        // setting errno.
        const int rc = posix_spawnp(&tool, args[0], nullptr, nullptr, args.data(), environ);
        if (rc != 0) {
            FILE_LOG(logWARNING) << "The external tool " << argv[0] << " could not be started";
            return false;
        }
        // Nobody waits for the tool; a thread of its own reaps it so that no zombie stays.
        std::thread([tool] { waitpid(tool, nullptr, 0); }).detach();
        return true;
    }
};

}  // namespace

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}

IProcessSpawner& SystemProcessSpawner() {
    static CSystemProcessSpawner spawner;
    return spawner;
}

}  // namespace console
