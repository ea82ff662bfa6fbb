#pragma once

// A scripted server peer on Python's TLS (tests/support/tls-peer.py) in a process of its own,
// for byte-exact checks of what the console sends: the test tells it to accept, read lines and
// frames, write bytes and switch to TLS in the server role. Its TLS is not ours, so a fault of
// our TLS layer cannot hide on both ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/ChildOutput.h"
#include "tests/support/TempFolder.h"

namespace peertest {

class TlsPeer {
public:
    // sourceDir is the tree's root (QM_SOURCE_DIR); the certificate and key are DER files.
    TlsPeer(const std::string& sourceDir, const std::string& certificate, const std::string& key) {
        // A write to a peer that has gone fails instead of ending the test program.
        signal(SIGPIPE, SIG_IGN);
        const std::string script = sourceDir + "/tests/support/tls-peer.py";
        const std::string log = m_folder.File("tls-peer.log");
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            const int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(errors, 2);
            close_range(3, ~0U, 0);
            execl("/usr/bin/python3", "python3", script.c_str(), certificate.c_str(), key.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_in = toChild[1];
        m_out = fromChild[0];
        const std::string first = ReadReply();
        if (first.rfind("port ", 0) == 0) {
            m_port = std::stoi(first.substr(5));
        }
    }
    ~TlsPeer() {
        if (m_in >= 0) {
            close(m_in);
        }
        if (m_out >= 0) {
            close(m_out);
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    // 0 when the peer did not start.
    int Port() const { return m_port; }
    std::string Log() const { return qmtest::FileTail(m_folder.File("tls-peer.log")); }

    // The index of the accepted connection, -1 when none came.
    int Accept() {
        const std::string reply = Command("accept");
        return reply.rfind("ok ", 0) == 0 ? std::stoi(reply.substr(3)) : -1;
    }
    bool Use(int index) { return Command("use " + std::to_string(index)) == "ok"; }
    // What was read, or "error ..." when nothing whole came.
    std::string Line() { return Bytes(Command("line")); }
    std::string Frame() { return Bytes(Command("frame")); }
    bool Send(const std::string& bytes) { return Command("send " + Hex(bytes)) == "ok"; }
    bool StartTls() { return Command("tls") == "ok"; }
    // The bytes that came before the other side closed; "error ..." when it did not close.
    std::string UntilClosed() { return Bytes(Command("eof")); }

private:
    static std::string Hex(const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (unsigned char c : bytes) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return hex;
    }
    static std::string Bytes(const std::string& reply) {
        if (reply == "ok") {
            return std::string();
        }
        if (reply.rfind("ok ", 0) != 0) {
            return reply.empty() ? "error no answer" : reply;
        }
        std::string bytes;
        const std::string hex = reply.substr(3);
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }
    std::string Command(const std::string& command) {
        if (m_in < 0) {
            return std::string();
        }
        const std::string line = command + "\n";
        if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            return std::string();
        }
        return ReadReply();
    }
    // One line of the peer's, waiting at most a little longer than the peer's own waits.
    std::string ReadReply() {
        while (true) {
            const size_t feed = m_pending.find('\n');
            if (feed != std::string::npos) {
                std::string line = m_pending.substr(0, feed);
                m_pending.erase(0, feed + 1);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            if (m_out < 0 || poll(&p, 1, 30000) != 1) {
                return std::string();
            }
            char buffer[4096];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                return std::string();
            }
            m_pending.append(buffer, static_cast<size_t>(n));
        }
    }

    qmtest::TempFolder m_folder;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_port = 0;
    std::string m_pending;
};

}  // namespace peertest
