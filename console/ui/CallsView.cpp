/*
 * Shows the logic's tabs in a wxAuiNotebook and reports the agent's clicks back to it. The logic
 * calls InsertTab, RemoveTab, SetTabImage and the like to change the row; the notebook's own
 * events go the other way, put off with CallAfter until the notebook has finished its work.
 * m_bSelecting is set around each change made from here, so that only the agent's own page changes
 * are reported by the event handler. Tab pictures are collected in m_pendingImages and drawn
 * together later, with m_shownImages remembering what each page already shows.
 */
#include "console/ui/CallsView.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "console/ui/AgentsGroupChat.h"
#include "console/ui/ChatPictures.h"
#include "console/ui/KBView.h"
#include "console/ui/VisitorCallView.h"
#include "console/ui/WindowTrace.h"
#include "console/ui/WxText.h"

namespace console::ui {

CCallsView::CCallsView(wxWindow* parent, chat::ICallsServices& services, IChatPageHost& host,
                       console::IUiThread& ui,
                       std::function<wxWindow*(wxWindow* parent)> detailsPage)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
              wxCLIP_CHILDREN | wxCLIP_SIBLINGS | wxTAB_TRAVERSAL),
      m_host(host),
      m_services(services),
      m_ui(ui),
      m_detailsPage(std::move(detailsPage)),
      m_logic(services, *this, *this) {
    m_pTabs = new wxAuiNotebook(this, kTabsId, wxDefaultPosition, wxDefaultSize,
                                wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                                    wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxCLIP_CHILDREN);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pTabs, 1, wxEXPAND);
    SetSizer(sizer);
    // With m_bSelecting set the change came from this class and is not reported. The deferred call
    // checks the selection again: if tab 2 and then tab 3 are chosen before the loop turns, the
    // call for 2 finds 3 selected and does nothing, and only 3 reaches the logic.
    m_pTabs->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, [this](wxAuiNotebookEvent& event) {
        event.Skip();
        if (m_bSelecting) {
            return;
        }
        // The selection's notice is posted, as the tab control does.
        const int selected = m_pTabs->GetSelection();
        CallAfter([this, selected] {
            if (m_pTabs->GetSelection() == selected) {
                m_logic.OnTabSelected(selected);
            }
        });
    });
    m_pTabs->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, [this](wxAuiNotebookEvent& event) {
        // The logic decides, and removes the tab itself when it goes.
        event.Veto();
        // Put off so that the tab is not removed while the notebook is still handling its close
        // event.
        CallAfter([this] { m_logic.OnTabClose(); });
    });
    // Last in the constructor: the pages are made as children of m_pTabs, which was still null
    // when m_logic was constructed.
    m_logic.BuildPages();
}

CCallsView::~CCallsView() {
    // The pane goes with the windows after the view's logic: nothing of the agent connection
    // reaches it from now on.
    if (m_pGroupChat != nullptr) {
        // The port is shared and its other holders may outlive the pane, so it is closed here,
        // before the base class destructor deletes the child windows.
        m_pGroupChat->GetPort()->Close();
    }
}

// Null while there is no group chat pane; a caller that keeps the pointer keeps the port alive,
// not the pane.
std::shared_ptr<console::CMessagePort> CCallsView::GetGroupChatPort() {
    return m_pGroupChat != nullptr ? m_pGroupChat->GetPort() : nullptr;
}

CKBView* CCallsView::KnowledgebaseView() {
    // Stops at the shorter of the two lists, so neither is read past its end. Only the fixed tab
    // has article 0; a shared article's tab has the same kind and is passed over.
    for (size_t i = 0; i < m_logic.Tabs().size() && i < m_pTabs->GetPageCount(); ++i) {
        const chat::CallsTabItem& tab = m_logic.Tabs()[i];
        if (tab.kind == chat::CallsTabKind::kKnowledgebase && tab.article == 0) {
            return dynamic_cast<CKBView*>(m_pTabs->GetPage(i));
        }
    }
    return nullptr;
}

void CCallsView::NavigateGroupPage() {
    if (m_pGroupChat != nullptr) {
        m_pGroupChat->NavigateGroupPage(m_services.GetAgentGroupUrl());
    }
}

void CCallsView::OnGroupChatShown() {
    if (m_pGroupChat != nullptr) {
        m_pGroupChat->OnShown();
    }
}

// The page is a child of the notebook but not yet a tab: it becomes one when InsertTab receives it
// in tab.page.
chat::IChatPage* CCallsView::NewPage(bool agentChat) {
    return new CVisitorCallView(agentChat, m_host, m_pTabs);
}

