/*
 * Declares a report list that callers drive through the ISiteAgents interface by user id; row
 * numbers stay an inner matter.
 */
#pragma once

// The agents tab: the site's other online agents with their presence.

#include <wx/listctrl.h>

#include <string>
#include <vector>

#include "console/core/ChatServices.h"

class CQuillmereApp;

namespace console::ui {

class CAgentsPane : public wxListCtrl, public ISiteAgents {
public:
    CAgentsPane(wxWindow* parent, CQuillmereApp& app);

    int GetRowCount() const override;
    void AddAgent(const std::string& userId, const std::string& displayName,
                  EOnlineStatus status) override;
    void RemoveAgent(const std::string& userId) override;
    void SetAgentStatus(const std::string& userId, EOnlineStatus status) override;
    void ClearAll() override;
    void UpdateCaption() override;
    void ChatWithSelected() override;
    bool HasSelection() const;

private:
    // Gives -1 when the id is not listed; the add, remove and status calls test for that.
    long RowOf(const std::string& userId) const;

    CQuillmereApp& m_app;
    // Same order and length as the list's rows.
    std::vector<std::string> m_users;
};

}  // namespace console::ui
