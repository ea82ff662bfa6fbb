#pragma once

// Runs the real server binary in a temporary program folder and reads what it logs.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/pipe/PipeClient.h"
#include "tests/support/ChildOutput.h"
#include "tests/support/ServerFixtures.h"

namespace servertest {

class ServerProcess {
public:
    explicit ServerProcess(std::string dir) : m_dir(std::move(dir)) {}
    ~ServerProcess() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    const std::string& Dir() const { return m_dir; }

    // Writes an app.ini for agent sign-in on a free loopback port (with the extra key=value
    // lines) and starts the server; the port once it is ready (WaitUntilReady), 0 when it does
    // not get there.
    int StartForAgents(const std::string& connection, const std::string& certificate,
                       const std::string& key, const std::string& extraIni = std::string()) {
        // A test alongside may take the port between the pick and the bind: then again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = FreePort();
            WriteIni(AgentServerIni(connection, port, m_dir, certificate, key) + extraIni);
            if (!Start())
                return 0;
            const int seen = WaitForEither("Listening on port " + std::to_string(port),
                                           "ERROR: Listening failed");
            if (seen == 1 && WaitUntilReady())
                return port;
            Stop();
            if (seen != 2)
                return 0;
            std::remove(LogPath().c_str());
        }
        return 0;
    }
    // The pipe of the app.ini files above.
    std::string PipePath() const { return m_dir + "/pipe"; }
    void WriteIni(const std::string& text) { std::ofstream(m_dir + "/app.ini") << text; }

    // The most descriptors the processes started afterwards may open (soft and hard limit).
    void LimitDescriptors(rlim_t count) { m_descriptorLimit = count; }

