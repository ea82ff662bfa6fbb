/*
 * Builds the visitor details tabs and carries the logic's orders out on them. A tab change, or the
 * panel being shown again, ends in RefreshPages on the logic, which works back through LoadHtml,
 * Navigate and ShowSitePath on this same object. Those choose the browser for a page code and load
 * it; the history is a book of two browsers, and the kind of order decides which is in front.
 * ReadPages goes the other way: it runs a script in the views and gathers their text as the
 * answers come in.
 */
#include "console/ui/VisitorDetailsView.h"

#include <webkit2/webkit2.h>
#include <wx/settings.h>
#include <wx/webview.h>

#include <wx/sizer.h>
#include <cctype>
#include <cstdio>

#include "console/pages/HtmlResources.h"
#include "console/ui/ChatPictures.h"
#include "console/ui/WebBrowserWithEvents.h"

namespace console::ui {

namespace {

// Both addresses are handed to the logic in the constructor and recognised again in Navigate,
// which treats them as signals rather than passing them to a browser as they are.
constexpr const char* kNotSelectedPage = "res:257";
constexpr const char* kRetrievePage = "res:258";

// Gives a colour in CSS form: red 0, green 120, blue 215 becomes "#0078D7". Each channel is one
// byte and so two digits, which makes seven characters and the terminator fill the buffer exactly.
std::string Hex(const wxColour& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.Red(), colour.Green(), colour.Blue());
    return text;
}

// The theme's page colours (with the default look where no theme sets them), before the page's
// own styles, which win where they set their own.
std::string Themed(const std::string& html) {
    static const char kStyle[] =
        "<style>body{background-color:var(--qm-page-background,#fff);"
        "color:var(--qm-page-text,#1d2b3a)}</style>";
    // The search runs on a lower-case copy so that "<HEAD>" is found too. The copy is changed byte
    // by byte and keeps its length, so an offset found in it is valid in the original, whose own
    // case is kept.
    std::string lower = html;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The style goes right behind "<head>", six characters long, and so ahead of the page's own
    // styles. Without a plain "<head>" it goes in front of the body tag, which is searched without
    // its ">" because it may carry attributes. HTML with neither is returned unchanged.
    size_t at = lower.find("<head>");
    if (at != std::string::npos) {
        at += 6;
    } else if ((at = lower.find("<body")) == std::string::npos) {
        return html;
    }
    std::string themed = html;
    themed.insert(at, kStyle);
    return themed;
}

}  // namespace

