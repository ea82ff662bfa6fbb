/*
 * Shows the agents' model in a virtual list: the control stores no rows and asks for text and
 * picture as it draws. User selections go through OnSelected into the model and then to the
 * selectionChanged action. In the other direction, Changed brings the model's rows and selection
 * into the control, with m_bShowing set so that the resulting events are not written back. The
 * owner has to call Changed after the model changes.
 */
#include "console/ui/AgentListView.h"

#include <wx/arrstr.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/settings.h>

#include "console/pages/CommandMap.h"
#include "console/ui/Pictures.h"
#include "console/ui/WxText.h"

namespace console::ui {

namespace {

// The picture as a 16 x 16 cell of the list's images.
wxBitmap Cell(PictureId id) {
    // Pictures of another size are scaled, because an image list takes cells of its one size.
    const wxBitmap picture = Picture(id);
    if (picture.GetWidth() == 16 && picture.GetHeight() == 16) {
        return picture;
    }
    return wxBitmap(picture.ConvertToImage().Scale(16, 16, wxIMAGE_QUALITY_HIGH));
}

}  // namespace

CAgentListView::CAgentListView(wxWindow* parent, int id, chat::CSiteAgentsModel& model,
                               Actions actions, long border)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_NO_HEADER | border),
      m_model(model),
      m_actions(std::move(actions)),
      m_images(16, 16, true, 2) {
    // 0: available; 1: any other status.
    m_images.Add(Cell(PictureId::kStatusAvailable));
    m_images.Add(Cell(PictureId::kStatusAway));
    // SetImageList leaves ownership with the caller, so the images are a member and live as long
    // as the view.
    SetImageList(&m_images, wxIMAGE_LIST_SMALL);
    AppendColumn("Agents", wxLIST_FORMAT_LEFT, 150);
    // The one column is as wide as the list.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Skipping lets the list do its own layout as well. The lower bound of 20 keeps the
        // column's width positive in a very narrow window.
        event.Skip();
        SetColumnWidth(0, std::max(GetClientSize().x, 20));
        if (m_model.RowCount() == 0) {
            GetTargetWindow()->Refresh();  // the notice is laid out on the whole width
        }
    });
    Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) { OnSelected(event.GetIndex()); });
    Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) {
        // Moving from one row to another also deselects the old one. The selection is reported as
        // gone just when no row is left selected.
        if (GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0) {
            OnSelected(-1);
        }
    });
    // A double click on a row; one on empty space activates nothing.
    Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        const std::string agent = m_model.GetAgentIdAt(static_cast<int>(event.GetIndex()));
        if (!agent.empty() && m_actions.startChat) {
            m_actions.startChat(agent);
        }
    });
    Bind(wxEVT_CONTEXT_MENU, &CAgentListView::OnContextMenu, this);
    // An empty list says why it is empty, as the agents' tab does.
    GetTargetWindow()->Bind(wxEVT_PAINT, &CAgentListView::OnPaintRows, this);
    // The model may already have rows when the view is made.
    Changed();
}

void CAgentListView::OnPaintRows(wxPaintEvent& event) {
    if (m_model.RowCount() > 0) {
        event.Skip();
        return;
    }
    wxWindow* rows = GetTargetWindow();
    wxPaintDC dc(rows);
    dc.SetBackground(wxBrush(rows->GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    const int margin = FromDIP(8);
    dc.DrawLabel(WrappedEmptyText(dc, rows->GetClientSize().x - 2 * margin),
                 wxRect(rows->GetClientSize()).Deflate(margin),
                 wxALIGN_CENTER_HORIZONTAL | wxALIGN_TOP);
}

// The notice broken into lines that fit the width.
wxString CAgentListView::WrappedEmptyText(wxDC& dc, int width) const {
    // Words are added to a line until the next one would pass the width. A word wider than that
    // gets a line to itself, since an empty line is never broken.
    wxString wrapped;
    wxString line;
    for (const wxString& word : wxSplit(chat::kNoOtherAgentsOnline, ' ')) {
        const wxString longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && dc.GetTextExtent(longer).x > width) {
            wrapped += line + "\n";
            line = word;
        } else {
            line = longer;
        }
    }
    return wrapped + line;
}

wxString CAgentListView::OnGetItemText(long item, long) const {
    // The row is checked because the control can still ask by its old count after the model has
    // shrunk and before Changed runs.
    return item >= 0 && static_cast<size_t>(item) < m_model.RowCount()
               ? FromUtf8(m_model.RowAt(static_cast<size_t>(item)).text)
               : wxString();
}

int CAgentListView::OnGetItemImage(long item) const {
    return item >= 0 && static_cast<size_t>(item) < m_model.RowCount()
               ? m_model.RowAt(static_cast<size_t>(item)).image
               : 1;
}

// The selection is touched just when it differs from the model's. The old row is cleared first,
// and without a selected row -1 stands for none on both sides.
void CAgentListView::Changed() {
    m_bShowing = true;
    SetItemCount(static_cast<long>(m_model.RowCount()));
    const std::optional<size_t> selected = m_model.Selected();
    const long shown = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    const long wanted = selected ? static_cast<long>(*selected) : -1;
    if (shown != wanted) {
        if (shown >= 0) {
            SetItemState(shown, 0, wxLIST_STATE_SELECTED);
        }
        if (wanted >= 0) {
            SetItemState(wanted, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }
    if (GetItemCount() > 0) {
        RefreshItems(0, GetItemCount() - 1);
    }
    Refresh();
    m_bShowing = false;
}

void CAgentListView::OnSelected(long row) {
    if (m_bShowing) {
        return;
    }
    // A negative row clears the model's selection.
    m_model.Select(row >= 0 ? std::optional<size_t>(static_cast<size_t>(row)) : std::nullopt);
    if (m_actions.selectionChanged) {
        m_actions.selectionChanged();
    }
}

void CAgentListView::OnContextMenu(wxContextMenuEvent& event) {
    // The menu's command works on the selection, so without one there is no menu.
    if (!m_model.Selected()) {
        return;
    }
    wxMenu menu;
    menu.Append(static_cast<int>(pages::cmd::kChatWithAgent), "Chat with agent");
    // The command goes up to the main window, which runs it on the shared selection.
    const wxPoint at = event.GetPosition() == wxDefaultPosition
                           ? wxDefaultPosition
                           : ScreenToClient(event.GetPosition());
    PopupMenu(&menu, at);
}

std::optional<wxPoint> CAgentListView::RowCentreOnScreen(const std::string& agentId) {
    const int row = m_model.FindRow(agentId);
    wxRect rect;
    if (row < 0) {
        return std::nullopt;
    }
    // Scrolls the row into view first, so that the point returned lies on its visible place. A
    // label at (0, 32) of 150 x 16 has its centre at (75, 40) in the list.
    EnsureVisible(row);
    if (!GetItemRect(row, rect, wxLIST_RECT_LABEL)) {
        return std::nullopt;
    }
    return ClientToScreen(rect.GetPosition() + rect.GetSize() / 2);
}

}  // namespace console::ui
