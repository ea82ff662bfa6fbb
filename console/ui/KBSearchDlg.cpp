/*
 * Builds the search pane from a results list and a task panel, and a plain page around one task
 * panel. Both pages are made in two steps: the object first, its window and children in Create, so
 * the accessors that dereference child pointers may be used only after Create succeeded. The share
 * callback passes from the pane to the list, which calls it with the article number stored in the
 * activated row.
 */
#include "console/ui/KBSearchDlg.h"

#include <wx/settings.h>
#include <wx/sizer.h>

namespace console::ui {

CKBResultsListCtrl::CKBResultsListCtrl(wxWindow* parent, wxWindowID id,
                                       std::function<void(long article)> shareArticle)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL),
      m_shareArticle(std::move(shareArticle)) {
    InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT, 90);
    InsertColumn(1, "Subject", wxLIST_FORMAT_LEFT, 400);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) {
        const long row = event.GetIndex();
        // The row must be selected as well as activated, and an empty callback is passed over.
        if (row >= 0 && GetItemState(row, wxLIST_STATE_SELECTED) != 0 && m_shareArticle) {
            m_shareArticle(static_cast<long>(GetItemData(row)));
        }
    });
}

long CKBResultsListCtrl::AddResult(long article, const std::string& subject) {
    const long row = InsertItem(GetItemCount(), std::to_string(article));
    SetItem(row, 1, wxString::FromUTF8(subject));
    // The handler shares this number, not the text of the first column, so a row without it would
    // share article 0.
    SetItemData(row, article);
    return row;
}

CTaskPanelDlg::CTaskPanelDlg(wxWindow* parent, wxWindowID id) {
    Create(parent, id);
}

bool CTaskPanelDlg::Create(wxWindow* parent, wxWindowID id) {
    if (!wxPanel::Create(parent, id)) {
        return false;
    }
    // The children are owned by their parent window, so the plain pointers are never deleted here.
    m_pPanel = new CTaskPanel(this, wxID_ANY, nullptr);
    // The page and its texts on the panel's own background.
    SetBackgroundColour(m_pPanel->GetBackgroundColour());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pPanel, 1, wxEXPAND);
    SetSizer(sizer);
    // A resize may repaint only the newly exposed part; Refresh redraws the whole page.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        Refresh();
    });
    return true;
}

CKBSearchDlg::CKBSearchDlg(std::function<void(long article)> shareArticle)
    : m_shareArticle(std::move(shareArticle)) {}

CKBSearchDlg::CKBSearchDlg(wxWindow* parent, std::function<void(long article)> shareArticle)
    : CKBSearchDlg(std::move(shareArticle)) {
    Create(parent);
}

bool CKBSearchDlg::Create(wxWindow* parent) {
    if (!wxPanel::Create(parent, kDialogId)) {
        return false;
    }
    m_pResults = new CKBResultsListCtrl(this, kResultsId, m_shareArticle);
    // Other items of the panel reach this handler too; only the Search item acts.
    m_pPanel = new CTaskPanel(this, kPanelId, [this](int item) {
        if (item == kSearchItem) {
            OnSearch();
        }
    });
    chat::TaskGroup search;
    search.caption = "Search";
    search.items.push_back(chat::TaskItem{0, "Keywords:"});
    search.items.push_back(chat::TaskItem{kSearchItem, "Search", -1, true});
    m_pPanel->SetContent({search});
    // The text box is a child of the panel, so it must be placed in the panel's sizer, and only
    // after SetContent, because its place is counted from the entries present by then.
    m_pKeywords = new wxTextCtrl(m_pPanel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxDefaultSize, wxBORDER_SUNKEN);
    m_pKeywords->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    // Between the label and the action.
    wxSizer* items = m_pPanel->GetSizer();
    // Inserting at count - 1 puts the box before the last entry: with 3 entries it becomes index
    // 2. The count is unsigned, so an empty sizer needs its own case.
    items->Insert(items->GetItemCount() > 0 ? items->GetItemCount() - 1 : 0, m_pKeywords, 0,
                  wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    // The list takes all spare width; the panel does not stretch sideways and keeps the minimum
    // width set below.
    sizer->Add(m_pResults, 1, wxEXPAND);
    sizer->Add(m_pPanel, 0, wxEXPAND);
    m_pPanel->SetMinSize(wxSize(CTaskPanel::kWidth, -1));
    SetSizer(sizer);
    return true;
}

}  // namespace console::ui
