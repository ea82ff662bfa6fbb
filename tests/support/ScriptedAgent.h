#pragma once
// A scripted agent console for tests: connects to a server, runs the sign-in dialogue as the
// console does (the switch to TLS trusts whatever CQMSecureConn::SetTrustedCertificate names),
// sends lines and MSG frames and records every byte it receives, split into lines and frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Encoding.h"
#include "common/MD5.h"
#include "common/ProtocolMessage.h"
#include "common/QMSecureConn.h"
#include "common/StringUtil.h"

namespace agenttest {

// One thing the server sent: a command line (with its CR LF) or a MSG frame (its header line
// and its payload).
struct Received {
    std::string line;
    std::string payload;
    bool frame = false;

    // The payload as a header-block message.
    CProtocolMessage Message() const {
        CProtocolMessage message;
        message.Parse(payload);
        return message;
    }
    std::vector<std::string> Tokens() const { return qm::Tokenize(qm::TrimCopy(line)); }
};

// A message of the type with the headers (in their order) and the body, as a console sends it.
inline CProtocolMessage MakeMessage(const std::string& type,
                                    const std::vector<std::pair<std::string, std::string>>& headers,
                                    const std::string& body = std::string()) {
    CProtocolMessage message;
    message.SetHeader("Content-Type", type);
    for (const auto& [name, value] : headers) {
        message.SetHeader(name, value);
    }
    message.SetBody(body);
    return message;
}

class ScriptedAgent {
public:
    // How long the answer to the credentials may take: the server's wait after repeated failures
    // plus a password check under the sanitizers.
    static constexpr int kCredentialsReplyMs = 30000;
    // The bound of every wait for something the server is to send. A wait ends as soon as it is
    // met, so the bound only matters on a machine so loaded that the server is slow to answer.
    static constexpr int kWaitMs = 30000;

    ScriptedAgent() = default;
    ScriptedAgent(const ScriptedAgent&) = delete;
    ScriptedAgent& operator=(const ScriptedAgent&) = delete;

