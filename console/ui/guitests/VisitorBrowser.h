#pragma once
// A visitor in Debian's chromium, headless, as tests/browser/visitor-driver.mjs plays it: a
// command and its answer, one line each way (words separated by tabs, each URL-encoded).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/Encoding.h"

namespace guitest {

class VisitorBrowser {
public:
    VisitorBrowser() = default;
    VisitorBrowser(const VisitorBrowser&) = delete;
    VisitorBrowser& operator=(const VisitorBrowser&) = delete;
    ~VisitorBrowser() { Stop(); }

    // Starts the driver with its browser; false (and Error() says why) when it did not answer.
    bool Start() {
        const char* source = std::getenv("QM_SOURCE_DIR");
        const std::string script =
            std::string(source != nullptr ? source : ".") + "/tests/browser/visitor-driver.mjs";
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            m_error = "no pipes";
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        if (m_pid < 0) {
            m_error = "no process";
            return false;
        }
        // The first line says the browser is up.
        return Answer().has_value();
    }

    // Runs the command; its answer's words, or nothing (Error() says why).
    std::optional<std::vector<std::string>> Run(const std::vector<std::string>& words) {
        std::string line;
        for (const std::string& word : words) {
            line += (line.empty() ? "" : "\t") + qm::UrlEncode(word);
        }
        line += "\n";
        if (m_in < 0 ||
            write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            m_error = "the driver is gone";
            return std::nullopt;
        }
        std::optional<std::vector<std::string>> answer = Answer();
        if (!answer) {
            m_error = words[0] + ": " + m_error;
        }
        return answer;
    }
    // The command's first answer word ("" for none); a failure is recorded in Error().
    bool Do(const std::vector<std::string>& words, std::string* first = nullptr) {
        std::optional<std::vector<std::string>> answer = Run(words);
        if (answer && first != nullptr) {
            *first = answer->empty() ? "" : answer->front();
        }
        return answer.has_value();
    }
    const std::string& Error() const { return m_error; }

    void Stop() {
        if (m_in >= 0) {
            close(m_in);
            m_in = -1;
        }
        if (m_pid > 0) {
            // The driver closes its browser when its input ends; bounded, then it is killed.
            for (int i = 0; i < 200 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                pollfd none{};
                poll(&none, 0, 50);
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
            m_pid = 0;
        }
        if (m_out >= 0) {
            close(m_out);
            m_out = -1;
        }
    }

private:
    // The next answer line within the bound (longer than any wait of the driver).
    std::optional<std::vector<std::string>> Answer() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            const size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                const std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                std::vector<std::string> words;
                for (size_t start = 0; start <= line.size();) {
                    size_t tab = line.find('\t', start);
                    tab = tab == std::string::npos ? line.size() : tab;
                    words.push_back(qm::UrlDecode(line.substr(start, tab - start)));
                    start = tab + 1;
                }
                if (words.empty() || words[0] != "ok") {
                    m_error = words.size() > 1 ? words[1] : line;
                    return std::nullopt;
                }
                words.erase(words.begin());
                return words;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{m_out, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) {
                m_error = "no answer";
                return std::nullopt;
            }
            char buffer[65536];
            const ssize_t got = read(m_out, buffer, sizeof buffer);
            if (got <= 0) {
                m_error = "the driver ended";
                return std::nullopt;
            }
            m_pending.append(buffer, static_cast<size_t>(got));
        }
    }

    pid_t m_pid = 0;
    int m_in = -1;
    int m_out = -1;
    std::string m_pending;
    std::string m_error;
};

}  // namespace guitest
