#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/QMClientSocket.h"
#include "switchboard/connections/SignInThrottle.h"

class CProtocolMessage;

namespace switchboard {

// Presence numbers of an agent.
enum EAgentStatus : int32_t {
    kStatusAvailable = 1,
    kStatusAway = 2,
    kStatusBeRightBack = 3,
    kStatusBusy = 4,
    kStatusOther = 6,
};

// The number of a presence word; the current number for an unknown word.
int32_t StatusFromWord(const std::string& word, int32_t current);
// The word of a presence number; "OLN" for any number outside 1 to 4.
std::string WordFromStatus(int32_t status);

}  // namespace switchboard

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
    virtual std::string GetSiteName();

    std::string GetDisplayName();
    bool IsSignedIn() const { return m_bSignedIn; }
    bool IsRegistered() const { return m_bRegistered; }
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
                         const switchboard::SignInThrottle::Failure& failure,
                         const std::string& how);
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
    void OnVisitorInfo(CProtocolMessage& message, bool compressed);
    void OnUrlPush(CProtocolMessage& message);
    void OnTyping(CProtocolMessage& message);
    void OnVisitorHistory(CProtocolMessage& message);
    void OnBlockVisitor(CProtocolMessage& message);
    void OnPutData(CProtocolMessage& message);
    void OnGetData(CProtocolMessage& message);
    void OnChangePassword(CProtocolMessage& message);
    // Whether the visitor has a record of this connection's site; of another site.
    bool IsOwnSiteVisitor(const std::string& visitorKey);
    bool IsOtherSiteVisitor(const std::string& visitorKey);

    std::atomic<int32_t> m_nMissedPings{0};
    std::string m_strChallenge;
    std::string m_strAgentId;
    std::string m_strDisplayName;
    std::string m_strSite;
    std::atomic<int32_t> m_nStatus{switchboard::kStatusOther};
    std::atomic<bool> m_bRegistered{false};
    std::atomic<bool> m_bSignedIn{false};
    std::vector<std::string> m_departments;
    // The departments as the site map holds them, once "EXT" has read them.
    std::string m_strDepartmentList;
    bool m_bHasDepartments = false;
    // The identity fields are written on the connection's thread and read by others.
    std::mutex m_fieldsMutex;
    std::set<std::string> m_issuedKeys;
    std::atomic<bool> m_bEnded{false};
};

namespace switchboard {

// The maker of agent connections for the acceptor.
std::unique_ptr<CQMClientSocket> MakeAgentConnection(const std::vector<std::string>& firstLine);

// The upper-cased user and site parts of an agent id "user@site"; empty without an at sign.
std::string AgentUser(const std::string& agentId);
std::string AgentSite(const std::string& agentId);

struct VisitorRecord;

// Site names compare without case.
bool SameSite(const std::string& a, const std::string& b);
// The record of the key when it is a visitor of the site, else null; the caller holds
// VisitorMapMutex. Another site's visitor is treated as unknown.
VisitorRecord* FindSiteVisitorLocked(const std::string& visitorKey, const std::string& site);

// The chat history page of a visitor: the site's newest five chats of the address or the key.
// Empty when no data-access object can be made.
std::string BuildHistoryPage(const std::string& site, const std::string& address,
                             const std::string& visitorKey);

// The password form that is hashed and compared: the sign-in token with its "%hh" escapes
// decoded to bytes ("+" stays as it is), so that the same UTF-8 text signs in whatever the
// console escaped.
std::string DecodeSignInPassword(const std::string& token);

// The credentials check of an identified connection (ownId and site from its digest step; lineId
// and password from the credentials line): "" and the user's display name on success, else the
// reply code, "919" or "911". Every way to fail checks the password once too, against a dummy
// hash of the configured rounds when there is no usable stored hash, so that an unknown agent is
// refused as slowly as a wrong password.
std::string CheckAgentCredentials(const std::string& ownId, const std::string& site,
                                  const std::string& lineId, const std::string& password,
                                  std::u16string& displayName);

// The password check the credentials check runs (qm::VerifyPassword); tests put their own in to
// see what was checked. An empty function puts the real one back.
using PasswordCheck = std::function<bool(const std::string& password, const std::string& stored)>;
void SetPasswordCheckForTesting(PasswordCheck check);

}  // namespace switchboard
