#pragma once

// The main window's client area: two rows, the visitor monitor above and the chat area below,
// each with a minimum height of its own (a dragged sash stops at either row's minimum), and a
// row that can be hidden and shown again.

#include <wx/splitter.h>

namespace console::ui {

class CMainSplitter : public wxSplitterWindow {
public:
    // The gap where the theme gives none.
    static constexpr int kGap = 4;

    explicit CMainSplitter(wxWindow* parent);

    // Puts the two rows in place with row 0 at its ideal height.
    void SplitRows(wxWindow* top, wxWindow* bottom);
    // The ideal height counts at the next layout; the minimum from now on.
    void SetRowInfo(int row, int ideal, int minimum);
    int GetRowHeight(int row) const;
    int GetRowMinimum(int row) const { return m_minimum[row]; }
    // The hidden row, or -1 while both show.
    int GetHiddenPane() const;
    void HidePane(int row);
    void ShowHiddenPane();
    // Places the sash at row 0's ideal height (within both minima).
    void RecalcLayout();

private:
    void OnSashChanging(wxSplitterEvent& event);
    int Clamp(int position) const;

    wxWindow* m_rows[2] = {nullptr, nullptr};
    int m_ideal[2] = {150, 250};
    int m_minimum[2] = {0, 0};
};

}  // namespace console::ui
