#pragma once

#include <string>

#include "common/Thread.h"

namespace console {

// Who the console signs in as and where: the agent id, its site, the password, the server's
// address and the display name the server gave. The one state of the console that more than one
// thread reads: the user-interface thread sets it, the connections' threads read it for the
// sign-in lines and write the display name of "AUTHED". Every member is guarded by one lock.
//
// Every path keeps one form of the id: the agent id upper-cased, which is also the login and the
// "UID" of every request; the site id is its part after "@".
class CAgentIdentity {
public:
    void SetCredentials(const std::string& agentId, const std::string& password);
    std::string GetAgentId() const;
    std::string GetSiteId() const;
    std::string GetPassword() const;
    // The password as the credentials line carries it (EscapeUrlText).
    std::string GetEscapedPassword() const;
    // "host:port" of the server signed in to.
    void SetServerAddress(const std::string& address);
    std::string GetServerAddress() const;
    void SetDisplayName(const std::string& name);
    // As the server named it; empty before.
    std::string GetDisplayName() const;

private:
    mutable msdk::Mutex m_lock;
    std::string m_strAgentId QM_GUARDED_BY(m_lock);
    std::string m_strSiteId QM_GUARDED_BY(m_lock);
    std::string m_strPassword QM_GUARDED_BY(m_lock);
    std::string m_strServerAddress QM_GUARDED_BY(m_lock);
    std::string m_strDisplayName QM_GUARDED_BY(m_lock);
};

}  // namespace console
