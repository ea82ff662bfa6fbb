#pragma once

// The knowledge-base search pane and what it is made of. The console carries them but shows
// none: the visitor panes never create the pane, its Search does nothing and nothing fills its
// results. CTaskPanelDlg is a dialog page that hosts one task panel on the panel's own
// background.

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "console/ui/TaskPanel.h"

namespace console::ui {

// The search results: the article number (untitled column) and its subject; a double click on
// a row shares its article (its item data).
class CKBResultsListCtrl : public wxListCtrl {
public:
    CKBResultsListCtrl(wxWindow* parent, wxWindowID id,
                       std::function<void(long article)> shareArticle);

    // A row of the article's number and subject; its index.
    long AddResult(long article, const std::string& subject);

private:
    std::function<void(long)> m_shareArticle;
};

class CTaskPanelDlg : public wxPanel {
public:
    // Without a window until Create.
    CTaskPanelDlg() = default;
    explicit CTaskPanelDlg(wxWindow* parent, wxWindowID id = wxID_ANY);
    bool Create(wxWindow* parent, wxWindowID id = wxID_ANY);
    CTaskPanel& Panel() { return *m_pPanel; }

private:
    CTaskPanel* m_pPanel = nullptr;
};

class CKBSearchDlg : public wxPanel {
public:
    enum : int { kDialogId = 185, kResultsId = 143, kPanelId = 110, kSearchItem = 140 };

    // Without a window until Create, as the visitor panes hold it.
    explicit CKBSearchDlg(std::function<void(long article)> shareArticle);
    CKBSearchDlg(wxWindow* parent, std::function<void(long article)> shareArticle);
    bool Create(wxWindow* parent);

    CKBResultsListCtrl& Results() { return *m_pResults; }
    CTaskPanel& Panel() { return *m_pPanel; }
    wxTextCtrl& Keywords() { return *m_pKeywords; }
    // The Search action: it does nothing in this build.
    int OnSearch() { return 0; }

private:
    std::function<void(long)> m_shareArticle;
    // A task-panel page the pane holds and never creates.
    CTaskPanelDlg m_wndTaskPanel;
    CKBResultsListCtrl* m_pResults = nullptr;
    CTaskPanel* m_pPanel = nullptr;
    wxTextCtrl* m_pKeywords = nullptr;
};

}  // namespace console::ui
