#pragma once

// The options dialog "Quillmere Settings": the console's personal settings on a property grid
// in three categories, with a help area for the selected row. It reads every value when it is
// made and writes them back at OK; Cancel (or Escape) writes nothing.

#include <wx/dialog.h>
#include <wx/propgrid/manager.h>

#include <functional>
#include <map>
#include <string>

#include "console/workspace/PropertyGridOptions.h"

class CSettings;

namespace console::ui {

class CPropertyGridDlg : public wxDialog {
public:
    // navigateGroupPage: the agents' group page goes to a new address at once (may be empty).
    CPropertyGridDlg(wxWindow* parent, CSettings& settings,
                     std::function<void(const std::string&)> navigateGroupPage);

    wxPropertyGridManager* GetGridManager() { return m_pManager; }
    // The row of an id (150, 151, 152, 153, 161, 163, 210); null when there is none.
    wxPGProperty* FindItem(int id) const;
    // The Yes/No row of a value name ("AwayIdle", "StartWithWindows", ...); null when none.
    wxPGProperty* FindYesNo(const std::string& name) const;

private:
    void FitLabels();
    void BuildGrid();
    void OnOk(wxCommandEvent& event);
    void OnChanged(wxPropertyGridEvent& event);

    workspace::CPropertyGridOptions m_options;
    std::function<void(const std::string&)> m_navigateGroupPage;
    wxPropertyGridManager* m_pManager = nullptr;
    std::map<int, wxPGProperty*> m_items;
    std::map<std::string, wxPGProperty*> m_yesNo;
};

}  // namespace console::ui
