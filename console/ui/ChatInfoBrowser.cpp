#include "console/ui/ChatInfoBrowser.h"

namespace console::ui {

void CChatInfoBrowser::OnNavigateError(const std::string&) {
    NavigateToResource(227);
}

void CChatInfoBrowser::OnDocumentContextMenu(int& flag) {
    flag = 1;
}

void CChatInfoBrowser::OnNavigateComplete(const std::string& address) {
    CHTMLDocWithEvents::OnNavigateComplete(address);
    ConnectDocumentEvents();
}

}  // namespace console::ui
