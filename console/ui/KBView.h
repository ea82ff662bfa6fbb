#pragma once

// The knowledge-base view (CKBView): one browser filling the view, on an empty page until it is
// sent to the knowledge base, and on the knowledge base's error page when that cannot be
// reached. The fixed "Knowledgebase" tab and each shared article's tab of the open-chats view
// hold one.

#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>

#include "console/core/KBView.h"
#include "console/ui/VTPageSyncBrowser.h"

namespace console::ui {

class CKBView : public wxWindow, public console::IKBView {
public:
    enum : int { kBrowserId = 139, kErrorPage = 287 };

    // address: the knowledge base's address at the time of each navigation.
    CKBView(wxWindow* parent, const std::string& gatewayBase, std::function<std::string()> address);
    ~CKBView() override;

    // console::IKBView.
    void NavigateToKB() override;

    CVTPageSyncBrowser* Browser() { return m_pBrowser.get(); }

private:
    std::function<std::string()> m_address;
    std::unique_ptr<CVTPageSyncBrowser> m_pBrowser;
};

}  // namespace console::ui
