/*
 * Puts three tab pages on screen, each pairing a list with a task panel, and keeps both in step
 * with a model. A selection in the list goes to the model, and the panel is then filled with the
 * tasks that suit it. A click on a task comes back as an id and ends in one of the owner's
 * callbacks, each of which is tested before use because it may be unset. The visitor page patches
 * its panel in place and rebuilds it when the kind of tasks changes; the calls and agents pages
 * refill theirs on every change their model reports.
 */
#include "console/ui/VisitorPaneTabs.h"

#include <algorithm>

#include "common/StringUtil.h"
#include "console/core/Presence.h"
#include "console/ui/PanePictures.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

// --- The layout of a page.

CListWithTasks::CListWithTasks(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN) {
    Bind(wxEVT_SIZE, &CListWithTasks::OnSize, this);
}

// Only remembers the two windows; the next size event places them. Until then both pointers are
// null and OnSize passes over them, so a size event during a page's construction does nothing.
void CListWithTasks::SetParts(wxWindow* list, CTaskPanel* tasks) {
    m_pList = list;
    m_pTasks = tasks;
}

void CListWithTasks::OnSize(wxSizeEvent& event) {
    // Skipping lets the toolkit's own size handling run as well.
    event.Skip();
    const wxSize size = GetClientSize();
    const int width = std::max(size.x, 0);
    const int height = std::max(size.y, 0);
    // The panel takes its fixed width and the list the rest: with a panel of 210, a page of 600
    // gives the list 390. A page narrower than the panel gives the list 50 instead, so at 120 the
    // panel gets 70, and at 30 the list takes all 30 and the panel 0.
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
    m_pTasks->SetImageList(TaskPictures());
    // The list takes over the shared pointer and keeps the model alive. The m_model reference was
    // bound in the initializer list, before this move empties the parameter.
    m_pList = new CVisitorListCtrl(this, std::move(model), settings);
    // A new selection shows the new visitor whole; her pages and states follow in place.
    m_pList->onSelectedVisitorChanged = [this] { UpdateTaskPanel(); };
    m_pList->onSelectedVisitorPage = [this](const chat::tagVISITORTRACKING& page,
                                            std::optional<size_t> dropped) {
        OnSelectedVisitorPage(page, dropped);
    };
    m_pList->onSelectedVisitorState = [this](int state) { OnSelectedVisitorState(state); };
    m_pList->onCaption = [this] { UpdateTabCaption(); };
    SetParts(m_pList, m_pTasks);
    UpdateTaskPanel();
}

void CSiteVisitorsDlg::UpdateTaskPanel() {
    // An owner that sets no callback for availability counts as available.
    const bool available = !m_actions.available || m_actions.available();
    // The builder is told which kind is on screen, since that can influence the kind it settles
    // on. The result is kept for the next comparison, and the referrer for the task that opens it.
    chat::VisitorTaskPanel panel =
        chat::BuildVisitorTaskPanel(m_model, available, m_nSelectionKind, m_actions.hasOpenChat);
    m_nSelectionKind = panel.kind;
    m_strReferrerSite = panel.referrerSite;
    m_pTasks->SetContent(panel.groups);
}

// Computes just the kind and compares it with the one shown, so a panel that still fits keeps its
// items and the changes patched into them.
void CSiteVisitorsDlg::RefreshTaskPanelIfKindChanged() {
    const bool available = !m_actions.available || m_actions.available();
    if (chat::VisitorTaskKindChanged(chat::ComputeVisitorTaskKind(m_model, available),
                                     m_nSelectionKind)) {
        UpdateTaskPanel();
    }
}

void CSiteVisitorsDlg::OnSelectedVisitorPage(const chat::tagVISITORTRACKING& page,
                                             std::optional<size_t> dropped) {
    // A page dropped from position 3 takes items 6 and 7 with it. The group must keep exactly two
    // items per page, or later positions would hit the wrong ones.
    if (dropped) {
        // Each page is two items: its time and its text.
        m_pTasks->RemoveItems(chat::kTaskGroupSitePath, *dropped * 2, 2);
    }
    m_pTasks->AppendItems(chat::kTaskGroupSitePath, chat::SitePathTaskItems(page, true));
}

// Rewrites the status line in place first, then checks the kind, because a new state can also
// change which tasks are on offer. In that case the whole panel is built again.
void CSiteVisitorsDlg::OnSelectedVisitorState(int state) {
    m_pTasks->SetItemText(
        chat::kTaskGroupDetails, chat::kTaskStatus,
        std::string("Status: ") + chat::CSiteVisitorsModel::VisitorStateText(state));
    RefreshTaskPanelIfKindChanged();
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
        // Opens the address kept when the panel was last built, so it belongs to the link on
        // screen.
        case chat::kTaskReferrerSite:
            if (!m_strReferrerSite.empty() && m_actions.openAddress) {
                m_actions.openAddress(m_strReferrerSite);
            }
            return;
        // The three cases add up by falling through: monitoring sets supervisor and join, joining
        // sets join alone, and accepting leaves the options at their defaults. The order of the
        // cases therefore matters. Without a selected chat nothing is sent.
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

// --- What the incoming calls and the agents share: a list whose selection is its model's, and
// a caption and task panel that follow the model.

namespace {

// The user's selection goes to the model, and the task panel follows it.
template <typename Model>
void FollowSelection(CReportList& list, CTaskPanel& tasks, Model& model) {
    // The handlers hold references, so list, panel and model must live as long as the binding;
    // here all three belong to the same page. Events raised while the list is showing the model's
    // own selection are ignored, or they would be handed back to the model as the user's choice.
    list.Bind(wxEVT_LIST_ITEM_SELECTED, [&list, &tasks, &model](wxListEvent& event) {
        if (list.ShowingSelection()) {
            return;
        }
        model.Select(list.RowAt(event.GetIndex()));
        tasks.SetContent(model.TaskPanel());
    });
    // Moving from one row to another also deselects the old one, so the model's selection is
    // cleared only when no selected row is left.
    list.Bind(wxEVT_LIST_ITEM_DESELECTED, [&list, &tasks, &model](wxListEvent&) {
        if (!list.ShowingSelection() &&
            list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) < 0) {
            model.Select(std::nullopt);
            tasks.SetContent(model.TaskPanel());
        }
    });
}

// The model's rows and selection on the list: the list keeps a selected position, the model
// the selected visitor, who may have moved or gone with the rows.
template <typename Model>
void ShowRows(CReportList& list, Model& model) {
    // The count comes first, because the selected row may lie beyond the old end of the list.
    list.SetRowCount(model.RowCount());
    list.ShowSelectedRow(model.Selected());
}

// The task panel and the tab's counted caption.
template <typename Model>
void ShowCaption(CTaskPanel& tasks, Model& model, const VisitorPaneActions& actions,
                 const char* word) {
    tasks.SetContent(model.TaskPanel());
    if (actions.setCaption) {
        actions.setCaption(word, model.Caption());
    }
}

}  // namespace

