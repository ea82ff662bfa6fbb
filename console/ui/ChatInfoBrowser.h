#pragma once

// A browser of a chat page's information pages: no context menu of the page's own, and the
// console's error page when a navigation fails. Whether it has window.external is its
// creator's choice: only the console's own pages ever get it.

#include "console/ui/HTMLDocWithEvents.h"

namespace console::ui {

class CChatInfoBrowser : public CHTMLDocWithEvents {
public:
    void OnNavigateError(const std::string& address) override;
    void OnDocumentContextMenu(int& flag) override;
    void OnNavigateComplete(const std::string& address) override;
    // What its document shows can be read (the test control reads the history's pictures).
    using CWebBrowserWithEvents::RunScript;
};

}  // namespace console::ui