void CCallsView::InsertTab(size_t index, const chat::CallsTabItem& tab) {
    wxWindow* page = nullptr;
    switch (tab.kind) {
        case chat::CallsTabKind::kChat:
            page = dynamic_cast<CVisitorCallView*>(tab.page);
            break;
        case chat::CallsTabKind::kKnowledgebase:
            // The address function is looked up at each call, not copied now: a tab made by the
            // constructor exists before SetKnowledgeBaseAddress can be called, and gets an empty
            // address until then.
            page = new CKBView(m_pTabs, m_host.GatewayBaseUrl(), [this] {
                return m_knowledgeBaseAddress ? m_knowledgeBaseAddress() : std::string();
            });
            break;
        case chat::CallsTabKind::kDetails:
            if (m_detailsPage) {
                page = m_detailsPage(m_pTabs);
            }
            break;
        case chat::CallsTabKind::kGroupChat:
            m_pGroupChat = new CAgentsGroupChat(m_pTabs, m_host, m_logic, m_ui,
                                                [this] { return m_services.GetAgentGroupUrl(); });
            page = m_pGroupChat;
            break;
    }
    // The notebook needs a window for each tab, so a details tab without a maker, a maker that
    // returned null or a chat page of another class gets a blank white panel.
    if (page == nullptr) {
        page = new wxPanel(m_pTabs);
        page->SetBackgroundColour(*wxWHITE);
    }
    // A page change caused by the insertion itself must not reach the logic as the agent's choice.
    m_bSelecting = true;
    m_pTabs->InsertPage(index, page, FromUtf8(tab.caption), false, TabPicture(tab.image));
    // Recorded so that a later SetTabImage with the same picture costs no repaint.
    m_shownImages[page] = tab.image;
    if (!tab.tooltip.empty()) {
        m_pTabs->SetPageToolTip(index, FromUtf8(tab.tooltip));
    }
    m_bSelecting = false;
    if (tab.kind == chat::CallsTabKind::kChat) {
        Trace("Chat tab " + tab.caption);
    }
}

void CCallsView::RemoveTab(size_t index) {
    if (index >= m_pTabs->GetPageCount()) {
        return;
    }
    wxWindow* page = m_pTabs->GetPage(index);
    // Both maps are keyed by the window's address, so the entries go before the window does; a new
    // page at the same address could otherwise be given the old one's pending picture.
    m_pendingImages.erase(page);
    m_shownImages.erase(page);
    m_bSelecting = true;
    // RemovePage only takes the page out of the row: the window stays alive as a child of the
    // notebook, hence the Hide below.
    m_pTabs->RemovePage(index);
    m_bSelecting = false;
    page->Hide();
    // A chat page goes through its own destruction; the other pages go with their tab.
    if (dynamic_cast<CVisitorCallView*>(page) == nullptr) {
        // Cleared before Destroy, so that GetGroupChatPort and the other group chat calls find no
        // pane instead of a dying one.
        if (page == m_pGroupChat) {
            m_pGroupChat = nullptr;
        }
        page->Destroy();
    }
    // The tab control selects another page itself; the logic hears of it.
    const int selected = m_pTabs->GetSelection();
    // The event handler was silenced during the removal, so the new selection is reported here,
    // unless it has changed again by then. With no tab left the logic is given wxNOT_FOUND.
    CallAfter([this, selected] {
        if (m_pTabs->GetSelection() == selected) {
            m_logic.OnTabSelected(selected);
        }
    });
}

void CCallsView::SetTabCaption(size_t index, const std::string& caption) {
    if (index < m_pTabs->GetPageCount()) {
        m_pTabs->SetPageText(index, FromUtf8(caption));
        Trace("Chat caption " + caption);
    }
}

const wxBitmap& CCallsView::TabPicture(int image) {
    // The picture is drawn only when its number is new to the map. The returned reference stays
    // valid as others are added, since a std::map does not move its elements.
    auto [at, made] = m_tabPictures.try_emplace(image);
    if (made) {
        at->second = ChatStripPicture(134, image);
    }
    return at->second;
}

void CCallsView::SetTabImage(size_t index, int image) {
    if (index >= m_pTabs->GetPageCount()) {
        return;
    }
    // The tab row repaints itself whole at once for each picture it is given, and every chat
    // with unread lines flashes twice a second: the pictures set in one turn of the loop go in
    // together, with one repaint.
    if (m_pendingImages.empty()) {
        // Only the first picture of a turn queues the call; later ones join the map, and a second
        // picture for the same page replaces the first. A page given 3 and then 5 in one turn is
        // drawn once, with 5.
        CallAfter([this] { ApplyTabImages(); });
    }
    m_pendingImages[m_pTabs->GetPage(index)] = image;
}

void CCallsView::ApplyTabImages() {
    // The batch is taken out first, so a picture set from now on starts a new batch with its own
    // call. The clear makes the moved-from map surely empty, which SetTabImage's test relies on.
    const std::map<wxWindow*, int> pending = std::move(m_pendingImages);
    m_pendingImages.clear();
    bool frozen = false;
    for (const auto& [page, image] : pending) {
        const int index = m_pTabs->GetPageIndex(page);
        auto shown = m_shownImages.find(page);
        // Passes over pages that are no longer tabs and pages that already show the picture: one
        // showing 2 that was given 4 and then 2 again in the same turn is not repainted.
        if (index == wxNOT_FOUND || (shown != m_shownImages.end() && shown->second == image)) {
            continue;
        }
        // Frozen at the first real change only, so a batch that changes nothing causes no repaint
        // at all.
        if (!frozen) {
            m_pTabs->Freeze();
            frozen = true;
        }
        m_pTabs->SetPageBitmap(static_cast<size_t>(index), TabPicture(image));
        m_shownImages[page] = image;
    }
    if (frozen) {
        m_pTabs->Thaw();
    }
}

void CCallsView::SelectTab(size_t index) {
    if (index < m_pTabs->GetPageCount()) {
        // SetSelection sends the page-changed event just as a click does; the flag keeps the
        // logic's own choice from coming back to it.
        m_bSelecting = true;
        m_pTabs->SetSelection(index);
        m_bSelecting = false;
    }
}

void CCallsView::NavigateKnowledgebase(size_t index) {
    if (index >= m_pTabs->GetPageCount()) {
        return;
    }
    // An index that holds another kind of page is ignored.
    if (auto* view = dynamic_cast<CKBView*>(m_pTabs->GetPage(index))) {
        view->NavigateToKB();
    }
}

}  // namespace console::ui
