#pragma once

// The visitor list on screen: a virtual list that shows the rows of the live visitor list's
// model and hands the user's selection to it. The rules (records, states, the chat requests,
// the selection's queries) are the model's.

#include <wx/listctrl.h>

#include <memory>

#include "console/chat/SiteVisitorsModel.h"

namespace console::ui {

class CVisitorsPane : public wxListCtrl, public chat::IVisitorListView {
public:
    CVisitorsPane(wxWindow* parent, std::shared_ptr<chat::CSiteVisitorsModel> model);
    ~CVisitorsPane() override;

    // chat::IVisitorListView.
    void OnRowsChanged() override;
    void UpdateTabCaption() override {}
    void OnSelectedVisitorChanged() override;
    void OnRowAdded(const chat::VisitorRow& row) override;

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    void OnSelected(wxListEvent& event);
    void OnDeselected(wxListEvent& event);
    // Shows the model's selection on the rows.
    void ShowSelection();

    const std::shared_ptr<chat::CSiteVisitorsModel> m_pModel;
    chat::CSiteVisitorsModel& m_model;
    // Set while the rows take the model's selection: their events are its own.
    bool m_bShowingSelection = false;
};

}  // namespace console::ui
