#pragma once

// The list of the site's other online agents: one column "Agents", one row per agent with its
// presence picture (available or not) and the text "name (status)" of the agent list's model.
// A double click on a row starts a one-to-one chat with its agent; a right click on the
// selected row offers "Chat with agent", a command of the main window. Several views may show
// one model; its selection is theirs together. CAgentsTreeCtrl is the agents tree, a tree
// control with nothing of its own.

#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/treectrl.h>

#include <functional>
#include <optional>
#include <string>

#include "console/chat/VisitorPanes.h"

namespace console::ui {

class CAgentListView : public wxListCtrl {
public:
    struct Actions {
        std::function<void(const std::string& agentId)> startChat;
        // After the user changed the selection (already in the model).
        std::function<void()> selectionChanged;
    };

    CAgentListView(wxWindow* parent, int id, chat::CSiteAgentsModel& model, Actions actions,
                   long border = wxBORDER_SUNKEN);

    // Shows the model's rows and selection again.
    void Changed();
    // Where the agent's row is on the screen, its centre; none without a row.
    std::optional<wxPoint> RowCentreOnScreen(const std::string& agentId);

protected:
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;

private:
    void OnSelected(long row);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnPaintRows(wxPaintEvent& event);
    wxString WrappedEmptyText(wxDC& dc, int width) const;

    chat::CSiteAgentsModel& m_model;
    Actions m_actions;
    wxImageList m_images;
    // Set while the view itself shows the model's selection, so that it is not taken as the
    // user's.
    bool m_bShowing = false;
};

class CAgentsTreeCtrl : public wxTreeCtrl {
public:
    using wxTreeCtrl::wxTreeCtrl;
};

}  // namespace console::ui
