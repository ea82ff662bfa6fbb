/*
 * Keeps a two-column list of agents in step with m_users, whose entry i is the user id of row i.
 * The list shows just the display name and status, so RowOf searches m_users to turn an id into a
 * row, and ChatWithSelected goes the other way. Each insert, delete and clear must touch both, and
 * nothing may sort the list alone.
 */
#include "console/ui/AgentsPane.h"

#include "console/core/QuillmereApp.h"

namespace console::ui {

CAgentsPane::CAgentsPane(wxWindow* parent, CQuillmereApp& app)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE),
      m_app(app) {
    AppendColumn("Agent", wxLIST_FORMAT_LEFT, 140);
    AppendColumn("Status", wxLIST_FORMAT_LEFT, 100);
}

int CAgentsPane::GetRowCount() const {
    return static_cast<int>(m_users.size());
}

long CAgentsPane::RowOf(const std::string& userId) const {
    for (size_t i = 0; i < m_users.size(); ++i) {
        if (m_users[i] == userId) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void CAgentsPane::AddAgent(const std::string& userId, const std::string& displayName,
                           EOnlineStatus status) {
    // An id already listed is updated in place, so adding it twice makes no second row; a new one
    // goes last in both.
    long row = RowOf(userId);
    if (row < 0) {
        row = InsertItem(GetItemCount(), wxString::FromUTF8(displayName));
        m_users.push_back(userId);
    } else {
        SetItem(row, 0, wxString::FromUTF8(displayName));
    }
    SetItem(row, 1, StatusLabel(status));
}

void CAgentsPane::RemoveAgent(const std::string& userId) {
    const long row = RowOf(userId);
    if (row >= 0) {
        DeleteItem(row);
        // With rows A, B, C, removing B leaves C as row 1 in both.
        m_users.erase(m_users.begin() + row);
    }
}

void CAgentsPane::SetAgentStatus(const std::string& userId, EOnlineStatus status) {
    const long row = RowOf(userId);
    if (row >= 0) {
        SetItem(row, 1, StatusLabel(status));
    }
}

void CAgentsPane::ClearAll() {
    DeleteAllItems();
    m_users.clear();
}

void CAgentsPane::UpdateCaption() {}

void CAgentsPane::ChatWithSelected() {
    const long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row >= 0 && row < static_cast<long>(m_users.size())) {
        m_app.StartAgentChat(m_users[static_cast<size_t>(row)]);
    }
}

bool CAgentsPane::HasSelection() const {
    return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) >= 0;
}

}  // namespace console::ui
