/*
 * Sends a failed navigation to resource 227, sets the context menu flag from the creator's choice,
 * and connects the document's events after each completed navigation.
 */
#include "console/ui/ChatInfoBrowser.h"

namespace console::ui {

void CChatInfoBrowser::OnNavigateError(const std::string&) {
    NavigateToResource(227);
}

void CChatInfoBrowser::OnDocumentContextMenu(int& flag) {
    flag = m_menu == ContextMenu::kSuppressed ? 1 : 0;
}

void CChatInfoBrowser::OnNavigateComplete(const std::string& address) {
    CHTMLDocWithEvents::OnNavigateComplete(address);
    ConnectDocumentEvents();
}

}  // namespace console::ui