CVisitorDetailsView::CVisitorDetailsView(wxWindow* parent, chat::CSiteVisitorsModel& visitors,
                                         chat::IDetailsServices& services,
                                         pages::CWBHostDispImpl* external, CSettings* settings,
                                         const std::string& gatewayBase)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN) {
    // The order in which pages are added below is the order of kCodes in OnTabChanged, which turns
    // a tab index into a page code. Change both together.
    m_pTabs = new CTabNotify(this, 114);
    pages::CWBHostDispImpl* none = nullptr;
    // The pages' context menus are the browser's own: the agent may copy or print what a page
    // shows.
    constexpr auto kMenu = CChatInfoBrowser::ContextMenu::kAllowed;
    const auto picture = [](int n) { return ChatStripPicture(kTabPictures, n); };
    m_pDetails = std::make_unique<CChatInfoBrowser>(kMenu);
    if (m_pDetails->CreateBrowser(m_pTabs, 141, none, gatewayBase, CPreviewHTMLCtrl::kUserAgent)) {
        m_pTabs->AddPage(m_pDetails->GetView(), "Visitor Details", true, picture(0));
    }
    m_pCurrent = std::make_unique<CPreviewHTMLCtrl>();
    if (m_pCurrent->Create(m_pTabs, 139)) {
        m_pTabs->AddPage(m_pCurrent->GetView(), "Current Page", false, picture(1));
    }
    m_pSitePath = new CSitePathListCtrl(m_pTabs, settings);
    m_pTabs->AddPage(m_pSitePath, "Site Path", false, picture(2));
    m_pMap = std::make_unique<CChatInfoBrowser>(kMenu);
    if (m_pMap->CreateBrowser(m_pTabs, 197, none, gatewayBase, CPreviewHTMLCtrl::kUserAgent)) {
        m_pTabs->AddPage(m_pMap->GetView(), "Map", false, picture(6));
    }
    m_pHistoryBook = new wxSimplebook(m_pTabs, 209);
    m_pHistoryButton = std::make_unique<CChatInfoBrowser>(kMenu);
    m_pHistory = std::make_unique<CChatInfoBrowser>(kMenu);
    // The book gets both pages or neither: index 0 is the button page, index 1 the history text.
    // LoadHtml and Navigate therefore test for a count of two before they select one. The button
    // page alone is given the external object.
    if (m_pHistoryButton->CreateBrowser(m_pHistoryBook, wxID_ANY, external, gatewayBase,
                                        CPreviewHTMLCtrl::kUserAgent) &&
        m_pHistory->CreateBrowser(m_pHistoryBook, wxID_ANY, none, gatewayBase,
                                  CPreviewHTMLCtrl::kUserAgent)) {
        m_pHistoryBook->AddPage(m_pHistoryButton->GetView(), wxEmptyString);
        m_pHistoryBook->AddPage(m_pHistory->GetView(), wxEmptyString);
    }
    m_pTabs->AddPage(m_pHistoryBook, "History", false, picture(7));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pTabs, 1, wxEXPAND);
    SetSizer(sizer);

    // Made after the browsers and the list because it calls back into this object to fill them,
    // which the OnTabChanged call at the end of the constructor can already cause.
    m_logic = std::make_unique<chat::CVisitorDetailsLogic>(
        visitors, *this, services, pages::LoadHtmlResource(182), kNotSelectedPage, kRetrievePage);
    m_logic->SetColours(CaptionInfoColours());
    m_pTabs->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, [this](wxAuiNotebookEvent& event) {
        event.Skip();
        // After the notebook has finished its own change.
        CallAfter([this] { OnTabChanged(); });
    });
    // Shown again (its tab chosen in the open-chats view): brought up to date.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        // wxEVT_SHOW is sent for hiding as well, and a hidden view needs no refresh.
        if (event.IsShown()) {
            CallAfter([this] { m_logic->RefreshPages(); });
        }
    });
    // Tells the logic which tab is selected at the start and fills it, without waiting for a
    // change event.
    OnTabChanged();
}

CVisitorDetailsView::~CVisitorDetailsView() = default;

void CVisitorDetailsView::OnTabChanged() {
    static const chat::DetailsPage kCodes[] = {chat::kPageDetails, chat::kPageCurrent,
                                               chat::kPageSitePath, chat::kPageMap,
                                               chat::kPageHistory};
    // The selection is -1 when there is no tab; the logic then keeps the page code it had and is
    // still asked to refresh.
    const int selected = m_pTabs->GetSelection();
    if (selected >= 0 && selected < 5) {
        m_logic->SetSelectedPage(kCodes[selected]);
    }
    m_logic->RefreshPages();
}

// Gives the browser that shows a page's content. The history maps to its text browser, not to the
// button page, and the site path gives null because it is a list; callers must test for null.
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
    // History HTML is the history itself, so the text page is brought in front of the button page
    // before it is loaded.
    if (page == chat::kPageHistory && m_pHistoryBook->GetPageCount() == 2) {
        m_pHistoryBook->SetSelection(1);
    }
    if (CWebBrowserWithEvents* browser = BrowserOf(page); browser && browser->GetView()) {
        // The details page alone gets the theme's colours; HTML for the other pages is loaded as
        // it came.
        browser->LoadHTML(page == chat::kPageDetails ? Themed(html) : html);
    }
}

void CVisitorDetailsView::Navigate(chat::DetailsPage page, const std::string& address) {
    // The retrieve page needs the external object, so it is shown in the button browser. The
    // return stands outside the inner test, so this address never reaches the history's text
    // browser, even when the book is empty.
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
    // The "not selected" page is loaded as HTML text instead of by its address, because the style
    // can be inserted only into text held here.
    if (address == kNotSelectedPage) {
        browser->LoadHTML(page == chat::kPageDetails
                              ? Themed(chat::CVisitorDetailsLogic::kNotSelectedHtml)
                              : std::string(chat::CVisitorDetailsLogic::kNotSelectedHtml));
    } else {
        browser->Navigate(address);
    }
}

void CVisitorDetailsView::ShowSitePath(const std::vector<chat::SitePathRow>& rows) {
    m_pSitePath->ShowRows(rows);
}

}  // namespace console::ui

