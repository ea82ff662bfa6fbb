/*
 * Shows the site's visitors as a report list over a shared model. The cells and pictures are read
 * from the model on demand, and the model reports changes through the view methods here, which
 * update the list or pass the news to optional callbacks. In the other direction, the agent's
 * selecting, activating and right-clicking become calls on the model or a popup menu. Because
 * selection travels both ways, the handlers ignore events raised while the list itself is showing
 * the model's selection.
 */
#include "console/ui/VisitorListCtrl.h"

#include <wx/menu.h>

#include "common/StringUtil.h"
#include "console/ui/PanePictures.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

// Titles and widths are paired by column index, so a new model column needs its width at the same
// place in kWidths.
std::vector<CReportList::Column> Columns() {
    static const int kWidths[chat::kVisitorColumns] = {23,  20,  90, 90, 105, 85,
                                                       140, 140, 80, 80, 100};
    std::vector<CReportList::Column> columns;
    for (int column = 0; column < chat::kVisitorColumns; ++column) {
        columns.push_back({chat::CSiteVisitorsModel::ColumnTitle(column), kWidths[column]});
    }
    return columns;
}

}  // namespace

CVisitorListCtrl::CVisitorListCtrl(wxWindow* parent,
                                   std::shared_ptr<chat::CSiteVisitorsModel> model,
                                   CSettings* settings)
    : CReportList(
          parent, wxID_ANY, settings, kSettingsName, Columns(), 2,
          [this](size_t row, int column) {
              // An index outside the model gives an empty text, which covers a repaint that asks
              // for a row the model has just lost.
              return row < m_model.RowCount() && column >= 0 && column < chat::kVisitorColumns
                         ? m_model.Row(row).text[static_cast<size_t>(column)]
                         : std::string();
          },
          wxBORDER_NONE),
      m_pModel(std::move(model)),
      m_model(*m_pModel) {
    // Column 0 shows the chat picture of a visitor who chats or asks to, column 1 the history
    // picture of one who chatted before.
    ShowListPictures(*this, [this](size_t row, int column) {
        return row < m_model.RowCount() && column >= 0 && column < 2
                   ? m_model.Row(row).image[static_cast<size_t>(column)]
                   : -1;
    });
    Bind(wxEVT_LIST_ITEM_SELECTED, &CVisitorListCtrl::OnSelected, this);
    Bind(wxEVT_LIST_ITEM_DESELECTED, &CVisitorListCtrl::OnDeselected, this);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &CVisitorListCtrl::OnActivated, this);
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &CVisitorListCtrl::OnRightClick, this);
    // The model may already hold rows, so they are shown right after registering instead of
    // waiting for its next change.
    m_model.SetView(this);
    OnRowsChanged();
}

// The model is shared and may outlive this window; detaching keeps it from calling a destroyed
// view.
CVisitorListCtrl::~CVisitorListCtrl() {
    m_model.SetView(nullptr);
}

// The row count is set first so that the selected row exists in the list when it is highlighted.
void CVisitorListCtrl::OnRowsChanged() {
    SetRowCount(m_model.RowCount());
    ShowSelection();
}

void CVisitorListCtrl::UpdateTabCaption() {
    if (onCaption) {
        onCaption();
    }
}

// The list's own highlight is moved before the callback, so a listener finds the list already
// showing the new visitor.
void CVisitorListCtrl::OnSelectedVisitorChanged() {
    ShowSelection();
    if (onSelectedVisitorChanged) {
        onSelectedVisitorChanged();
    }
}

void CVisitorListCtrl::OnSelectedVisitorPageAdded(const chat::tagVISITORTRACKING& page,
                                                  std::optional<size_t> dropped) {
    if (onSelectedVisitorPage) {
        onSelectedVisitorPage(page, dropped);
    }
}

void CVisitorListCtrl::OnSelectedVisitorStateChanged(int state) {
    if (onSelectedVisitorState) {
        onSelectedVisitorState(state);
    }
}

void CVisitorListCtrl::OnRowAdded(const chat::VisitorRow& row) {
    Trace("Visitor row " + qm::ToUtf8(row.key));
}

void CVisitorListCtrl::ShowSelection() {
    ShowSelectedRow(m_model.SelectedRow());
}

// Passes the agent's choice to the model, then has it show that visitor. Select comes first
// because ShowSelectedVisitor takes no row and works from the selection.
void CVisitorListCtrl::OnSelected(wxListEvent& event) {
    event.Skip();
    const size_t row = RowAt(event.GetIndex());
    if (!ShowingSelection() && row < m_model.RowCount()) {
        m_model.Select(row);
        m_model.ShowSelectedVisitor();
    }
}

void CVisitorListCtrl::OnDeselected(wxListEvent& event) {
    event.Skip();
    // A single-selection list deselects the old row as it selects another one.
    if (!ShowingSelection() && GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0) {
        // Reached when no row is left selected: the model's selection is cleared, and it is told
        // to show that there is none.
        m_model.Select(std::nullopt);
        m_model.ShowSelectedVisitor();
    }
}

void CVisitorListCtrl::OnActivated(wxListEvent& event) {
    // A double click (or Enter) on a row accepts its visitor's chat.
    const size_t row = RowAt(event.GetIndex());
    if (row < m_model.RowCount()) {
        m_model.AcceptChatAt(row);
    }
}

// Builds the menu for the row at a list position, or returns no entries when that position has no
// row in the model, which OnRightClick takes as "show no menu".
std::vector<chat::MenuEntry> CVisitorListCtrl::ContextMenuFor(long position) {
    const size_t row = RowAt(position);
    if (row >= m_model.RowCount()) {
        return {};
    }
    // The visitor is looked up by the row's key. One that is not found counts as having no active
    // chat; states 6 and 8 count as active.
    const chat::CVisitor* visitor = m_model.FindVisitor(m_model.Row(row).key);
    const bool chatActive =
        visitor != nullptr && (visitor->m_nState == 6 || visitor->m_nState == 8);
    // The tools are asked for each time a menu is built, so changes to them show at the next right
    // click; without a callback the list of tools is empty.
    return chat::BuildVisitorContextMenu(
        chatActive, visitorTools ? visitorTools() : std::vector<chat::VisitorTool>());
}

void CVisitorListCtrl::OnRightClick(wxListEvent& event) {
    // The menu is for the selected row, not for the index in the event.
    const std::vector<chat::MenuEntry> entries =
        ContextMenuFor(GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
    if (entries.empty()) {
        return;
    }
    wxMenu menu;
    for (const chat::MenuEntry& entry : entries) {
        // Command 0 marks a separator and its text is not used; other values become the menu
        // item's id.
        if (entry.command == 0) {
            menu.AppendSeparator();
        } else {
            menu.Append(static_cast<int>(entry.command), wxString::FromUTF8(entry.text));
        }
    }
    // The chosen command goes up to the main frame's commands.
    PopupMenu(&menu, event.GetPoint());
}

}  // namespace console::ui
