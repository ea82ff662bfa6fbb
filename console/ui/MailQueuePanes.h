#pragma once

// The offline-message queue's windows: the shared queue and the agent's own mail, each a list
// with a task strip, and the view that answers one e-mail. The console carries them without
// showing them (the visitor panes' frame never creates their windows); their rows and requests
// are console/workspace's.

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>

#include "console/core/ServerRequests.h"
#include "console/workspace/MailQueue.h"

namespace console::ui {

// The list: seven columns, one row per e-mail, the rows' texts kept by the workspace's list.
class CMailQueueListCtrl : public wxListCtrl, public IMailQueueListCtrl {
public:
    explicit CMailQueueListCtrl(wxWindow* parent);

    int FindEmailItem(const std::u16string& emailId) override;
    int InsertEmailItem(const std::u16string& emailId) override;
    void DeleteItem(int row) override;
    void SetItemText(int row, int column, const std::u16string& text) override;
    void SetItemImage(int row, int image) override;
    std::u16string GetEmailIdAt(int row) const { return m_rows.GetEmailIdAt(row); }
    int GetSelectedRow() const;
    // Runs after a row came or before one goes, with the count the caption shows.
    void SetCountChanged(std::function<void(int count, bool hasRows)> changed) {
        m_countChanged = std::move(changed);
    }
    // Runs after the selected row went: no row is selected now. (The list tells nobody itself.)
    void SetSelectionGone(std::function<void()> gone) { m_selectionGone = std::move(gone); }

private:
    workspace::CMailQueueListCtrl m_rows;
    std::function<void(int, bool)> m_countChanged;
    std::function<void()> m_selectionGone;
};

// The shared queue ("Mail Queue") and the agent's own mail: the list and a strip of tasks. The
// visitor panes hold both without a window (two-step: the window comes with Create); the
// server's lists reach them through Rows() either way, and change something visible only once
// the window exists.
class CMailQueueDlg : public wxPanel {
public:
    enum class Kind { kQueue, kMine };
    CMailQueueDlg(Kind kind, const CServerRequests& server);
    CMailQueueDlg(wxWindow* parent, Kind kind, const CServerRequests& server);
    bool Create(wxWindow* parent);
    // Null until the window exists.
    CMailQueueListCtrl* GetList() { return m_pList; }
    // Where the main frame's dispatcher sends the server's lists: the list, once it exists.
    IMailQueueListCtrl& Rows() { return m_rows; }

private:
    // The list while it exists; nothing before.
    class ListRows : public IMailQueueListCtrl {
    public:
        explicit ListRows(CMailQueueDlg& dialog) : m_dialog(dialog) {}
        int FindEmailItem(const std::u16string& emailId) override;
        int InsertEmailItem(const std::u16string& emailId) override;
        void DeleteItem(int row) override;
        void SetItemText(int row, int column, const std::u16string& text) override;
        void SetItemImage(int row, int image) override;

    private:
        CMailQueueDlg& m_dialog;
    };

    void RebuildTasks(bool selected);
    void OnTake();
    void OnDelete();

    Kind m_kind;
    const CServerRequests& m_server;
    ListRows m_rows{*this};
    CMailQueueListCtrl* m_pList = nullptr;
    wxPanel* m_pTasks = nullptr;
    bool m_bSelected = false;
};

// The answer to one e-mail: To, CC, Subject and the body; Send hands it to the server.
class CMailView : public wxPanel {
public:
    CMailView(wxWindow* parent, const CServerRequests& server, std::string emailNumber);

private:
    void OnSend();

    const CServerRequests& m_server;
    std::string m_strEmailNumber;
    wxTextCtrl* m_pTo = nullptr;
    wxTextCtrl* m_pCc = nullptr;
    wxTextCtrl* m_pSubject = nullptr;
    wxTextCtrl* m_pBody = nullptr;
};

}  // namespace console::ui
