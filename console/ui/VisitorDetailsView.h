#pragma once

// The visitor details view (CVisitorDetailsView): the "Selected Visitor Details" page of the
// open-chats view, a tab control of five pages about the visitor selected in the visitor list:
// its information table, the page it is on, its path through the site, its map and its chat
// history. Only the selected page is brought up to date (console/chat's CVisitorDetailsLogic).
// The pages that show what the visitor or a third party wrote have no window.external; only
// the history's button page, the console's own, has it.

#include <wx/panel.h>
#include <wx/simplebook.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/chat/VisitorPanes.h"
#include "console/ui/ChatInfoBrowser.h"
#include "console/ui/PreviewHTMLCtrl.h"
#include "console/ui/SitePathListCtrl.h"
#include "console/ui/TabNotify.h"

namespace console::pages {
class CWBHostDispImpl;
}

namespace console::ui {

// The information table's header colours: the active caption's and its text's.
chat::InfoColours CaptionInfoColours();

class CVisitorDetailsView : public wxPanel, public chat::IDetailsPages {
public:
    // The tabs' pictures: the chat pages' information-tab strip.
    static constexpr int kTabPictures = 135;

    CVisitorDetailsView(wxWindow* parent, chat::CSiteVisitorsModel& visitors,
                        chat::IDetailsServices& services, pages::CWBHostDispImpl* external,
                        CSettings* settings, const std::string& gatewayBase);
    ~CVisitorDetailsView() override;

    chat::CVisitorDetailsLogic& Logic() { return *m_logic; }
    CTabNotify& Tabs() { return *m_pTabs; }
    CSitePathListCtrl& SitePath() { return *m_pSitePath; }
    void RefreshPages() { m_logic->RefreshPages(); }
    // The page that takes the theme's page colours: the visitor's details.
    wxWebView* ThemedPage() const { return m_pDetails->GetView(); }
    // The pages' browsers: details, map, the history's button page and its text.
    std::vector<CChatInfoBrowser*> InfoBrowsers() const {
        return {m_pDetails.get(), m_pMap.get(), m_pHistoryButton.get(), m_pHistory.get()};
    }
    // The text each page shows now, once all have answered (tests): one line per page.
    void ReadPages(std::function<void(const std::vector<std::string>& lines)> done);

    // chat::IDetailsPages.
    void LoadHtml(chat::DetailsPage page, const std::string& html) override;
    void Navigate(chat::DetailsPage page, const std::string& address) override;
    void ShowSitePath(const std::vector<chat::SitePathRow>& rows) override;

private:
    CWebBrowserWithEvents* BrowserOf(chat::DetailsPage page);
    void OnTabChanged();

    CTabNotify* m_pTabs = nullptr;
    std::unique_ptr<CChatInfoBrowser> m_pDetails;
    std::unique_ptr<CPreviewHTMLCtrl> m_pCurrent;
    std::unique_ptr<CChatInfoBrowser> m_pMap;
    wxSimplebook* m_pHistoryBook = nullptr;
    std::unique_ptr<CChatInfoBrowser> m_pHistoryButton;
    std::unique_ptr<CChatInfoBrowser> m_pHistory;
    CSitePathListCtrl* m_pSitePath = nullptr;
    std::unique_ptr<chat::CVisitorDetailsLogic> m_logic;
};

}  // namespace console::ui
