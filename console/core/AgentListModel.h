#pragma once

// The rows of the agent list: one per online agent of the site, its text the agent's display
// name and its status word in parentheses, its picture the available one or the other. Each
// agent id keeps a row key for the list's life and its display name, so a presence change finds
// the right row and never reads the name back from the row's text. On the user-interface thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/core/MapNoCaseStrings.h"
#include "console/core/Presence.h"

namespace console {

class CAgentListModel {
public:
    struct Row {
        uint32_t key = 0;
        std::string agentId;  // the row's own: keys repeat after 20001 agents
        std::string text;
        int image = 1;  // 0 available, 1 any other status
        EOnlineStatus status = EOnlineStatus::kAvailable;
    };

    // Adds the agent's row at the end, or again when it had none; then shows the status. An
    // agent with a row keeps the name it has.
    void AddAgent(const std::string& agentId, const std::string& displayName, EOnlineStatus status);
    // Rewrites the agent's row; nothing for an agent without one.
    void SetAgentStatus(const std::string& agentId, EOnlineStatus status);
    void RemoveAgent(const std::string& agentId);
    void Clear();

    // The agent's row, or -1.
    int FindAgentItem(const std::string& agentId) const;
    // The row's agent id, or "" for a row that is none.
    std::string GetAgentIdAt(int row) const;
    // The row's display name as it was given, or "".
    std::string GetDisplayNameAt(int row) const;
    const std::vector<Row>& Rows() const { return m_rows; }
    // The status word last shown for the agent, "" when it has no row.
    std::string GetStatusWord(const std::string& agentId) const;

    // "Available", "Away", "Be right back", "Busy"; "" for any other status.
    static std::string StatusWord(EOnlineStatus status);
    // The text before its first " (", or all of it.
    static std::string GetPlainName(const std::string& rowText);

private:
    int RowOf(const std::string& agentId) const;

    std::map<std::string, uint32_t> m_keys;  // never removed: a returning agent keeps its key
    std::map<std::string, std::string> m_names;
    CMapNoCaseStrings m_statusWords;
    uint32_t m_nextKey = 1;
    std::vector<Row> m_rows;
};

}  // namespace console
