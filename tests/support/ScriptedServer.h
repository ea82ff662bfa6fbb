#pragma once
// A scripted server for console tests: listens on a free loopback port, takes the console's one
// connection, records every byte the console sends (plain and, after the switch, decrypted),
// writes whatever the test scripts (each Send one write, so one TLS record once secure) and
// switches to TLS in the server role when told. The server identity is the process-wide one
// (CQMSecureConn::LoadServerIdentity).
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/QMSecureConn.h"
#include "common/QMSocketConn.h"
#include "tests/support/NetTestSupport.h"

namespace consoletest {

class ScriptedServer {
public:
    static constexpr int kWaitMs = 30000;

    ScriptedServer() {
        m_listener.Create();
        m_listener.Listen(0);
        m_port = m_listener.GetLocalPort();
    }
    ~ScriptedServer() { m_listener.Close(); }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return m_port; }

    // Waits for the console's connection.
    bool Accept(int timeoutMs = kWaitMs) {
        if (m_listener.WaitFor(POLLIN, timeoutMs) != 1) {
            return false;
        }
        std::unique_ptr<CQMSocketConn> accepted = m_listener.Accept();
        if (!accepted) {
            return false;
        }
        m_conn.Attach(std::move(accepted));
        return true;
    }

    bool Send(const std::string& bytes) {
        return m_conn.Send(bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    bool StartTls() { return m_conn.StartTls(nullptr, true); }
    void Close() { m_conn.Close(); }
    CQMSecureConn& Connection() { return m_conn; }

    // The next line the console sent (with its CR LF); empty when none came in time.
    std::string NextLine(int timeoutMs = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t end = m_pending.find("\r\n");
            if (end != std::string::npos) {
                std::string line = m_pending.substr(0, end + 2);
                m_pending.erase(0, end + 2);
                return line;
            }
            if (!Fill(deadline)) {
                return std::string();
            }
        }
    }
    // The next count bytes the console sent (a frame's payload); fewer when the time ran out.
    std::string NextBytes(size_t count, int timeoutMs = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_pending.size() < count && Fill(deadline)) {
        }
        std::string bytes = m_pending.substr(0, count);
        m_pending.erase(0, bytes.size());
        return bytes;
    }
    // The next MSG frame: its line and exactly the payload it announces.
    std::string NextFrame(int timeoutMs = kWaitMs) {
        std::string line = NextLine(timeoutMs);
        const size_t lengthStart = FourthToken(line);
        if (lengthStart == std::string::npos) {
            return line;
        }
        const size_t length = std::stoul(line.substr(lengthStart));
        return line + NextBytes(length, timeoutMs);
    }
    // True when the console closes within the time; what it sent meanwhile is kept.
    bool WaitForClose(int timeoutMs = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Fill(deadline)) {
        }
        return m_closed;
    }
    // Everything the console sent so far.
    const std::string& Bytes() const { return m_bytes; }
    bool Closed() const { return m_closed; }

private:
    using Clock = std::chrono::steady_clock;

    static size_t FourthToken(const std::string& line) {
        if (line.compare(0, 4, "MSG ") != 0) {
            return std::string::npos;
        }
        size_t pos = 0;
        for (int i = 0; i < 3; ++i) {
            pos = line.find(' ', pos);
            if (pos == std::string::npos) {
                return pos;
            }
            ++pos;
        }
        return pos;
    }

    // Reads what has arrived (one chunk at least, unless the time runs out or the console
    // closes).
    bool Fill(Clock::time_point deadline) {
        if (m_closed) {
            return false;
        }
        const std::string got = nettest::ReadUntil(
            m_conn, [](const std::string& data) { return !data.empty(); }, &m_closed,
            nettest::LeftMs(deadline));
        m_pending += got;
        m_bytes += got;
        return !got.empty();
    }

    CQMSocketConn m_listener;
    int m_port = 0;
    CQMSecureConn m_conn;
    std::string m_pending;
    std::string m_bytes;
    bool m_closed = false;
};

}  // namespace consoletest
