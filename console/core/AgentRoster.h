#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/core/ChatServices.h"
#include "console/core/MapNoCaseStrings.h"
#include "console/core/Presence.h"

namespace console {

// The site's other agents as the agent connection's presence lines tell of them: who is online
// (in the order they came), their display names (any case of the id finds one) and their
// presence; the agents tab, when there is one, shows the online ones. On the user-interface
// thread.
class CAgentRoster {
public:
    // The agents tab as it is now; null while there is none.
    using Pane = std::function<ISiteAgents*()>;

    explicit CAgentRoster(Pane pane) : m_pane(std::move(pane)) {}

    const std::vector<std::string>& Online() const { return m_online; }
    // Signed out: nobody is online any more, so that the next sign-in's list adds everyone again.
    void ClearOnline() { m_online.clear(); }
    // Adds an agent not online yet (with the status of its word) to the list and the tab.
    void Add(const std::string& uid, const std::string& name, const std::string& word);
    void Remove(const std::string& uid);
    void Clear() { m_online.clear(); }
    CMapNoCaseStrings& DisplayNames() { return m_displayNames; }
    std::map<std::string, EOnlineStatus>& Presence() { return m_presence; }
    // The agent names that the agent-status handler keeps.
    std::vector<std::string>& Names() { return m_names; }

    // "ILN": an agent online at sign-in, with its status word and base64 display name.
    void OnAgentOnline(const std::string& uid, const std::string& word,
                       const std::string& base64Name);
    // "NLN": a status word; an agent not online yet is added (named by nameOf), one gone
    // offline removed, any other's status shown.
    void OnAgentStatus(const std::string& word, const std::string& uid,
                       const std::function<std::string(const std::string&)>& nameOf);
    // "LST" and "JOI": an agent's base64 display name.
    void OnAgentName(const std::string& uid, const std::string& base64Name);

private:
    Pane m_pane;
    std::vector<std::string> m_online;
    CMapNoCaseStrings m_displayNames;
    std::map<std::string, EOnlineStatus> m_presence;
    std::vector<std::string> m_names;
};

}  // namespace console
