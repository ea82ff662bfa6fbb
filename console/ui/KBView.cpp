#include "console/ui/KBView.h"

#include "console/ui/PreviewHTMLCtrl.h"

namespace console::ui {

CKBView::CKBView(wxWindow* parent, const std::string& gatewayBase,
                 std::function<std::string()> address)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN),
      m_address(std::move(address)) {
    auto browser = std::make_unique<CVTPageSyncBrowser>();
    // The knowledge base is a web site of its own: no window.external for it.
    if (browser->CreateBrowser(this, kBrowserId, nullptr, gatewayBase,
                               CPreviewHTMLCtrl::kUserAgent)) {
        browser->GetView()->SetWindowStyleFlag(browser->GetView()->GetWindowStyleFlag() |
                                               wxBORDER_SIMPLE);
        browser->SetErrorPage(kErrorPage);
        browser->Navigate("about:blank");
        m_pBrowser = std::move(browser);
    }
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        if (m_pBrowser) {
            m_pBrowser->GetView()->SetSize(GetClientSize());
        }
    });
}

CKBView::~CKBView() {
    // The browser's view is a child of this window and goes with it; its host goes first.
    m_pBrowser.reset();
}

void CKBView::NavigateToKB() {
    if (!m_pBrowser || !m_address) {
        return;
    }
    const std::string address = m_address();
    if (!address.empty()) {
        m_pBrowser->Navigate(address);
    }
}

}  // namespace console::ui