    bool Start() {
        const std::string log = LogPath();
        // The undefined-behaviour sanitizer proves an object's type readable through a pipe it
        // opens, which fails while descriptors are exhausted, and then reports the type as
        // invalid. It also reads its options and suppressions only at its first report, and a
        // suppressions file it cannot open then (descriptors exhausted, or taken by another
        // thread right after it read its options) ends the process. So a server kept short of
        // descriptors reads no suppressions file and goes on after a report, whenever that comes
        // and whatever it could read; UnexplainedSanitizerReports tells its reports other than
        // those unreadable types, which the tests check. Its exit is not checked for leaks either:
        // the sanitizer keeps the texts it demangled for its reports (the other tests check the
        // same code's).
        std::string ubsanOptions;
        std::string asanOptions;
        if (const char* given = getenv("UBSAN_OPTIONS");
            given != nullptr && m_descriptorLimit > 0) {
            ubsanOptions = std::string(given) + ":halt_on_error=0:suppressions=";
        }
        if (const char* given = getenv("ASAN_OPTIONS"); given != nullptr && m_descriptorLimit > 0) {
            asanOptions = std::string(given) + ":detect_leaks=0";
        }
        m_pid = fork();
        if (m_pid == 0) {
            qmtest::SendChildOutputTo(log.c_str(), 0600);
            if (m_descriptorLimit > 0) {
                const rlimit limit{m_descriptorLimit, m_descriptorLimit};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            if (!ubsanOptions.empty()) {
                setenv("UBSAN_OPTIONS", ubsanOptions.c_str(), 1);
            }
            if (!asanOptions.empty()) {
                setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
            }
            setenv("QM_MODULE_DIR", m_dir.c_str(), 1);
            execl(SWITCHBOARD_BINARY, SWITCHBOARD_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        return m_pid > 0;
    }

    // Where the server's output goes: its folder, never the test's own output.
    std::string LogPath() const { return m_dir + "/stderr.log"; }
    std::string Log() const {
        std::ifstream in(LogPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits until the server serves both its pipe and its port, as its log tells, so that no
    // request depends on a client's retries while the server starts.
    bool WaitUntilReady(int timeoutMs = 30000) const {
        return WaitForLog("INFO: The pipe listens at ", timeoutMs) &&
               WaitForLog("INFO: Listening on port ", timeoutMs);
    }

    // Waits until the log holds the text; when it does not in time, the log's end is printed.
    bool WaitForLog(const std::string& text, int timeoutMs = 30000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "The server logged no \"%s\" in %d ms; the end of %s:\n%s",
                     text.c_str(), timeoutMs, LogPath().c_str(),
                     qmtest::FileTail(LogPath()).c_str());
        return false;
    }

    // 1 or 2 for whichever text the log holds first, 0 when neither comes in time.
    int WaitForEither(const std::string& one, const std::string& two, int timeoutMs = 30000) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = Log();
            if (log.find(one) != std::string::npos)
                return 1;
            if (log.find(two) != std::string::npos)
                return 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr,
                     "The server logged neither \"%s\" nor \"%s\" in %d ms; the end of %s:\n%s",
                     one.c_str(), two.c_str(), timeoutMs, LogPath().c_str(),
                     qmtest::FileTail(LogPath()).c_str());
        return 0;
    }

    // Ends the process at once, when one runs.
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    // The exit code once the process ended within the time, else -1.
    int WaitForExit(int timeoutMs = 15000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void Signal(int signal) const { kill(m_pid, signal); }

    // Stops the process and waits until every one of its threads has stopped: a stop signal
    // stops the others only once the thread it went to runs, and until then they go on
    // answering. False when they have not all stopped in time.
    bool Pause(int timeoutMs = 10000) const {
        kill(m_pid, SIGSTOP);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!AllThreadsStopped()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void Resume() const { kill(m_pid, SIGCONT); }

    // One visitor request through the server's pipe, as the gateway sends it; the reply, empty
    // when none came.
    std::string Ask(const std::string& request) const {
        std::string reply;
        platform::pipe::TransactOptions options;
        options.busyWaitMs = 2000;
        platform::pipe::Transact(m_dir + "/pipe", request, reply, options);
        return reply;
    }
    // Waits until the server counts that many of the site's agents available: their first
    // presence has been handled, so the site's messages reach them. A console shows itself signed
    // in before that.
    bool WaitUntilAvailable(const std::string& site, int agents, int timeoutMs = 30000) const {
        const std::string prefix = "SOL_R 2 " + std::to_string(agents) + " ";
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Ask("SOL 2 " + site).rfind(prefix, 0) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    pid_t Pid() const { return m_pid; }

    // The server's threads, memory mappings and resident memory in KiB, from /proc.
    struct Resources {
        long threads = 0;
        long mappings = 0;
        long rssKiB = 0;
    };
    Resources Measure() const {
        Resources r;
        const std::string proc = "/proc/" + std::to_string(m_pid);
        std::ifstream status(proc + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Threads:", 0) == 0)
                r.threads = std::stol(line.substr(8));
            else if (line.rfind("VmRSS:", 0) == 0)
                r.rssKiB = std::stol(line.substr(6));
        }
        std::ifstream maps(proc + "/maps");
        for (std::string line; std::getline(maps, line);) ++r.mappings;
        return r;
    }

    // The undefined-behaviour sanitizer's reports in the log, each with its note, other than
    // those of an object whose type it could not read (which it cannot, with no descriptor free
    // for its pipe); empty when there are none. Its note reads the type a second time, and when
    // a descriptor was free by then it names the object's real type instead of an invalid vptr:
    // that report has the same cause.
    std::string UnexplainedSanitizerReports() const {
        std::istringstream log(Log());
        std::string out;
        std::string report;
        const auto flush = [&](bool unreadableType) {
            if (!report.empty() && !unreadableType) {
                out += report;
            }
            report.clear();
        };
        for (std::string line; std::getline(log, line);) {
            if (line.find(": runtime error: ") != std::string::npos) {
                flush(false);
                report = line + "\n";
            } else if (!report.empty() && line.find(": note: ") != std::string::npos) {
                report += line + "\n";
                flush(report.find(" which does not point to an object of type ") !=
                          std::string::npos &&
                      (line.ends_with(": note: object has invalid vptr") ||
                       line.find(": note: object is of type ") != std::string::npos));
            }
        }
        flush(false);
        return out;
    }

    // How often the text occurs in the log.
    size_t CountInLog(const std::string& text) const {
        const std::string log = Log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

private:
    // Whether each thread's state in /proc is "T" (stopped).
    bool AllThreadsStopped() const {
        std::error_code failure;
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        bool any = false;
        for (const auto& task : std::filesystem::directory_iterator(tasks, failure)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the name, which is in parentheses and may hold any of them.
            const size_t close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') {
                return false;
            }
            any = true;
        }
        return any && !failure;
    }

    std::string m_dir;
    pid_t m_pid = -1;
    rlim_t m_descriptorLimit = 0;
};

}  // namespace servertest
