/*
 * Keeps the agent list's rows in order of arrival and builds each row's text from a stored display
 * name and a status word. AddAgent creates the row and then goes through SetAgentStatus, the one
 * place where text, picture and status word are set. Lookups by id walk the rows, while keys and
 * names sit in maps that outlive the rows.
 */
#include "console/core/AgentListModel.h"

namespace console {

namespace {

// Keys run 1 to this, then 0, 1, ... again.
constexpr uint32_t kLastKey = 20000;

}  // namespace

std::string CAgentListModel::StatusWord(EOnlineStatus status) {
    switch (status) {
        case EOnlineStatus::kAvailable:
            return "Available";
        case EOnlineStatus::kAway:
            return "Away";
        case EOnlineStatus::kBeRightBack:
            return "Be right back";
        case EOnlineStatus::kBusy:
            return "Busy";
        default:
            return std::string();
    }
}

std::string CAgentListModel::GetPlainName(const std::string& rowText) {
    // With no " (" the search gives npos and the whole text is returned. "Ann (Ops) (Away)" gives
    // "Ann", which is why GetDisplayNameAt uses the stored name instead.
    return rowText.substr(0, rowText.find(" ("));
}

int CAgentListModel::RowOf(const std::string& agentId) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].agentId == agentId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CAgentListModel::AddAgent(const std::string& agentId, const std::string& displayName,
                               EOnlineStatus status) {
    auto known = m_keys.find(agentId);
    if (known == m_keys.end()) {
        const uint32_t key = m_nextKey;
        known = m_keys.emplace(agentId, key).first;
        // After key 20000 comes 0, then 1 again, so a key alone does not identify an agent for
        // good.
        m_nextKey = key + 1 > kLastKey ? 0 : key + 1;
    }
    // The row starts with the bare name and the "not available" picture; SetAgentStatus below
    // completes it, for new and existing rows alike.
    if (RowOf(agentId) < 0) {
        m_names[agentId] = displayName;
        m_rows.push_back(Row{known->second, agentId, displayName, 1, status});
    }
    SetAgentStatus(agentId, status);
}

void CAgentListModel::SetAgentStatus(const std::string& agentId, EOnlineStatus status) {
    const int row = RowOf(agentId);
    if (row < 0) {
        return;
    }
    const std::string word = StatusWord(status);
    m_statusWords.SetAt(agentId, word);
    // The name as it was given: one holding "(" of its own stays whole.
    Row& shown = m_rows[static_cast<size_t>(row)];
    shown.text = m_names[agentId] + " (" + word + ")";
    shown.image = status == EOnlineStatus::kAvailable ? 0 : 1;
    shown.status = status;
}

void CAgentListModel::RemoveAgent(const std::string& agentId) {
    const int row = RowOf(agentId);
    if (row >= 0) {
        // Later rows move up by one, so row numbers obtained earlier no longer hold. The key and
        // name stay for the agent's return.
        m_rows.erase(m_rows.begin() + row);
    }
    m_statusWords.RemoveKey(agentId);
}

void CAgentListModel::Clear() {
    m_rows.clear();
    m_statusWords.RemoveAll();
}

int CAgentListModel::FindAgentItem(const std::string& agentId) const {
    return RowOf(agentId);
}

std::string CAgentListModel::GetAgentIdAt(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) {
        return std::string();
    }
    return m_rows[static_cast<size_t>(row)].agentId;
}

std::string CAgentListModel::GetDisplayNameAt(int row) const {
    const std::string id = GetAgentIdAt(row);
    auto name = m_names.find(id);
    return name != m_names.end() ? name->second : std::string();
}

std::string CAgentListModel::GetStatusWord(const std::string& agentId) const {
    std::string word;
    m_statusWords.Lookup(agentId, word);
    return word;
}

}  // namespace console
