#include "console/ui/VTPageSyncBrowser.h"

#include "console/pages/AddressRules.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

void CVTPageSyncBrowser::OnNavigateComplete(const std::string& address) {
    CHTMLDocWithEvents::OnNavigateComplete(address);
    // A page that the web server answered with an error status (no knowledge base where the
    // address points) failed as much as one that could not be reached.
    if (pages::IsWebAddress(address) && MainPageStatus() >= 400) {
        Trace("Page browser answered " + std::to_string(MainPageStatus()) + " " + address);
        NavigateToResource(m_nErrorPage);
        return;
    }
    Trace("Page browser loaded " + address);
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
