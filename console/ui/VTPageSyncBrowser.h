#pragma once

// The browser of the knowledge-base and mail views: the host's own navigation, the document's
// events connected again after each completed navigation, and a built-in page in place of the
// engine's own when a navigation fails.

#include "console/ui/HTMLDocWithEvents.h"

namespace console::ui {

class CVTPageSyncBrowser : public CHTMLDocWithEvents {
public:
    static constexpr int kDefaultErrorPage = 256;

    // The HTML resource shown when a navigation fails.
    void SetErrorPage(int id) { m_nErrorPage = id; }
    int GetErrorPage() const { return m_nErrorPage; }

    void OnNavigateComplete(const std::string& address) override;
    void OnFrameNavigateComplete(const std::string& address) override;
    void OnNavigateComplete2(const std::string& address) override;
    void OnNavigateError(const std::string& address) override;
    // A click in the page changes nothing; its context menu is the page's own.
    void OnDocumentClick(const DocumentElement* element) override;
    void OnDocumentContextMenu(int& flag) override;

private:
    int m_nErrorPage = kDefaultErrorPage;
};

}  // namespace console::ui
