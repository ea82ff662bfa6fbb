#pragma once

// Runs the real web host binary isapihost with an extension on a loopback port and reads what it
// logs; optionally as another user, for the tests of the pipe's group access.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildOutput.h"

namespace hosttest {

class IsapiHostProcess {
public:
    // The log goes to logFile; QM_MODULE_DIR is set to moduleDir when it is not empty (the
    // extension reads its configuration there).
    IsapiHostProcess(std::string binary, std::string logFile, std::string moduleDir = {})
        : m_binary(std::move(binary)),
          m_log(std::move(logFile)),
          m_moduleDir(std::move(moduleDir)) {}
    ~IsapiHostProcess() { Kill(); }
    IsapiHostProcess(const IsapiHostProcess&) = delete;
    IsapiHostProcess& operator=(const IsapiHostProcess&) = delete;

    // Runs the process as this user and group (0: unchanged) from then on.
    void RunAs(uid_t uid, gid_t gid) {
        m_uid = uid;
        m_gid = gid;
    }

    // Starts with the arguments and waits until the host listens; its port, or 0.
    int Start(const std::vector<std::string>& arguments, int timeoutMs = 30000) {
        // Emptied here, so that the wait below never reads an earlier run's port.
        std::ofstream(m_log, std::ios::trunc).close();
        m_pid = fork();
        if (m_pid == 0) {
            qmtest::SendChildOutputTo(m_log.c_str(), 0644);
            if (!m_moduleDir.empty()) {
                setenv("QM_MODULE_DIR", m_moduleDir.c_str(), 1);
            }
            if (m_gid != 0 && (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0)) {
                _exit(126);
            }
            if (m_uid != 0 && setuid(m_uid) != 0) {
                _exit(126);
            }
            std::vector<char*> argv = {const_cast<char*>(m_binary.c_str())};
            for (const std::string& a : arguments) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            execv(m_binary.c_str(), argv.data());
            _exit(127);
        }
        if (m_pid < 0) {
            return 0;
        }
        const std::regex listening("on port ([0-9]+) \\(");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            const std::string log = Log();
            if (std::regex_search(log, match, listening)) {
                return std::stoi(match[1]);
            }
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    std::string Log() const {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Sends SIGTERM and waits; the exit code, or -1 when it did not end in time.
    int Stop(int timeoutMs = 15000) {
        if (m_pid <= 0) {
            return -1;
        }
        kill(m_pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    std::string m_binary;
    std::string m_log;
    std::string m_moduleDir;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    pid_t m_pid = -1;
    int m_status = 0;
};

}  // namespace hosttest