namespace console::ui {

namespace {

// The state one ReadPages call shares with its callbacks: the lines so far, the number of views
// yet to answer, and whom to tell at the end.
struct PagesReading {
    std::vector<std::string> lines;
    size_t waiting = 0;
    std::function<void(const std::vector<std::string>&)> done;
};

// The data of one script call. Its shared pointer keeps the common state alive after ReadPages has
// returned, until the last callback has run.
struct PageReading {
    std::shared_ptr<PagesReading> all;
    std::string label;
};

// Receives one view's script result. It takes ownership of the PageReading allocated for the call
// and frees it on return, so it must run once per allocation. A failed script still gives a line,
// "(no text)", and still counts as an answer.
void OnPageText(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PageReading> page(static_cast<PageReading*>(data));
    std::string text = FinishedScriptText(source, result).value_or("(no text)");
    // Line breaks and tabs become spaces so that each page stays a single line in the report.
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(source));
    // Lines are added as the answers arrive, which need not be the order of the tabs; the label
    // tells them apart.
    page->all->lines.push_back("Details " + page->label + " <" + (uri != nullptr ? uri : "") +
                               "> " + text);
    // With three views asked, waiting goes 3, 2, 1, 0, and the callback that brings it to 0 hands
    // over the lines.
    if (--page->all->waiting == 0 && page->all->done) {
        page->all->done(page->all->lines);
    }
}

}  // namespace

chat::InfoColours CaptionInfoColours() {
    return {Hex(wxSystemSettings::GetColour(wxSYS_COLOUR_ACTIVECAPTION)),
            Hex(wxSystemSettings::GetColour(wxSYS_COLOUR_CAPTIONTEXT))};
}

// Reports the selected tab and the site path at once, then asks each browser view for its text. It
// returns before the scripts have finished, and done is called from the last answer; when there is
// no view to ask, done is called before the return.
void CVisitorDetailsView::ReadPages(
    std::function<void(const std::vector<std::string>& lines)> done) {
    auto reading = std::make_shared<PagesReading>();
    reading->done = std::move(done);
    const int selected = m_pTabs->GetSelection();
    reading->lines.push_back(
        "Details tab " + (selected >= 0
                              ? m_pTabs->GetPageText(static_cast<size_t>(selected)).utf8_string()
                              : std::string("none")));
    std::string path;
    // Steps are joined by " / " and their fields by " | ", so two steps read "a | A | r | 10:00 /
    // b | B | a | 10:01".
    for (const chat::SitePathRow& row : m_pSitePath->Rows()) {
        path += (path.empty() ? "" : " / ") + row.page + " | " + row.title + " | " + row.referrer +
                " | " + row.time;
    }
    reading->lines.push_back("Details Site Path " + path);
    // For the history, the browser in front is read: the button page at selection 0, otherwise the
    // history text.
    const std::pair<const char*, wxWebView*> views[] = {
        {"Visitor Details", m_pDetails->GetView()},
        {"Current Page", m_pCurrent->GetView()},
        {"Map", m_pMap->GetView()},
        {"History", m_pHistoryBook->GetSelection() == 0 ? m_pHistoryButton->GetView()
                                                        : m_pHistory->GetView()}};
    std::vector<std::pair<std::string, wxWebView*>> asked;
    for (const auto& [name, view] : views) {
        if (view == nullptr) {
            reading->lines.push_back(std::string("Details ") + name + " none");
        } else {
            asked.emplace_back(name, view);
        }
    }
    // Set to the full number before the first script is started, so that an early answer cannot
    // bring the count to zero while others are still to be asked.
    reading->waiting = asked.size();
    if (asked.empty()) {
        reading->done(reading->lines);
        return;
    }
    // A page without text (the map's) shows its markup.
    static const char kScript[] =
        "(function(){var b=document.body;if(!b)return '';var t=b.innerText.trim();"
        "return t?t:document.documentElement.outerHTML.slice(0,3000);})()";
    for (const auto& [name, view] : asked) {
        // The length -1 says that the script ends at its terminator. OnPageText owns the new
        // PageReading from here on.
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view->GetNativeBackend()), kScript, -1,
                                            nullptr, nullptr, nullptr, &OnPageText,
                                            new PageReading{reading, name});
    }
}

}  // namespace console::ui
