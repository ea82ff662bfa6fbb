#pragma once

// A browser of a chat page's information pages: the console's error page when a navigation
// fails, and no context menu of the page's own unless its creator allows it (the visitor
// details view does). Whether it has window.external is its creator's choice: only the
// console's own pages ever get it.

#include "console/ui/HTMLDocWithEvents.h"

namespace console::ui {

class CChatInfoBrowser : public CHTMLDocWithEvents {
public:
    enum class ContextMenu { kSuppressed, kAllowed };

    explicit CChatInfoBrowser(ContextMenu menu = ContextMenu::kSuppressed) : m_menu(menu) {}

    void OnNavigateError(const std::string& address) override;
    void OnDocumentContextMenu(int& flag) override;
    void OnNavigateComplete(const std::string& address) override;
    // What its document shows can be read (the test control reads the history's pictures).
    using CWebBrowserWithEvents::RunScript;

private:
    ContextMenu m_menu;
};

}  // namespace console::ui
