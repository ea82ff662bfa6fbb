#pragma once

// The visitor list on screen: a report list that shows the rows of the live visitor list's
// model and hands the user's selection to it. The rules (records, states, the chat requests,
// the selection's queries) are the model's; the list adds the columns' kept widths, the sort by
// a clicked column, the context menu and the double-click that accepts a chat.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/chat/SiteVisitorsModel.h"
#include "console/chat/VisitorPanes.h"
#include "console/ui/ReportList.h"

namespace console::ui {

class CVisitorListCtrl : public CReportList, public chat::IVisitorListView {
public:
    static constexpr const char* kSettingsName = "VisitorListCtrl";

    CVisitorListCtrl(wxWindow* parent, std::shared_ptr<chat::CSiteVisitorsModel> model,
                     CSettings* settings = nullptr);
    ~CVisitorListCtrl() override;

    // What the owner does on a changed selection or selected visitor, on a changed count, and
    // the tools offered on a visitor. A double-click accepts the row's chat through the model.
    std::function<void()> onSelectedVisitorChanged;
    // The selected visitor's new page (and the position of the one that went, if any), and her
    // new state.
    std::function<void(const chat::tagVISITORTRACKING& page, std::optional<size_t> dropped)>
        onSelectedVisitorPage;
    std::function<void(int state)> onSelectedVisitorState;
    std::function<void()> onCaption;
    std::function<std::vector<chat::VisitorTool>()> visitorTools;

    // The popup the row would show (right-click); empty without a selection.
    std::vector<chat::MenuEntry> ContextMenuFor(long position);

    // chat::IVisitorListView.
    void OnRowsChanged() override;
    void UpdateTabCaption() override;
    void OnSelectedVisitorChanged() override;
    void OnSelectedVisitorPageAdded(const chat::tagVISITORTRACKING& page,
                                    std::optional<size_t> dropped) override;
    void OnSelectedVisitorStateChanged(int state) override;
    void OnRowAdded(const chat::VisitorRow& row) override;

private:
    void OnSelected(wxListEvent& event);
    void OnDeselected(wxListEvent& event);
    void OnActivated(wxListEvent& event);
    void OnRightClick(wxListEvent& event);
    // Shows the model's selection on the rows.
    void ShowSelection();

    const std::shared_ptr<chat::CSiteVisitorsModel> m_pModel;
    chat::CSiteVisitorsModel& m_model;
};

}  // namespace console::ui
