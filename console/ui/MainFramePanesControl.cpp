// The test control's commands on the visitor panes and the details view: what their tabs,
// rows and task panels show, a click on a column header, a row
// selected as the user selects it, a request accepted from its task panel, and the text each
// details page shows; the offline-message panes' windows made and their rows, and a message
// handed to the dispatcher as the server's.

#include <algorithm>
#include <string>

#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "console/core/MainFrameLogic.h"
#include "console/ui/MainFrame.h"
#include "console/ui/VisitorDetailsView.h"
#include "console/ui/VisitorsFrameWnd.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

namespace {

void TraceRows(const std::string& name, wxListCtrl& list) {
    for (long position = 0; position < list.GetItemCount(); ++position) {
        std::string line = name + " " + std::to_string(position);
        for (int column = 0; column < list.GetColumnCount(); ++column) {
            line += " | " + list.GetItemText(position, column).utf8_string();
        }
        Trace(line);
    }
    // The rows the list shows as selected, as the user sees them.
    for (long shown = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); shown >= 0;
         shown = list.GetNextItem(shown, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        Trace(name + " selected " + std::to_string(shown));
    }
}

void TraceTasks(const std::string& name, const CTaskPanel& panel) {
    for (const chat::TaskGroup& group : panel.GetContent()) {
        std::string line = name + " tasks " + group.caption + ":";
        for (const chat::TaskItem& item : group.items) {
            line += " [" + item.text + "]";
        }
        Trace(line);
    }
}

void SelectPosition(wxListCtrl& list, long position) {
    const long shown = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (shown >= 0 && shown != position) {
        list.SetItemState(shown, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
    if (position >= 0) {
        list.SetItemState(position, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                          wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
}

}  // namespace

bool CMainFrame::OnPanesTestControl(const std::string& word, const std::string& rest) {
    if (m_pVisitors == nullptr) {
        return false;
    }
    if (word == "panes-log") {
        Trace("Panes begin " + rest);
        CTabNotify& tabs = m_pVisitors->Tabs();
        for (size_t page = 0; page < tabs.GetPageCount(); ++page) {
            Trace("Panes tab " + std::to_string(page) + " " + tabs.GetPageText(page).utf8_string());
        }
        CVisitorListCtrl& visitors = m_pVisitors->Visitors().List();
        TraceRows("Visitors", visitors);
        TraceTasks("Visitors", m_pVisitors->Visitors().Tasks());
        Trace("Visitors widths " + visitors.ColumnWidthsText());
        TraceRows("Calls", m_pVisitors->Calls().List());
        TraceTasks("Calls", m_pVisitors->Calls().Tasks());
        TraceRows("Agents", m_pVisitors->Agents().List());
        TraceTasks("Agents", m_pVisitors->Agents().Tasks());
        Trace("Panes end " + rest);
    } else if (word == "panes-tab") {
        // The tab of the visitor panes, as a click on it selects it.
        m_pVisitors->Tabs().SetSelection(static_cast<size_t>(std::stoul(rest)));
    } else if (word == "panes-sort") {
        // A click on the visitor list's column header, as the header reports it.
        CVisitorListCtrl& list = m_pVisitors->Visitors().List();
        wxListEvent click(wxEVT_LIST_COL_CLICK, list.GetId());
        click.SetEventObject(&list);
        click.m_col = std::stoi(rest);
        list.GetEventHandler()->ProcessEvent(click);
    } else if (word == "panes-select") {
        // The visitor's row selected as a click selects it; "none" clears the selection.
        CVisitorListCtrl& list = m_pVisitors->Visitors().List();
        const int row = m_visitorList->FindRowByKey(qm::FromUtf8(rest));
        SelectPosition(list, row >= 0 ? list.PositionOf(static_cast<size_t>(row)) : -1);
        if (row < 0) {
            const long shown = list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
            if (shown >= 0) {
                list.SetItemState(shown, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            }
        }
    } else if (word == "calls-accept") {
        // The request's row selected, then the task panel's "Accept call".
        CSiteCallsDlg& calls = m_pVisitors->Calls();
        SelectPosition(calls.List(), std::stol(rest));
        calls.Tasks().ClickItem(chat::kCallsAccept);
    } else if (word == "mail-create") {
        // The offline-message panes the frame holds, made as hidden windows so their lists show.
        for (CMailQueueDlg* pane : {&m_pVisitors->MailQueue(), &m_pVisitors->MyMail()}) {
            if (pane->GetList() == nullptr && pane->Create(m_pVisitors)) {
                pane->Hide();
            }
        }
        Trace("Mail panes created");
    } else if (word == "mail-log") {
        Trace("Mail begin " + rest);
        for (auto [name, pane] : {std::pair{"Queue", &m_pVisitors->MailQueue()},
                                  std::pair{"Mine", &m_pVisitors->MyMail()}}) {
            if (pane->GetList() != nullptr) {
                TraceRows(name, *pane->GetList());
            }
        }
        Trace("Mail end " + rest);
    } else if (word == "server-message") {
        // A message as the agent connection hands it to the dispatcher (base64 of its headers,
        // an empty line and its body).
        auto message = std::make_unique<CProtocolMessage>();
        message->Parse(qm::Base64DecodeBuffer(rest));
        m_logic->OnServerMessage(std::move(message), false);
        Trace("Server message dispatched");
    } else if (word == "calls-select") {
        SelectPosition(m_pVisitors->Calls().List(), std::stol(rest));
    } else if (word == "calls-task") {
        // A click on the task panel's item, as the user can click only an item it shows.
        CTaskPanel& tasks = m_pVisitors->Calls().Tasks();
        const int id = std::stoi(rest);
        bool shown = false;
        for (const chat::TaskGroup& group : tasks.GetContent()) {
            for (const chat::TaskItem& item : group.items) {
                shown = shown || item.id == id;
            }
        }
        if (shown) {
            tasks.ClickItem(id);
        } else {
            Trace("Calls task " + rest + " not shown");
        }
    } else if (word == "agents-select") {
        SelectPosition(m_pVisitors->Agents().List(), std::stol(rest));
    } else if (word == "shortcut-item") {
        // The shortcut column shown, with the item of that id selected as a click selects it.
        if (!m_pVisitors->IsQuickTextVisible()) {
            m_pVisitors->ToggleQuickText();
        }
        m_pVisitors->Shortcuts().SelectItem(std::stoi(rest));
        Trace("Shortcut item " + rest);
    } else if (word == "details-tab") {
        if (m_pDetails != nullptr) {
            m_pDetails->Tabs().SetSelection(static_cast<size_t>(std::stoul(rest)));
        }
    } else if (word == "details-log") {
        Trace("Details begin " + rest);
        if (m_pDetails == nullptr) {
            Trace("Details end " + rest);
            return true;
        }
        m_pDetails->ReadPages([rest](const std::vector<std::string>& lines) {
            for (const std::string& line : lines) {
                Trace(line);
            }
            Trace("Details end " + rest);
        });
    } else {
        return false;
    }
    return true;
}

}  // namespace console::ui
