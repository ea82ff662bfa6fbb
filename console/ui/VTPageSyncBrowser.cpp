#include "console/ui/VTPageSyncBrowser.h"

namespace console::ui {

void CVTPageSyncBrowser::OnNavigateComplete(const std::string& address) {
    CHTMLDocWithEvents::OnNavigateComplete(address);
    ConnectDocumentEvents();
}

void CVTPageSyncBrowser::OnFrameNavigateComplete(const std::string& address) {
    CHTMLDocWithEvents::OnFrameNavigateComplete(address);
    ConnectDocumentEvents();
}

void CVTPageSyncBrowser::OnNavigateComplete2(const std::string& address) {
    CHTMLDocWithEvents::OnNavigateComplete2(address);
    ConnectDocumentEvents();
}

void CVTPageSyncBrowser::OnNavigateError(const std::string&) {
    NavigateToResource(m_nErrorPage);
}

void CVTPageSyncBrowser::OnDocumentClick(const DocumentElement*) {}

void CVTPageSyncBrowser::OnDocumentContextMenu(int&) {}

}  // namespace console::ui
