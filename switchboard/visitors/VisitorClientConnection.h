#pragma once

#include <string>
#include <vector>

#include "common/QMClientSocket.h"

class CParamMap;

namespace switchboard {

// Where a visitor request's replies go.
enum class ReplyTarget {
    // The connection's socket (a gateway on the "TC" kind of connection).
    Socket,
    // The reply text, for the pipe, which sends it itself.
    Capture,
};

// Answers the web gateway's visitor requests: one request line in, one reply out. On the pipe
// it runs in capture mode, where every send appends to the reply text instead of reaching a
// socket; for TCP peers of the "TC" kind it writes to its socket.
//
// A request is tokens separated by blanks: the command word, a count echoed in "_R" replies,
// usually the visitor key (or the site), then usually a URL-encoded name=value list. A request
// with too few tokens, an unknown word or a missing argument is refused: OnCommand answers false
// and the pipe replies "error". Site names are upper-cased where they enter. A visitor key whose
// record belongs to another site than the request's is treated as unknown, and requests that
// would create or take over such a record are refused.
class CVisitorClientConnection : public CQMClientSocket {
public:
    explicit CVisitorClientConnection(ReplyTarget target);

    int Send(const char* bytes, int length) override;
    bool OnCommand(const std::string& line) override;
    // Gateway peers send no frames: closes the connection.
    bool OnMessage(const std::string& line, const std::string& payload) override;

    std::string GetReplyText() const { return m_replyText; }

private:
    using Tokens = std::vector<std::string>;

    // Every reply is one line: the value (or the tokens joined by blanks) with every carriage
    // return and line feed dropped, then one carriage return and line feed.
    bool ReplyLine(const std::string& value);
    bool ReplyTokens(const Tokens& tokens);

    // Tracking and presence.
    bool OnVersion(const Tokens& tokens);
    bool OnTrackVisitor(const Tokens& tokens);
    // Whether the department token of a presence request is URL-encoded ("SOL2") or not ("SOL").
    enum class DepartmentForm { Plain, UrlEncoded };
    bool OnSiteOnline(const Tokens& tokens, DepartmentForm form);
    bool OnGeoLocation(const Tokens& tokens);
    bool OnInvitingAgent(const Tokens& tokens);
    bool OnChatAgents(const Tokens& tokens);
    bool OnVisitorName(const Tokens& tokens);
    bool OnEngaged(const Tokens& tokens);
    bool OnChatClose(const Tokens& tokens);
    // Opening and ending a chat.
    bool OnOpenChat(const Tokens& tokens);
    bool OnSurvey(const Tokens& tokens);
    bool OnChatExit(const Tokens& tokens);
    // Conversation and polling.
    bool OnVisitorMessage(const Tokens& tokens);
    bool OnVisitorTyping(const Tokens& tokens);
    bool OnWhosTyping(const Tokens& tokens);
    bool OnInvitationText(const Tokens& tokens);
    bool OnChatStatus(const Tokens& tokens);
    bool OnChatControl(const Tokens& tokens);

    ReplyTarget m_target;
    std::string m_replyText;
};

}  // namespace switchboard
