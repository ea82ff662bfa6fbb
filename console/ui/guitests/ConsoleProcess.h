#pragma once
// The real Quillmere program as a test starts it: its own home (settings, data), the test log
// it writes (ConsoleTestHooks.h) and the control pipe the test steers it through.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

namespace guitest {

// Generous: the machine may be busy with other builds; a met wait ends at once.
constexpr int kWaitMs = 60000;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder for the test's screenshots and the console's logs.
inline std::string OutputFolder() {
    const char* configured = std::getenv("QM_TEST_OUTPUT");
    std::string folder = configured != nullptr ? configured : "/tmp/qm-gui-output";
    std::filesystem::create_directories(folder);
    return folder;
}

// The folder of the program under test, with its trailing slash: its sounds and skins.
inline std::string ProgramFolder() {
    return std::filesystem::path(QUILLMERE_BINARY).parent_path().string() + "/";
}

// The bytes of a WAV file's samples: the size its data chunk gives (our files' is at byte 40).
inline uintmax_t WavSampleBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char header[44] = {};
    in.read(header, sizeof header);
    if (!in || std::string(header + 36, 4) != "data") {
        return 0;
    }
    uintmax_t size = 0;
    for (int i = 3; i >= 0; --i) {
        size = (size << 8) | static_cast<unsigned char>(header[40 + i]);
    }
    return size;
}

// The whole screen of the test's display, as a PNG file.
inline bool Screenshot(const std::string& path) {
    const std::string command = "import -window root '" + path + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && std::filesystem::file_size(path) > 0;
}

class ConsoleProcess {
public:
    // home: the console's HOME; its settings live under home/.config.
    ConsoleProcess(std::string home, std::string name)
        : m_home(std::move(home)), m_name(std::move(name)) {}
    ~ConsoleProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_control >= 0) {
            close(m_control);
        }
    }

    // A variable of the program's environment, set at its next start.
    void SetEnv(const std::string& name, const std::string& value) {
        m_env.emplace_back(name, value);
    }

    std::string LogPath() const { return m_home + "/" + m_name + ".log"; }
    std::string OutputPath() const { return m_home + "/" + m_name + ".out"; }

    bool Start() {
        const std::string control = m_home + "/" + m_name + ".control";
        std::filesystem::remove(control);
        std::filesystem::remove(LogPath());
        if (mkfifo(control.c_str(), 0600) != 0) {
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            setenv("HOME", m_home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (m_home + "/.config").c_str(), 1);
            setenv("XDG_DATA_HOME", (m_home + "/.local/share").c_str(), 1);
            setenv("XDG_CACHE_HOME", (m_home + "/.cache").c_str(), 1);
            // The single-instance lock of this home's user.
            const std::string runtime = m_home + "/run";
            mkdir(runtime.c_str(), 0700);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("QM_TEST_LOG", LogPath().c_str(), 1);
            setenv("QM_TEST_CONTROL", control.c_str(), 1);
            for (const auto& [name, value] : m_env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            // No splash over the windows the tests look at.
            execl(QUILLMERE_BINARY, QUILLMERE_BINARY, "-nologo", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_pid < 0) {
            return false;
        }
        // The program opens the pipe for reading and writing; ours only writes. Opening it
        // without waiting fails until the program has it open, so keep trying (bounded).
        qmtest::WaitUntil(
            [&] {
                m_control = open(control.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return m_control >= 0 || !Running();
            },
            kWaitMs);
        return m_control >= 0;
    }

    bool Running() {
        if (m_pid <= 0) {
            return false;
        }
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = 0;
            return false;
        }
        return true;
    }

    // The exit code once the program ended within the bound; -1 when it still runs.
    int WaitForExit(int timeoutMs = kWaitMs) {
        return qmtest::WaitUntil([&] { return !Running(); }, timeoutMs) ? m_exit : -1;
    }

    bool Send(const std::string& line) {
        const std::string text = line + "\n";
        return m_control >= 0 &&
               write(m_control, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(LogPath()));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    bool HasLine(const std::string& line) const {
        for (const std::string& l : LogLines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    // How many lines are exactly the text; how many start with it.
    size_t CountLines(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : LogLines()) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
    size_t CountLinesStarting(const std::string& start) const {
        size_t n = 0;
        for (const std::string& l : LogLines()) {
            n += l.rfind(start, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    // The first line that starts with the text; empty when none.
    std::string LineStarting(const std::string& start) const {
        for (const std::string& l : LogLines()) {
            if (l.rfind(start, 0) == 0) {
                return l;
            }
        }
        return std::string();
    }
    // The last line that starts with the text; empty when none.
    std::string LastLineStarting(const std::string& start) const {
        std::string last;
        for (const std::string& l : LogLines()) {
            if (l.rfind(start, 0) == 0) {
                last = l;
            }
        }
        return last;
    }
    // Waits until the log has the line (exactly).
    bool WaitForLine(const std::string& line, int timeoutMs = kWaitMs) {
        return WaitFor([&] { return HasLine(line); }, timeoutMs);
    }
    bool WaitForLineStarting(const std::string& start, int timeoutMs = kWaitMs) {
        return WaitFor([&] { return !LineStarting(start).empty(); }, timeoutMs);
    }
    // A round trip through the control pipe: every command sent before it has run.
    bool Sync() {
        const std::string marker = "pong " + std::to_string(++m_pings);
        return Send("ping " + std::to_string(m_pings)) && WaitForLine(marker);
    }

    // The log, the output and, while the program still runs, where its threads are.
    std::string Diagnostics() {
        std::string stacks;
        if (Running()) {
            const std::string path = m_home + "/" + m_name + ".stacks";
            const std::string command = "gdb -p " + std::to_string(m_pid) +
                                        " -batch -ex 'thread apply all bt 25' > '" + path +
                                        "' 2>/dev/null";
            if (std::system(command.c_str()) == 0) {
                stacks = "--- threads:\n" + ReadFile(path);
            }
        }
        return "--- log:\n" + ReadFile(LogPath()) + "--- output:\n" + ReadFile(OutputPath()) +
               stacks;
    }

private:
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs,
                 const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
        return qmtest::WaitUntil(condition, timeoutMs, {}, file, line);
    }

    std::string m_home;
    std::string m_name;
    std::vector<std::pair<std::string, std::string>> m_env;
    pid_t m_pid = 0;
    int m_exit = -1;
    int m_control = -1;
    int m_pings = 0;
};

}  // namespace guitest