    bool Connect(int port, const std::string& host = "127.0.0.1") {
        return m_conn.Connect(host, port, false);
    }
    // Connects from a given local address (any of 127/8 on loopback), with the receive buffer
    // shrunk to the given bytes (0 leaves it), as a console on a slow link would.
    bool ConnectFrom(int port, const std::string& localAddress, int receiveBuffer = 0,
                     const std::string& host = "127.0.0.1") {
        auto socket = std::make_unique<CQMSocketConn>();
        if (!socket->Create()) {
            return false;
        }
        if (receiveBuffer > 0) {
            setsockopt(socket->GetHandle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer,
                       sizeof receiveBuffer);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) != 1 ||
            bind(socket->GetHandle(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            !socket->Connect(host, port)) {
            return false;
        }
        m_conn.Attach(std::move(socket));
        m_conn.SetVerifyHost(host);
        return true;
    }

    // The next transaction id, as the console counts them.
    std::string NextId() { return std::to_string(m_nextId++); }

    bool SendRaw(const std::string& bytes) {
        return m_conn.Send(bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    bool SendTokens(const std::vector<std::string>& tokens) {
        return SendRaw(qm::JoinTokens(tokens));
    }
    // A MSG frame with the next transaction id to the target ("SVR", "ALL", an agent id).
    bool SendFrame(const std::string& target, const std::string& payload,
                   const std::string& flag = "N") {
        return SendRaw(
            qm::JoinTokens({"MSG", NextId(), flag, std::to_string(payload.size()), target}) +
            payload);
    }
    bool SendMessage(const std::string& target, CProtocolMessage message) {
        return SendFrame(target, message.Serialize());
    }

    // Takes the next line or frame not yet taken; false on a time-out or when the server closed.
    bool Next(Received& out, int timeoutMs = kWaitMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_unread.empty()) {
            if (!TakeItem() && !Fill(deadline)) {
                return false;
            }
        }
        out = m_unread.front();
        m_unread.pop_front();
        return true;
    }
    // The next line's text (frames are returned as their header line); empty on time-out.
    std::string NextLine(int timeoutMs = kWaitMs) {
        Received item;
        return Next(item, timeoutMs) ? item.line : std::string();
    }
    // Takes the first item not yet taken that matches, reading on as needed; the items it passes
    // stay for Next and later waits.
    bool WaitFor(const std::function<bool(const Received&)>& match, Received& out,
                 int timeoutMs = kWaitMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t checked = 0;
        while (true) {
            for (; checked < m_unread.size(); ++checked) {
                if (match(m_unread[checked])) {
                    out = m_unread[checked];
                    m_unread.erase(m_unread.begin() + static_cast<std::ptrdiff_t>(checked));
                    return true;
                }
            }
            if (!TakeItem() && !Fill(deadline)) {
                return false;
            }
        }
    }
    // The first line that is exactly this text (with its CR LF).
    bool WaitForLine(const std::string& line, int timeoutMs = kWaitMs) {
        Received r;
        return WaitFor([&](const Received& item) { return item.line == line; }, r, timeoutMs);
    }
    // The first frame whose message has this Content-Type.
    bool WaitForMessage(const std::string& contentType, Received& out, int timeoutMs = kWaitMs) {
        return WaitFor(
            [&](const Received& r) {
                return r.frame && r.Message().GetHeader("Content-Type") == contentType;
            },
            out, timeoutMs);
    }
    // True when the server closes within the time; what arrived meanwhile is recorded.
    bool WaitForClose(int timeoutMs = kWaitMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            while (TakeItem()) {
            }
            if (!Fill(deadline)) {
                return m_closed;
            }
        }
        return false;
    }
    // Nothing arrives within the time (and the connection stays open).
    bool Silent(int timeoutMs = 500) {
        Received item;
        return m_unread.empty() && !Next(item, timeoutMs) && !m_closed;
    }

    // Every line and frame received so far, in order.
    const std::vector<Received>& Log() const { return m_log; }
    // How long the server took to answer the last credentials line.
    std::chrono::nanoseconds CredentialsWait() const { return m_credentialsWait; }
    // Every byte received so far, exactly.
    const std::string& Bytes() const { return m_bytes; }
    bool Closed() const { return m_closed; }
    CQMSecureConn& Connection() { return m_conn; }

    // The console's sign-in dialogue up to the credentials line, which is sent but not waited
    // for; the lines the server sent, in order. False when the dialogue broke off before.
    bool SendCredentials(const std::string& agentId, const std::string& password,
                         std::vector<std::string>& lines) {
        SendTokens({"VER", NextId(), "AGENT", "QM05", "CVR1"});
        lines.push_back(NextLine());
        SendTokens({"CVR", NextId(), "AGENT", "4.0.0.0"});
        lines.push_back(NextLine());
        SendTokens({"USR", NextId(), "RSH", "GET"});
        lines.push_back(NextLine());
        std::vector<std::string> challenge = qm::Tokenize(qm::TrimCopy(lines.back()));
        // A console that switches with plain bytes still unread would be fooled; so is this one.
        if (challenge.size() != 5 || !m_pending.empty() || !m_conn.StartTls(nullptr, false)) {
            return false;
        }
        SendTokens(
            {"USR", NextId(), "RSH", "REC", qm::SaltedMd5Hex(challenge[4]), agentId, "notused"});
        lines.push_back(NextLine());
        m_credentialsSent = Clock::now();
        return SendTokens({"USR", NextId(), "QMA", "S", agentId, qm::UrlEncode(password)});
    }

    // The console's sign-in dialogue up to "AUTHED" (or the refusal code); returns the lines the
    // server sent, in order. The password is escaped as the console escapes it.
    std::vector<std::string> SignIn(const std::string& agentId, const std::string& password,
                                    bool* signedIn = nullptr) {
        std::vector<std::string> lines;
        bool ok = false;
        if (SendCredentials(agentId, password, lines)) {
            // The server may hold the answer back after failed sign-ins.
            lines.push_back(NextLine(kCredentialsReplyMs));
            m_credentialsWait = Clock::now() - m_credentialsSent;
            std::vector<std::string> reply = qm::Tokenize(qm::TrimCopy(lines.back()));
            ok = reply.size() == 4 && reply[2] == "AUTHED";
        }
        if (signedIn != nullptr) {
            *signedIn = ok;
        }
        return lines;
    }

    // Sign-in and "EXT"; false unless signed in and the extra information arrived.
    bool SignInWithExtraInfo(const std::string& agentId, const std::string& password) {
        bool signedIn = false;
        SignIn(agentId, password, &signedIn);
        Received info;
        return signedIn && SendTokens({"EXT", NextId(), agentId}) &&
               WaitForMessage("application/x-extrainfo", info);
    }

    // Sign-in, "EXT" and the first "CHG" with the word; false unless signed in, the extra
    // information arrived and the server has handled the "CHG".
    bool SignInAndRegister(const std::string& agentId, const std::string& password,
                           const std::string& word = "NLN") {
        if (!SignInWithExtraInfo(agentId, password)) {
            return false;
        }
        if (!SendTokens({"CHG", NextId(), word, "1"}) || !SendTokens({"PNG"})) {
            return false;
        }
        // The server handles a connection's lines in order: the answer means it is registered.
        Received pong;
        return WaitFor([](const Received& r) { return r.line == "QNG\r\n"; }, pong);
    }

private:
    using Clock = std::chrono::steady_clock;

    // Moves one whole item from the bytes read to the items not yet taken.
    bool TakeItem() {
        size_t end = m_pending.find("\r\n");
        if (end == std::string::npos) {
            return false;
        }
        Received item;
        item.line = m_pending.substr(0, end + 2);
        std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(item.line));
        size_t used = end + 2;
        if (tokens.size() >= 4 && tokens[0] == "MSG") {
            size_t length = static_cast<size_t>(strtoul(tokens[3].c_str(), nullptr, 10));
            if (m_pending.size() < used + length) {
                return false;
            }
            item.frame = true;
            item.payload = m_pending.substr(used, length);
            used += length;
        }
        m_pending.erase(0, used);
        m_log.push_back(item);
        m_unread.push_back(item);
        return true;
    }

