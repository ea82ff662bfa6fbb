/*
 * Holds the sign-in identity and hands out copies, taking the one lock for each access so that no
 * thread sees a string half rewritten. SetCredentials changes id, site and password together. Two
 * getter calls are two separate lockings, so a change can fall between them.
 */
#include "console/core/AgentIdentity.h"

#include "common/StringUtil.h"
#include "console/core/WorkspaceServices.h"

namespace console {

void CAgentIdentity::SetCredentials(const std::string& agentId, const std::string& password) {
    std::string site;
    const std::string upper = qm::ToUpper(agentId);
    qm::GetLoginSite(upper, site);
    CMutexLock lock(&m_lock);
    m_strAgentId = upper;
    // An id without "@" gets an empty site, whatever GetLoginSite wrote.
    m_strSiteId = upper.find('@') != std::string::npos ? site : std::string();
    m_strPassword = password;
}

std::string CAgentIdentity::GetAgentId() const {
    CMutexLock lock(&m_lock);
    return m_strAgentId;
}

std::string CAgentIdentity::GetSiteId() const {
    CMutexLock lock(&m_lock);
    return m_strSiteId;
}

std::string CAgentIdentity::GetPassword() const {
    CMutexLock lock(&m_lock);
    return m_strPassword;
}

std::string CAgentIdentity::GetEscapedPassword() const {
    // GetPassword takes the lock itself, so it must not be held here; the escaping works on the
    // copy.
    return EscapeUrlText(GetPassword());
}

void CAgentIdentity::SetServerAddress(const std::string& address) {
    CMutexLock lock(&m_lock);
    m_strServerAddress = address;
}

std::string CAgentIdentity::GetServerAddress() const {
    CMutexLock lock(&m_lock);
    return m_strServerAddress;
}

void CAgentIdentity::SetDisplayName(const std::string& name) {
    CMutexLock lock(&m_lock);
    m_strDisplayName = name;
}

std::string CAgentIdentity::GetDisplayName() const {
    CMutexLock lock(&m_lock);
    return m_strDisplayName;
}

}  // namespace console
