/*
 * Stacks two rows with one sash between them and holds the sash to the rows' minimum heights.
 * SplitRows records both windows, which hiding and showing rely on later. Positions from a drag, a
 * layout or a re-shown row go through Clamp.
 */
#include "console/ui/MainSplitter.h"

#include <algorithm>

namespace console::ui {

CMainSplitter::CMainSplitter(wxWindow* parent)
    : wxSplitterWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 100),
                       wxSP_3DSASH | wxSP_LIVE_UPDATE | wxCLIP_CHILDREN) {
    // With zero gravity a resize goes wholly to the lower row, so the upper one keeps its height.
    SetSashGravity(0.0);
    // Rows are never dropped by dragging: the minima stop the sash first.
    SetMinimumPaneSize(1);
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, &CMainSplitter::OnSashChanging, this);
    Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, &CMainSplitter::OnSashChanging, this);
}

void CMainSplitter::SplitRows(wxWindow* top, wxWindow* bottom) {
    m_rows[0] = top;
    m_rows[1] = bottom;
    SplitHorizontally(top, bottom, m_ideal[0]);
}

void CMainSplitter::SetRowInfo(int row, int ideal, int minimum) {
    m_ideal[row] = ideal;
    m_minimum[row] = minimum;
}

int CMainSplitter::GetRowHeight(int row) const {
    wxWindow* window = m_rows[row];
    return window != nullptr && window->IsShown() ? window->GetSize().y : 0;
}

int CMainSplitter::GetHiddenPane() const {
    if (IsSplit() || m_rows[0] == nullptr) {
        return -1;
    }
    // After an unsplit wx keeps the remaining window as its first, so finding row 0 there means
    // row 1 is hidden.
    return GetWindow1() == m_rows[0] ? 1 : 0;
}

void CMainSplitter::HidePane(int row) {
    if (IsSplit() && m_rows[row] != nullptr) {
        Unsplit(m_rows[row]);
    }
}

void CMainSplitter::ShowHiddenPane() {
    if (!IsSplit() && m_rows[0] != nullptr && m_rows[1] != nullptr) {
        m_rows[0]->Show();
        m_rows[1]->Show();
        SplitHorizontally(m_rows[0], m_rows[1], Clamp(m_ideal[0]));
    }
}

void CMainSplitter::RecalcLayout() {
    if (IsSplit()) {
        SetSashPosition(Clamp(m_ideal[0]));
    }
}

int CMainSplitter::Clamp(int position) const {
    const int height = GetClientSize().y;
    // Where both minima cannot be met, the upper row keeps its own.
    const int highest = height - GetSashSize() - m_minimum[1];
    // With height 400, sash 5 and minima 100 and 150, highest is 245, so 300 becomes 245; at
    // height 200 highest is 45 and the result is 100.
    return std::max(m_minimum[0], std::min(position, highest));
}

void CMainSplitter::OnSashChanging(wxSplitterEvent& event) {
    const int position = event.GetSashPosition();
    if (position != -1) {
        event.SetSashPosition(Clamp(position));
    }
    event.Skip();
}

}  // namespace console::ui