    bool Fill(Clock::time_point deadline) {
        if (m_closed) {
            return false;
        }
        char buffer[65536];
        while (true) {
            if (!m_conn.HasPendingData()) {
                int left = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                        .count());
                if (left <= 0 || m_conn.GetConn() == nullptr ||
                    m_conn.GetConn()->WaitFor(POLLIN, left) != 1) {
                    return false;
                }
            }
            int n = m_conn.Recv(buffer, sizeof buffer);
            if (n == -2) {
                continue;
            }
            if (n <= 0) {
                m_closed = true;
                return false;
            }
            m_pending.append(buffer, static_cast<size_t>(n));
            m_bytes.append(buffer, static_cast<size_t>(n));
            return true;
        }
    }

    CQMSecureConn m_conn;
    int m_nextId = 1;
    std::string m_pending;
    std::string m_bytes;
    std::vector<Received> m_log;
    std::deque<Received> m_unread;
    bool m_closed = false;
    Clock::time_point m_credentialsSent;
    std::chrono::nanoseconds m_credentialsWait{0};
};

// As the console answers a ring: a session key and address from "XFR", a session connection
// there ("USR", then TLS) and "application/x-call-answer" for the visitor, the last one handled
// once the server answers a "PNG" on the session connection. The session connection, or null
// with what went wrong in error.
inline std::unique_ptr<ScriptedAgent> AnswerRing(ScriptedAgent& agent, const std::string& agentId,
                                                 const std::u16string& displayName,
                                                 const std::string& visitorKey,
                                                 const std::string& chatKey, std::string& error) {
    const std::string id = agent.NextId();
    agent.SendTokens({"XFR", id, "RS"});
    Received r;
    if (!agent.WaitFor(
            [&](const Received& item) { return item.line.rfind("XFR " + id + " ", 0) == 0; }, r)) {
        error = "no XFR answer";
        return nullptr;
    }
    const std::vector<std::string> tokens = r.Tokens();
    const size_t colon = tokens.size() == 6 ? tokens[3].rfind(':') : std::string::npos;
    if (colon == std::string::npos) {
        error = "unexpected XFR answer " + r.line;
        return nullptr;
    }
    const std::string name = qm::Base64EncodeWide(displayName);
    auto session = std::make_unique<ScriptedAgent>();
    if (!session->Connect(std::atoi(tokens[3].substr(colon + 1).c_str()),
                          tokens[3].substr(0, colon)) ||
        !session->SendTokens({"USR", "1", agentId, tokens[5], name}) ||
        session->NextLine() != "USR 1 OK " + agentId + "\r\n" ||
        !session->Connection().StartTls(nullptr, false)) {
        error = "the session connection was refused";
        return nullptr;
    }
    session->SendMessage("SVR",
                         MakeMessage("application/x-call-answer", {{"VisitorKey", visitorKey},
                                                                   {"UID", agentId},
                                                                   {"ChatterID", chatKey},
                                                                   {"DisplayName", name}}));
    session->SendTokens({"PNG"});
    if (!session->WaitForLine("QNG\r\n")) {
        error = "the session connection did not answer";
        return nullptr;
    }
    return session;
}

}  // namespace agenttest
