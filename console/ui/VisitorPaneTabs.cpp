#include "console/ui/VisitorPaneTabs.h"

#include <algorithm>

#include "common/StringUtil.h"
#include "console/core/Presence.h"

namespace console::ui {

// --- The layout of a page.

CListWithTasks::CListWithTasks(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN) {
    Bind(wxEVT_SIZE, &CListWithTasks::OnSize, this);
}

void CListWithTasks::SetParts(wxWindow* list, CTaskPanel* tasks) {
    m_pList = list;
    m_pTasks = tasks;
}

void CListWithTasks::OnSize(wxSizeEvent& event) {
    event.Skip();
    const wxSize size = GetClientSize();
    const int width = std::max(size.x, 0);
    const int height = std::max(size.y, 0);
    int split = width - CTaskPanel::kWidth;
    if (split < 0) {
        split = std::min(50, width);
    }
    // Never a negative size: the toolkit warns of one (a page before its first real size).
    if (m_pList != nullptr) {
        m_pList->SetSize(0, 0, split, height);
    }
    if (m_pTasks != nullptr) {
        m_pTasks->SetSize(split, 0, width - split, height);
    }
}

// --- The visitor list.

CSiteVisitorsDlg::CSiteVisitorsDlg(wxWindow* parent,
                                   std::shared_ptr<chat::CSiteVisitorsModel> model,
                                   CSettings* settings, VisitorPaneActions actions)
    : CListWithTasks(parent), m_model(*model), m_actions(std::move(actions)) {
    m_pTasks = new CTaskPanel(this, 110, [this](int id) { OnTask(id); });
    m_pList = new CVisitorListCtrl(this, std::move(model), settings);
    m_pList->onSelectedVisitorChanged = [this] { UpdateTaskPanel(); };
    m_pList->onCaption = [this] { UpdateTabCaption(); };
    SetParts(m_pList, m_pTasks);
    UpdateTaskPanel();
}

void CSiteVisitorsDlg::UpdateTaskPanel() {
    const bool available = !m_actions.available || m_actions.available();
    chat::VisitorTaskPanel panel =
        chat::BuildVisitorTaskPanel(m_model, available, m_nSelectionKind, m_actions.hasOpenChat);
    m_nSelectionKind = panel.kind;
    m_strReferrerSite = panel.referrerSite;
    m_pTasks->SetContent(panel.groups);
}

void CSiteVisitorsDlg::UpdateTabCaption() {
    if (m_actions.setCaption) {
        m_actions.setCaption(
            "Visitors", chat::CountedCaption("Visitors", static_cast<int>(m_model.RowCount())));
    }
}

void CSiteVisitorsDlg::OnTask(int id) {
    const std::string chatId = m_model.GetSelectedChatId();
    AcceptCallOptions options;
    switch (id) {
        case chat::kTaskReferrerSite:
            if (!m_strReferrerSite.empty() && m_actions.openAddress) {
                m_actions.openAddress(m_strReferrerSite);
            }
            return;
        case chat::kTaskMonitor:
            options.supervisor = true;
            [[fallthrough]];
        case chat::kTaskJoin:
            options.join = true;
            [[fallthrough]];
        case chat::kTaskAccept:
            if (!chatId.empty() && m_actions.acceptCall) {
                m_actions.acceptCall(chatId, options);
            }
            return;
        case chat::kTaskInvite:
            if (m_actions.invite) {
                m_actions.invite();
            }
            return;
        case chat::kTaskOpenChat:
            if (m_actions.openChatWindow) {
                m_actions.openChatWindow();
            }
            return;
        default:
            return;
    }
}

// --- The incoming calls.

namespace {

std::vector<CReportList::Column> CallsColumns() {
    return {{" ", 23},         {" ", 20},           {"Visitor", 90},
            {"Wait Time", 80}, {"Page Title", 105}, {"Current Page", 140}};
}

}  // namespace

CSiteCallsDlg::CSiteCallsDlg(wxWindow* parent, chat::CSiteVisitorsModel& visitors,
                             CSettings* settings, VisitorPaneActions actions)
    : CListWithTasks(parent), m_model(visitors), m_actions(std::move(actions)) {
    m_pTasks = new CTaskPanel(this, 123, [this](int id) {
        if (id == chat::kCallsAccept) {
            AcceptSelected();
        }
    });
    m_pList = new CReportList(
        this, 154, settings, "CallersListCtrl", CallsColumns(), 2,
        [this](size_t row, int column) {
            if (row >= m_model.RowCount() || column < 0 ||
                column >= chat::CSiteCallsModel::kColumns) {
                return std::string();
            }
            const auto& shown = m_model.RowAt(row);
            if (column == chat::CSiteCallsModel::kColHighlight) {
                return std::string(shown.highlight ? "!" : "");
            }
            return shown.text[static_cast<size_t>(column)];
        },
        wxBORDER_SUNKEN);
    m_pList->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
        m_model.Select(m_pList->RowAt(event.GetIndex()));
        m_pTasks->SetContent(m_model.TaskPanel());
    });
    m_pList->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) {
        if (m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0) {
            m_model.Select(std::nullopt);
            m_pTasks->SetContent(m_model.TaskPanel());
        }
    });
    m_pList->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { AcceptSelected(); });
    SetParts(m_pList, m_pTasks);
    m_model.SetOnChanged([this] { Changed(); });
    Changed();
}

