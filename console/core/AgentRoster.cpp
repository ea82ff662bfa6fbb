/*
 * Turns presence messages into the set of online agents and passes the changes to the agent pane.
 * Add and Remove keep the online list free of duplicates and tell the pane only about real
 * changes. The list is updated even while there is no pane. Names and presence are recorded
 * separately, and Remove leaves both in place.
 */
#include "console/core/AgentRoster.h"

#include <algorithm>

#include "console/core/TextHelpers.h"

namespace console {

void CAgentRoster::Add(const std::string& uid, const std::string& name, const std::string& word) {
    if (std::find(m_online.begin(), m_online.end(), uid) != m_online.end()) {
        return;
    }
    m_online.push_back(uid);
    if (ISiteAgents* agents = m_pane()) {
        agents->AddAgent(uid, name, StatusFromWord(word));
    }
}

void CAgentRoster::Remove(const std::string& uid) {
    auto it = std::find(m_online.begin(), m_online.end(), uid);
    if (it == m_online.end()) {
        return;
    }
    m_online.erase(it);
    if (ISiteAgents* agents = m_pane()) {
        agents->RemoveAgent(uid);
    }
}

void CAgentRoster::OnAgentOnline(const std::string& uid, const std::string& word,
                                 const std::string& base64Name) {
    const std::string name = Base64DecodeToCString(base64Name);
    m_displayNames.SetAt(uid, name);
    m_presence[uid] = StatusFromWord(word);
    Add(uid, name, word);
}

void CAgentRoster::OnAgentStatus(const std::string& word, const std::string& uid,
                                 const std::function<std::string(const std::string&)>& nameOf) {
    const EOnlineStatus status = StatusFromWord(word);
    m_presence[uid] = status;
    const bool known = std::find(m_online.begin(), m_online.end(), uid) != m_online.end();
    // A first status other than offline serves as a sign-on, but only for agent uids; presence is
    // recorded above for any uid. An offline status for an unknown uid falls through to Remove,
    // which finds nothing and returns.
    if (!known && status != EOnlineStatus::kOffline) {
        if (IsAgentUid(uid)) {
            Add(uid, nameOf(uid), word);
        }
        return;
    }
    if (status == EOnlineStatus::kOffline) {
        Remove(uid);
    } else if (ISiteAgents* agents = m_pane()) {
        agents->SetAgentStatus(uid, status);
    }
}

void CAgentRoster::OnAgentName(const std::string& uid, const std::string& base64Name) {
    m_displayNames.SetAt(uid, Base64DecodeToCString(base64Name));
}

}  // namespace console
