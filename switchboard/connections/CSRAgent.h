#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/QMClientSocket.h"
#include "common/Thread.h"
#include "switchboard/connections/AgentStatus.h"
#include "switchboard/connections/SignInThrottle.h"
#include "switchboard/connections/VisitorReplies.h"

class CProtocolMessage;

namespace switchboard {

// The server end of an agent console's connection: the sign-in dialogue (version, challenge, the
// switch to TLS, credentials), presence, session addresses, chat states, keep-alive and the MSG
// frames the console sends to the server, its site or one agent.
class CCSRAgent : public CQMClientSocket {
public:
    CCSRAgent();
    ~CCSRAgent() override;

    void OnIdle() override;
    // The end of the connection: unless a newer connection of the agent took its place, the
    // agent leaves the registry and the site map and the site learns it went.
    void OnClose(int code) override;
    std::string GetUserName() override;
    bool OnCommand(const std::string& line) override;
    bool OnMessage(const std::string& line, const std::string& payload) override;
    std::string GetSiteName();

    std::string GetDisplayName();
    bool IsSignedIn() const { return m_bSignedIn; }
    // Whether this connection was given the key for a chat session connection ("XFR").
    bool HasIssuedKey(const std::string& key);

private:
    bool HandleUsr(const std::vector<std::string>& tokens);
    bool HandleChallenge(const std::vector<std::string>& tokens);
    bool HandleDigest(const std::vector<std::string>& tokens);
    // The credentials step, slowed down by the sign-in throttle.
    bool HandleCredentials(const std::vector<std::string>& tokens);
    // Waits out a sign-in delay on the connection's own thread, holding no lock; false when the
    // connection or the server closed meanwhile.
    bool WaitBeforeAnswer(std::chrono::milliseconds delay);
    void LogFailedSignIn(const std::string& agentId, const std::string& peer,
                         const SignInThrottle::Failure& failure, const std::string& how);
    bool HandleExtraInfo(const std::vector<std::string>& tokens);
    bool HandleChange(const std::vector<std::string>& tokens);
    void RegisterAgent(const std::string& transactionId);
    // Sets a property of this connection's site-map entry while it holds that entry.
    void SetOwnSiteProperty(const std::string& property, const std::string& value);
    void HandleTransfer(const std::vector<std::string>& tokens);
    void HandleVisitState(const std::vector<std::string>& tokens);
    void SendReply(const std::string& code, const std::string& transactionId);

    // Messages addressed to the server; false ends the connection.
    bool OnServerMessage(CProtocolMessage& message);
    bool OnChatText(CProtocolMessage& message);
    bool OnCallAnswer(CProtocolMessage& message);
    void OnVisitorOnline(CProtocolMessage& message);
    void OnInvitation(CProtocolMessage& message);
    // The visitor information in the form given; whether with all pages, the message says.
    void OnVisitorInfo(CProtocolMessage& message, VisitorInfoForm form);
    void OnUrlPush(CProtocolMessage& message);
    void OnTyping(CProtocolMessage& message);
    void OnVisitorHistory(CProtocolMessage& message);
    void OnBlockVisitor(CProtocolMessage& message);
    void OnPutData(CProtocolMessage& message);
    void OnGetData(CProtocolMessage& message);
    void OnChangePassword(CProtocolMessage& message);

    std::atomic<int32_t> m_nMissedPings{0};
    std::string m_strChallenge;
    // The identity fields are written on the connection's thread and read by others.
    msdk::Mutex m_fieldsMutex;
    std::string m_strAgentId QM_GUARDED_BY(m_fieldsMutex);
    std::string m_strDisplayName QM_GUARDED_BY(m_fieldsMutex);
    std::string m_strSite QM_GUARDED_BY(m_fieldsMutex);
    std::atomic<int32_t> m_nStatus{kStatusOther};
    std::atomic<bool> m_bRegistered{false};
    std::atomic<bool> m_bSignedIn{false};
    // The departments as the site map holds them, once "EXT" has read them.
    std::string m_strDepartmentList QM_GUARDED_BY(m_fieldsMutex);
    bool m_bHasDepartments QM_GUARDED_BY(m_fieldsMutex) = false;
    std::set<std::string> m_issuedKeys QM_GUARDED_BY(m_fieldsMutex);
    std::atomic<bool> m_bEnded{false};
};

}  // namespace switchboard
