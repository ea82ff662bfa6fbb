#include "console/ui/CallsView.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "console/ui/ChatInfoBrowser.h"
#include "console/ui/ChatPictures.h"
#include "console/ui/PreviewHTMLCtrl.h"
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
      m_detailsPage(std::move(detailsPage)),
      m_logic(services, *this, *this) {
    m_pTabs = new wxAuiNotebook(this, kTabsId, wxDefaultPosition, wxDefaultSize,
                                wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                                    wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxCLIP_CHILDREN);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pTabs, 1, wxEXPAND);
    SetSizer(sizer);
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
        CallAfter([this] { m_logic.OnTabClose(); });
    });
    m_groupChatPort = console::CMessagePort::Create(
        ui, [this](console::Event& event) { return OnGroupChatEvent(event); });
    m_logic.BuildPages();
}

CCallsView::~CCallsView() {
    m_groupChatPort->Close();
}

int CCallsView::OnGroupChatEvent(console::Event& event) {
    if (auto* text = std::get_if<console::msg::ChatText>(&event)) {
        m_logic.ForwardChatText(text->uid, text->body);
    } else if (auto* bye = std::get_if<console::msg::Bye>(&event)) {
        m_logic.ForwardBye(bye->uid);
    } else if (auto* typing = std::get_if<console::msg::Typing>(&event)) {
        m_logic.ShowTyping(typing->uid);
    }
    return 0;
}

chat::IChatPage* CCallsView::NewPage(bool agentChat) {
    return new CVisitorCallView(agentChat, m_host, m_pTabs);
}

CChatInfoBrowser* CCallsView::KnowledgeBrowserOf(wxWindow* page) {
    for (auto& [window, browser] : m_knowledgeBrowsers) {
        if (window == page) {
            return browser.get();
        }
    }
    return nullptr;
}

void CCallsView::InsertTab(size_t index, const chat::CallsTabItem& tab) {
    wxWindow* page = nullptr;
    switch (tab.kind) {
        case chat::CallsTabKind::kChat:
            page = dynamic_cast<CVisitorCallView*>(tab.page);
            break;
        case chat::CallsTabKind::kKnowledgebase: {
            auto browser = std::make_unique<CChatInfoBrowser>();
            if (browser->CreateBrowser(m_pTabs, wxID_ANY, nullptr, m_host.GatewayBaseUrl(),
                                       CPreviewHTMLCtrl::kUserAgent)) {
                page = browser->GetView();
                browser->Navigate("about:blank");
                m_knowledgeBrowsers.emplace_back(page, std::move(browser));
            }
            break;
        }
        case chat::CallsTabKind::kDetails:
            if (m_detailsPage) {
                page = m_detailsPage(m_pTabs);
                break;
            }
            [[fallthrough]];
        case chat::CallsTabKind::kGroupChat:
            page = new wxPanel(m_pTabs);
            page->SetBackgroundColour(*wxWHITE);
            break;
    }
    if (page == nullptr) {
        page = new wxPanel(m_pTabs);
        page->SetBackgroundColour(*wxWHITE);
    }
    m_bSelecting = true;
    m_pTabs->InsertPage(index, page, FromUtf8(tab.caption), false,
                        ChatStripPicture(134, tab.image));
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
    m_bSelecting = true;
    m_pTabs->RemovePage(index);
    m_bSelecting = false;
    page->Hide();
    // A chat page goes through its own destruction; the other pages go with their tab.
    if (dynamic_cast<CVisitorCallView*>(page) == nullptr) {
        for (auto it = m_knowledgeBrowsers.begin(); it != m_knowledgeBrowsers.end(); ++it) {
            if (it->first == page) {
                m_knowledgeBrowsers.erase(it);
                break;
            }
        }
        page->Destroy();
    }
    // The tab control selects another page itself; the logic hears of it.
    const int selected = m_pTabs->GetSelection();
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

void CCallsView::SetTabImage(size_t index, int image) {
    if (index < m_pTabs->GetPageCount()) {
        m_pTabs->SetPageBitmap(index, ChatStripPicture(134, image));
    }
}

void CCallsView::SelectTab(size_t index) {
    if (index < m_pTabs->GetPageCount()) {
        m_bSelecting = true;
        m_pTabs->SetSelection(index);
        m_bSelecting = false;
    }
}

void CCallsView::NavigateKnowledgebase(size_t index) {
    if (index >= m_pTabs->GetPageCount()) {
        return;
    }
    CChatInfoBrowser* browser = KnowledgeBrowserOf(m_pTabs->GetPage(index));
    if (browser != nullptr && !m_strKnowledgeBaseUrl.empty()) {
        browser->Navigate(m_strKnowledgeBaseUrl);
    }
}

}  // namespace console::ui
