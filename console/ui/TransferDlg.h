#pragma once

// "Transfer Call": picks the agent a chat goes to, from the site's online agents.

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/ui/DialogHeader.h"

namespace console::ui {

class CTransferDlg : public wxDialog {
public:
    // The online agents, in order: each one's display name as the agent list keeps it (whole,
    // parentheses and all: never read back from a row's text) and its agent id. info shows a
    // refusal (the information box).
    CTransferDlg(wxWindow* parent, const std::vector<std::pair<std::string, std::string>>& agents,
                 std::function<void(const std::string&)> info);

    // After OK: the chosen agent's id.
    const std::string& GetSelectedAgent() const { return m_strSelectedAgent; }
    wxListCtrl& List() { return *m_pList; }
    // The "Transfer" button.
    void OnOK();

private:
    std::vector<std::string> m_listAgentIds;
    wxListCtrl* m_pList = nullptr;
    CDialogHeader* m_pHeader = nullptr;
    std::string m_strSelectedAgent;
    std::function<void(const std::string&)> m_info;
};

}  // namespace console::ui
