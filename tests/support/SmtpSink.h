#pragma once

// A real SMTP server on loopback for mail tests: tests/support/smtp-sink.py (aiosmtpd) in a
// process of its own, writing every mail it accepts into a folder of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempFolder.h"

namespace mailtest {

// One accepted mail: the envelope, and the header values and body as an independent parser
// (Python's e-mail package) decoded them.
struct Mail {
    std::string mailFrom;
    std::string rcptTos;  // one per line
    std::string from;
    std::string to;
    std::string subject;
    std::string contentType;
    std::string transferEncoding;
    std::string body;
    std::string raw;
};

class SmtpSink {
public:
    // sourceDir is the tree's root (QM_SOURCE_DIR).
    explicit SmtpSink(const std::string& sourceDir) {
        const std::string script = sourceDir + "/tests/support/smtp-sink.py";
        const std::string portFile = m_folder.File("port");
        m_pid = fork();
        if (m_pid == 0) {
            FILE* out = freopen(portFile.c_str(), "w", stdout);
            (void)out;
            execl("/usr/bin/python3", "python3", script.c_str(), m_folder.File("mail").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_pid > 0 && m_port == 0 && std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(portFile);
            std::string line;
            if (std::getline(in, line) && !line.empty() && in.good()) {
                m_port = std::stoi(line);
            } else if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~SmtpSink() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // 0 when the server did not start.
    int Port() const { return m_port; }

    // Mails accepted so far.
    int Count() const {
        int count = 1;
        while (std::filesystem::exists(MailFolder(count))) {
            ++count;
        }
        return count - 1;
    }
    // Waits until at least count mails have come (at most 30 s); true when they did.
    bool WaitFor(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Count() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Mail number n, from 1.
    Mail Get(int n) const {
        Mail mail;
        mail.mailFrom = Read(n, "mail_from");
        mail.rcptTos = Read(n, "rcpt_tos");
        mail.from = Read(n, "From");
        mail.to = Read(n, "To");
        mail.subject = Read(n, "Subject");
        mail.contentType = Read(n, "Content-Type");
        mail.transferEncoding = Read(n, "Content-Transfer-Encoding");
        mail.body = Read(n, "body");
        mail.raw = Read(n, "raw");
        return mail;
    }

private:
    std::string MailFolder(int n) const { return m_folder.File("mail/" + std::to_string(n)); }
    std::string Read(int n, const char* part) const {
        std::ifstream in(MailFolder(n) + "/" + part, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    qmtest::TempFolder m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
};

// A loopback port where nothing listens (bound once, then released).
inline int ClosedPort() {
    return qmtest::ClosedLoopbackPort();
}

}  // namespace mailtest