// --- The incoming calls.

namespace {

// The order must match the model's columns: the list asks for text and pictures by position here.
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
    m_pTasks->SetImageList(TaskPictures());
    m_pList = new CReportList(
        this, 154, settings, "CallersListCtrl", CallsColumns(), 2,
        [this](size_t row, int column) {
            // The list's count is brought up to date in Changed, so a cell the model no longer has
            // yields empty text instead of reading past the rows.
            if (row >= m_model.RowCount() || column < 0 ||
                column >= chat::CSiteCallsModel::kColumns) {
                return std::string();
            }
            return m_model.RowAt(row).text[static_cast<size_t>(column)];
        },
        wxBORDER_SUNKEN);
    // A request of a visitor who chatted before shows the chat picture in column 1.
    ShowListPictures(*m_pList, [this](size_t row, int column) {
        // A picture needs an existing row, the highlight column and a flagged request; any other
        // cell gets -1, for none.
        return row < m_model.RowCount() && column == chat::CSiteCallsModel::kColHighlight &&
                       m_model.RowAt(row).highlight
                   ? chat::CSiteCallsModel::kHighlightImage
                   : -1;
    });
    FollowSelection(*m_pList, *m_pTasks, m_model);
    m_pList->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { AcceptSelected(); });
    SetParts(m_pList, m_pTasks);
    // Registered once list and panel exist, since Changed uses both. The direct call then shows
    // the model's starting state.
    m_model.SetOnChanged([this] { Changed(); });
    Changed();
}

void CSiteCallsDlg::Changed() {
    ShowRows(*m_pList, m_model);
    UpdateCaption();
}

// Refills the task panel along with the caption, even when no caption callback is set.
void CSiteCallsDlg::UpdateCaption() {
    ShowCaption(*m_pTasks, m_model, m_actions, "Incoming Calls");
}

// Shared by the panel's task and a double-click on a row. The id is held as a copy, so it stays
// valid when the row goes.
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
    m_pTasks->SetImageList(TaskPictures());
    CAgentListView::Actions list;
    list.startChat = [this](const std::string& agentId) {
        if (m_actions.chatWithAgent) {
            m_actions.chatWithAgent(agentId);
        }
    };
    // A new selection takes the same path as a change in the model, which also brings the mirror
    // and the task panel up to date.
    list.selectionChanged = [this] { Changed(); };
    m_pList = new CAgentListView(this, 122, m_model, std::move(list));
    SetParts(m_pList, m_pTasks);
    m_model.SetOnChanged([this] { Changed(); });
    Changed();
}

// Refreshes the tab's own list, the mirror if one is set, then panel and caption. It also traces
// every row and the total, so three agents write four lines on each call.
void CSiteAgents::Changed() {
    m_pList->Changed();
    if (m_pMirror != nullptr) {
        m_pMirror->Changed();
    }
    UpdateCaption();
    for (size_t i = 0; i < m_model.RowCount(); ++i) {
        const auto& row = m_model.RowAt(i);
        Trace("Agent row " + row.agentId + " " + row.text + " image " + std::to_string(row.image));
    }
    Trace("Agent rows " + std::to_string(m_model.RowCount()));
}

// This and the next three calls touch the model alone; the views follow through the callback
// registered in the constructor.
void CSiteAgents::AddAgent(const std::string& userId, const std::string& displayName,
                           EOnlineStatus status) {
    m_model.AddAgent(userId, displayName, status);
}

void CSiteAgents::RemoveAgent(const std::string& userId) {
    m_model.RemoveAgent(userId);
}

void CSiteAgents::SetAgentStatus(const std::string& userId, EOnlineStatus status) {
    m_model.SetAgentStatus(userId, status);
}

void CSiteAgents::ClearAll() {
    m_model.ClearAll();
}

void CSiteAgents::UpdateTaskPanel() {
    m_pTasks->SetContent(m_model.TaskPanel());
}

void CSiteAgents::UpdateCaption() {
    ShowCaption(*m_pTasks, m_model, m_actions, "Agents");
}

// Does nothing without a selected agent. A chat started from the list itself arrives through
// startChat with its own id instead.
void CSiteAgents::ChatWithSelected() {
    const std::string agent = m_model.GetSelectedAgentId();
    if (!agent.empty() && m_actions.chatWithAgent) {
        m_actions.chatWithAgent(agent);
    }
}

}  // namespace console::ui
