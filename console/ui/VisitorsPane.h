#pragma once

// The visitor list on screen: a virtual list that shows the rows of the core's visitor list
// model and hands the user's selection to it. The rules (records, states, the chat requests'
// announcement, the selection's queries) are the model's.

#include <wx/listctrl.h>

#include <memory>

#include "console/core/VisitorListModel.h"

namespace console::ui {

class CVisitorsPane : public wxListCtrl, public IVisitorListView {
public:
    CVisitorsPane(wxWindow* parent, std::shared_ptr<CVisitorListModel> model);
    ~CVisitorsPane() override;

    // IVisitorListView.
    void OnRowsChanged() override;
    void OnRowAdded(const CVisitorRecord& visitor) override;
    void OnCleared() override;

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    void OnSelected(wxListEvent& event);
    void OnDeselected(wxListEvent& event);
    // Shows the model's selection on the rows.
    void ShowSelection();

    const std::shared_ptr<CVisitorListModel> m_pModel;
    CVisitorListModel& m_model;
    // Set while the rows take the model's selection: their events are its own.
    bool m_bShowingSelection = false;
};

}  // namespace console::ui
