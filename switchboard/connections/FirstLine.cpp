#include "switchboard/connections/FirstLine.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "common/StringUtil.h"

namespace switchboard {

ConnectionKind ClassifyFirstLine(const std::vector<std::string>& tokens, PeerPlace peer,
                                 std::string& answer) {
    answer.clear();
    if (tokens.empty()) {
        return ConnectionKind::Refused;
    }
    const std::string& word = tokens[0];
    if (word == "VER" && tokens.size() >= 3) {
        const std::string& t = tokens[1];
        const std::string& kind = tokens[2];
        if (kind == "AGENT") {
            answer = qm::JoinTokens({"VER", t, "2"});
            return ConnectionKind::Agent;
        }
        if ((kind == "TC2" || kind == "TC") && peer == PeerPlace::Loopback) {
            answer = qm::JoinTokens({"VER", t, t});
            return ConnectionKind::VisitorRequests;
        }
        if (kind == "VJCL") {
            answer = qm::JoinTokens({"VER", t, t});
            return ConnectionKind::Applet;
        }
        return ConnectionKind::Refused;
    }
    if (word == "USR" && tokens.size() >= 5) {
        return ConnectionKind::Session;
    }
    if ((word == "ANS" || word == "RECONNECT") && tokens.size() >= 7) {
        return ConnectionKind::Session;
    }
    return ConnectionKind::Refused;
}

bool ReadFirstLine(CQMSocketConn& socket, std::string& line, int firstByteMs, int lineMs,
                   size_t maxLength) {
    using Clock = std::chrono::steady_clock;
    line.clear();
    const Clock::time_point start = Clock::now();
    const Clock::time_point lineDeadline = start + std::chrono::milliseconds(lineMs);
    const Clock::time_point firstByteDeadline =
        std::min(lineDeadline, start + std::chrono::milliseconds(firstByteMs));
    while (line.size() < maxLength) {
        const Clock::time_point deadline = line.empty() ? firstByteDeadline : lineDeadline;
        int remaining = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (remaining <= 0 || socket.WaitFor(POLLIN, remaining) != 1) {
            return false;
        }
        // One byte at a time: whatever follows the line is the connection's, not ours.
        char c;
        int n = socket.RecvSome(&c, 1);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return false;
        }
        line.push_back(c);
        if (c == '\n') {
            return true;
        }
    }
    return false;
}

}  // namespace switchboard
