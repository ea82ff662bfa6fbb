#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/QMClientSocket.h"
#include "common/Thread.h"

class CProtocolMessage;

namespace switchboard {

// The server end of a chat session connection: one per agent taking part in a chat. Every
// connection of a session is filed under the session key in the site map, so that a relay to
// "ALL" reaches exactly the session's other participants.
//
// A first line is taken only from an agent signed in on this server, from the same address as
// its sign-in connection, and only with a key this server gave it: a key it handed out ("XFR")
// or rang it for, or the key of a visitor chat of its site that was given to it (SessionGrants.h);
// anything else is closed without a word.
class CRelayConnection : public CQMClientSocket {
public:
    explicit CRelayConnection(std::vector<std::string> firstLine);
    ~CRelayConnection() override;

    void OnIdle() override;
    std::string GetUserName() override;
    bool OnConnected(bool connected) override;
    // The end of the connection: out of the session, "BYE" to the others, and the agent leaves
    // the visitor's chat it had answered or joined.
    void OnClose(int code) override;
    bool OnCommand(const std::string& line) override;
    bool OnMessage(const std::string& line, const std::string& payload) override;
    // Joined with "ANS", which told the session's other participants.
    bool WasAnnounced() const { return m_bJoinedInOpen; }

private:
    bool OnTokens(const std::vector<std::string>& tokens);
    bool OpenSession();
    // Whether the first line's agent and key may open this session from this peer.
    bool IsAuthorised(const std::string& word);
    void Ring(const std::vector<std::string>& tokens);
    void RelayToSession(const std::string& line, const std::string& payload);
    bool OnServerMessage(CProtocolMessage& message);
    // The chat this connection answered or joined; its end leaves that chat.
    void TakeChat(const std::string& chatterId, const std::string& visitorKey);
    void OnCallAnswer(CProtocolMessage& message);
    bool OnChatText(CProtocolMessage& message);
    void OnJoinCall(CProtocolMessage& message);
    void OnConferenceJoin(CProtocolMessage& message);
    void OnTransferComplete(CProtocolMessage& message);
    // Whether a system text also makes this agent the one the chat page names as typing.
    enum class TypingName { Unchanged, ThisAgent };
    // The joined or transferred text with the display name, into the visitor's pending text and
    // transcript; false when the visitor's record of this site is gone.
    bool WriteSystemText(const std::string& visitorKey, const std::u16string& setting,
                         TypingName typingName);
    void EndSession();
    // The session's key when this connection joined it with "ANS", else empty.
    std::string JoinedChatKey() const;
    std::string RegistryName();

    std::vector<std::string> m_firstLine;
    int32_t m_nMissedPings = 0;
    std::string m_strUser;
    std::string m_strDisplayName;
    std::string m_strSite;
    std::string m_strSessionKey;
    // Joined with "ANS", which tells the session's other agents: a supervisor watching the chat
    // of that key may push pages into it.
    bool m_bJoinedInOpen = false;
    // Written on the connection's thread, read by the end of the connection.
    msdk::Mutex m_fieldsMutex;
    std::string m_strChatterId QM_GUARDED_BY(m_fieldsMutex);
    std::string m_strVisitorKey QM_GUARDED_BY(m_fieldsMutex);
    bool m_bRegistered = false;
};

// Closes the sessions of the chat's key that the chat's agents were never told of ("USR" or
// "RECONNECT"), except the agent's own: the agent has just taken the chat, and a colleague who
// opened one while the chat was ringing hears no more of it.
void CloseUnannouncedSessions(const std::string& chatKey, const std::string& agentId);

}  // namespace switchboard
