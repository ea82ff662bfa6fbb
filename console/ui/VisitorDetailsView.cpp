#include "console/ui/VisitorDetailsView.h"

#include <wx/settings.h>

#include <wx/sizer.h>
#include <cstdio>

#include "console/pages/HtmlResources.h"

namespace console::ui {

namespace {

constexpr const char* kNotSelectedPage = "res:257";
constexpr const char* kRetrievePage = "res:258";

std::string Hex(const wxColour& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.Red(), colour.Green(), colour.Blue());
    return text;
}

}  // namespace

CVisitorDetailsView::CVisitorDetailsView(wxWindow* parent, chat::CSiteVisitorsModel& visitors,
                                         chat::IDetailsServices& services,
                                         pages::CWBHostDispImpl* external, CSettings* settings,
                                         const std::string& gatewayBase)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN) {
    m_pTabs = new CTabNotify(this, 114);
    pages::CWBHostDispImpl* none = nullptr;
    m_pDetails = std::make_unique<CChatInfoBrowser>();
    if (m_pDetails->CreateBrowser(m_pTabs, 141, none, gatewayBase, CPreviewHTMLCtrl::kUserAgent)) {
        m_pTabs->AddPage(m_pDetails->GetView(), "Visitor Details", true);
    }
    m_pCurrent = std::make_unique<CPreviewHTMLCtrl>();
    if (m_pCurrent->Create(m_pTabs, 139)) {
        m_pTabs->AddPage(m_pCurrent->GetView(), "Current Page");
    }
    m_pSitePath = new CReportList(
        m_pTabs, 155, settings, "SitePathListCtrl",
        {{" ", 21}, {"Page", 100}, {"Title", 90}, {"Referrer", 120}, {"Time Accessed", 150}}, 1,
        [this](size_t row, int column) {
            if (row >= m_pathRows.size()) {
                return std::string();
            }
            const chat::SitePathRow& path = m_pathRows[row];
            switch (column) {
                case 1:
                    return path.page;
                case 2:
                    return path.title;
                case 3:
                    return path.referrer;
                case 4:
                    return path.time;
                default:
                    return std::string();
            }
        });
    m_pSitePath->SetSortable(false);
    m_pTabs->AddPage(m_pSitePath, "Site Path");
    m_pMap = std::make_unique<CChatInfoBrowser>();
    if (m_pMap->CreateBrowser(m_pTabs, 197, none, gatewayBase, CPreviewHTMLCtrl::kUserAgent)) {
        m_pTabs->AddPage(m_pMap->GetView(), "Map");
    }
    m_pHistoryBook = new wxSimplebook(m_pTabs, 209);
    m_pHistoryButton = std::make_unique<CChatInfoBrowser>();
    m_pHistory = std::make_unique<CChatInfoBrowser>();
    if (m_pHistoryButton->CreateBrowser(m_pHistoryBook, wxID_ANY, external, gatewayBase,
                                        CPreviewHTMLCtrl::kUserAgent) &&
        m_pHistory->CreateBrowser(m_pHistoryBook, wxID_ANY, none, gatewayBase,
                                  CPreviewHTMLCtrl::kUserAgent)) {
        m_pHistoryBook->AddPage(m_pHistoryButton->GetView(), wxEmptyString);
        m_pHistoryBook->AddPage(m_pHistory->GetView(), wxEmptyString);
    }
    m_pTabs->AddPage(m_pHistoryBook, "History");

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pTabs, 1, wxEXPAND);
    SetSizer(sizer);

    m_logic = std::make_unique<chat::CVisitorDetailsLogic>(
        visitors, *this, services, pages::LoadHtmlResource(182), kNotSelectedPage, kRetrievePage);
    m_logic->SetColours({Hex(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION)),
                         Hex(wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT))});
    m_pTabs->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, [this](wxAuiNotebookEvent& event) {
        event.Skip();
        // After the notebook has finished its own change.
        CallAfter([this] { OnTabChanged(); });
    });
    OnTabChanged();
}

CVisitorDetailsView::~CVisitorDetailsView() = default;

void CVisitorDetailsView::OnTabChanged() {
    static const chat::DetailsPage kCodes[] = {chat::kPageDetails, chat::kPageCurrent,
                                               chat::kPageSitePath, chat::kPageMap,
                                               chat::kPageHistory};
    const int selected = m_pTabs->GetSelection();
    if (selected >= 0 && selected < 5) {
        m_logic->SetSelectedPage(kCodes[selected]);
    }
    m_logic->RefreshPages();
}

CWebBrowserWithEvents* CVisitorDetailsView::BrowserOf(chat::DetailsPage page) {
    switch (page) {
        case chat::kPageDetails:
            return m_pDetails.get();
        case chat::kPageCurrent:
            return m_pCurrent.get();
        case chat::kPageMap:
            return m_pMap.get();
        case chat::kPageHistory:
            return m_pHistory.get();
        default:
            return nullptr;
    }
}

void CVisitorDetailsView::LoadHtml(chat::DetailsPage page, const std::string& html) {
    if (page == chat::kPageHistory && m_pHistoryBook->GetPageCount() == 2) {
        m_pHistoryBook->SetSelection(1);
    }
    if (CWebBrowserWithEvents* browser = BrowserOf(page); browser && browser->GetView()) {
        browser->LoadHTML(html);
    }
}

void CVisitorDetailsView::Navigate(chat::DetailsPage page, const std::string& address) {
    if (page == chat::kPageHistory && address == kRetrievePage) {
        if (m_pHistoryBook->GetPageCount() == 2) {
            m_pHistoryBook->SetSelection(0);
            m_pHistoryButton->NavigateToResource(258);
        }
        return;
    }
    CWebBrowserWithEvents* browser = BrowserOf(page);
    if (browser == nullptr || browser->GetView() == nullptr) {
        return;
    }
    if (address == kNotSelectedPage) {
        browser->LoadHTML(chat::CVisitorDetailsLogic::kNotSelectedHtml);
    } else {
        browser->Navigate(address);
    }
}

void CVisitorDetailsView::ShowSitePath(const std::vector<chat::SitePathRow>& rows) {
    m_pathRows = rows;
    m_pSitePath->SetRowCount(m_pathRows.size());
    // Titles and times as wide as they are.
    if (!m_pathRows.empty()) {
        m_pSitePath->SetColumnWidth(2, wxLIST_AUTOSIZE);
        m_pSitePath->SetColumnWidth(4, wxLIST_AUTOSIZE);
    }
}

}  // namespace console::ui
