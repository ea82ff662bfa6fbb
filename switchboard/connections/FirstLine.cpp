/*
 * Reads the first line of a new connection without blocking and decides from its tokens what kind
 * of connection it is. TakeFirstLine is called again with the same string until the line is
 * complete; the line's tokens then go to ClassifyFirstLine, which also supplies the answer to
 * write, if there is one. Neither function keeps state between calls.
 */
#include "switchboard/connections/FirstLine.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/StringUtil.h"

namespace switchboard {

ConnectionKind ClassifyFirstLine(const std::vector<std::string>& tokens, PeerPlace peer,
                                 std::string& answer) {
    // Cleared first, so that a refusal or a Session leaves no answer from an earlier call.
    answer.clear();
    if (tokens.empty()) {
        return ConnectionKind::Refused;
    }
    const std::string& word = tokens[0];
    if (word == "VER" && tokens.size() >= 3) {
        const std::string& t = tokens[1];
        const std::string& kind = tokens[2];
        if (kind == "AGENT") {
            // An agent gets a fixed third token, while the other kinds get their own second token
            // back: "VER 5 AGENT" is answered with VER, 5, 2 and "VER 5 VJCL" with VER, 5, 5.
            answer = qm::JoinTokens({"VER", t, "2"});
            return ConnectionKind::Agent;
        }
        // From a remote peer these two words match no branch and end in Refused.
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

FirstLineRead TakeFirstLine(int fd, std::string& line, size_t maxLength) {
    // Keeps the subtraction below from wrapping round and room from being 0; a recv of 0 bytes
    // could return 0 and look like a closed peer.
    if (line.size() >= maxLength) {
        return FirstLineRead::Failed;
    }
    // A look first, so that only the line itself is taken: whatever follows it is the
    // connection's.
    char buffer[kFirstLineMax];
    const size_t room = std::min(sizeof buffer, maxLength - line.size());
    ssize_t seen;
    do {
        seen = recv(fd, buffer, room, MSG_PEEK | MSG_DONTWAIT);
    } while (seen < 0 && errno == EINTR);
    if (seen < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK ? FirstLineRead::Partial
                                                       : FirstLineRead::Failed;
    }
    if (seen == 0) {
        return FirstLineRead::Failed;
    }
    const char* end = static_cast<const char*>(memchr(buffer, '\n', static_cast<size_t>(seen)));
    // With 20 bytes waiting and the line feed at index 9, take is 10 and the other 10 stay in the
    // socket.
    const size_t take =
        end != nullptr ? static_cast<size_t>(end - buffer) + 1 : static_cast<size_t>(seen);
    ssize_t taken;
    do {
        taken = recv(fd, buffer, take, MSG_DONTWAIT);
    } while (taken < 0 && errno == EINTR);
    if (taken != static_cast<ssize_t>(take)) {
        return FirstLineRead::Failed;
    }
    line.append(buffer, take);
    if (end != nullptr) {
        return FirstLineRead::Complete;
    }
    // A line feed as the last allowed byte still counts as Complete; a full line without one
    // fails.
    return line.size() < maxLength ? FirstLineRead::Partial : FirstLineRead::Failed;
}

}  // namespace switchboard
