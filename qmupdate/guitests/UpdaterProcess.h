#pragma once

// The updater program as the tests run it: qmupdate-testing with a stand-in installation folder
// (QM_MODULE_DIR), the test's web host, key and authority, its own lock folder and the test log
// it writes (QM_TEST_LOG), read back line by line.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

extern char** environ;

namespace updatetest {

// Generous: the machine may be busy with other builds; a met wait ends at once.
constexpr int kProgramWaitMs = 60000;

// Waits (bounded) until the condition holds; whether it did.
template <typename Condition>
bool WaitUntil(Condition condition, int timeoutMs = kProgramWaitMs,
               const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return qmtest::WaitUntil(
        condition, timeoutMs, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); },
        file, line);
}

class UpdaterProcess {
public:
    UpdaterProcess(std::string binary, std::string logPath)
        : m_binary(std::move(binary)), m_log(std::move(logPath)) {}
    ~UpdaterProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    UpdaterProcess(const UpdaterProcess&) = delete;
    UpdaterProcess& operator=(const UpdaterProcess&) = delete;

    // Set in the program's environment, on top of the test's own.
    void SetEnv(const std::string& name, const std::string& value) { m_env[name] = value; }

    bool Start() {
        std::filesystem::remove(m_log);
        std::map<std::string, std::string> variables = m_env;
        variables["QM_TEST_LOG"] = m_log;
        std::vector<std::string> texts;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (variables.count(entry.substr(0, entry.find('='))) == 0) {
                texts.push_back(entry);
            }
        }
        for (const auto& [name, value] : variables) {
            texts.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& text : texts) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        char* argv[] = {m_binary.data(), nullptr};
        return posix_spawn(&m_pid, m_binary.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
    }

    // The exit code once the program has ended within the bound; -1 when it still runs.
    int WaitForExit(int timeoutMs = kProgramWaitMs) {
        int status = 0;
        const bool ended = WaitUntil(
            [&] { return m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
        if (!ended) {
            return -1;
        }
        if (m_pid > 0) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = 0;
        }
        return m_exit;
    }

    std::string Log() const { return qmtest::ReadFileText(m_log); }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(Log());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // The first line that starts with the text; empty when none.
    std::string LineStarting(const std::string& start) const {
        for (const std::string& line : LogLines()) {
            if (line.rfind(start, 0) == 0) {
                return line;
            }
        }
        return std::string();
    }
    bool WaitForLineStarting(const std::string& start, int timeoutMs = kProgramWaitMs) const {
        return WaitUntil([&] { return !LineStarting(start).empty(); }, timeoutMs);
    }

private:
    std::string m_binary;
    std::string m_log;
    std::map<std::string, std::string> m_env;
    pid_t m_pid = 0;
    int m_exit = -1;
};

}  // namespace updatetest