void CSiteCallsDlg::Changed() {
    m_pList->SetRowCount(m_model.RowCount());
    const std::optional<size_t> selected = m_model.Selected();
    const long shown = m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    const long wanted = selected ? m_pList->PositionOf(*selected) : -1;
    if (shown != wanted) {
        if (shown >= 0) {
            m_pList->SetItemState(shown, 0, wxLIST_STATE_SELECTED);
        }
        if (wanted >= 0) {
            m_pList->SetItemState(wanted, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }
    UpdateCaption();
}

void CSiteCallsDlg::UpdateCaption() {
    m_pTasks->SetContent(m_model.TaskPanel());
    if (m_actions.setCaption) {
        m_actions.setCaption("Incoming Calls", m_model.Caption());
    }
}

void CSiteCallsDlg::AcceptSelected() {
    const std::string chatId = m_model.GetSelectedChatId();
    if (!chatId.empty() && m_actions.acceptCall) {
        // The acceptance removes the row.
        m_actions.acceptCall(chatId, AcceptCallOptions{});
    }
}

// --- The agents.

CSiteAgents::CSiteAgents(wxWindow* parent, VisitorPaneActions actions)
    : CListWithTasks(parent), m_actions(std::move(actions)) {
    m_pTasks = new CTaskPanel(this, 123, [this](int id) {
        if (id == chat::kAgentsChat) {
            ChatWithSelected();
        }
    });
    m_pList = new CReportList(
        this, 122, nullptr, "", {{"Agent", 140}, {"Status", 100}}, 0,
        [this](size_t row, int column) {
            if (row >= m_model.RowCount()) {
                return std::string();
            }
            const auto& agent = m_model.RowAt(row);
            return column == 0 ? (agent.name.empty() ? agent.id : agent.name)
                               : std::string(StatusLabel(agent.status));
        },
        wxBORDER_SUNKEN | wxLC_NO_HEADER);
    m_pList->SetSortable(false);
    m_pList->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
        m_model.Select(m_pList->RowAt(event.GetIndex()));
        m_pTasks->SetContent(m_model.TaskPanel());
    });
    m_pList->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) {
        if (m_pList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0) {
            m_model.Select(std::nullopt);
            m_pTasks->SetContent(m_model.TaskPanel());
        }
    });
    SetParts(m_pList, m_pTasks);
    m_model.SetOnChanged([this] { Changed(); });
    Changed();
}

void CSiteAgents::Changed() {
    m_pList->SetRowCount(m_model.RowCount());
    const std::optional<size_t> selected = m_model.Selected();
    if (selected) {
        m_pList->SetItemState(static_cast<long>(*selected), wxLIST_STATE_SELECTED,
                              wxLIST_STATE_SELECTED);
    }
    UpdateCaption();
}

void CSiteAgents::AddAgent(const std::string& userId, const std::string& displayName,
                           EOnlineStatus status) {
    m_model.AddAgent(userId, displayName, status);
    if (m_pMirror != nullptr) {
        m_pMirror->AddAgent(userId, displayName, status);
    }
}

void CSiteAgents::RemoveAgent(const std::string& userId) {
    m_model.RemoveAgent(userId);
    if (m_pMirror != nullptr) {
        m_pMirror->RemoveAgent(userId);
    }
}

void CSiteAgents::SetAgentStatus(const std::string& userId, EOnlineStatus status) {
    m_model.SetAgentStatus(userId, status);
    if (m_pMirror != nullptr) {
        m_pMirror->SetAgentStatus(userId, status);
    }
}

void CSiteAgents::ClearAll() {
    m_model.ClearAll();
    if (m_pMirror != nullptr) {
        m_pMirror->ClearAll();
    }
}

void CSiteAgents::UpdateCaption() {
    m_pTasks->SetContent(m_model.TaskPanel());
    if (m_actions.setCaption) {
        m_actions.setCaption("Agents", m_model.Caption());
    }
}

void CSiteAgents::ChatWithSelected() {
    const std::string agent = m_model.GetSelectedAgentId();
    if (!agent.empty() && m_actions.chatWithAgent) {
        m_actions.chatWithAgent(agent);
    }
}

}  // namespace console::ui
