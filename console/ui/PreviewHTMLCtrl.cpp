/*
 * A browser view that opens web addresses, about:blank and the console's own pages and cancels any
 * other navigation, in frames as well. After a completed navigation and on a title change it calls
 * the page's script function NoMonitor.
 */
#include "console/ui/PreviewHTMLCtrl.h"

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/pages/AddressRules.h"
#include "console/pages/HtmlResources.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

bool IsPreviewAddress(const std::string& address) {
    const std::string lower = qm::ToLower(address);
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
           lower == "about:blank";
}

bool CPreviewHTMLCtrl::Create(wxWindow* parent, wxWindowID id) {
    if (!CreateBrowser(parent, id, nullptr, std::string(), kUserAgent)) {
        return false;
    }
    GetView()->SetBackgroundColour(*wxWHITE);
    return true;
}

bool CPreviewHTMLCtrl::OnBeforeNavigate(const std::string& address, const std::string&,
                                        bool& cancel) {
    // The console's own pages (the pane's welcome page) besides the web's.
    cancel = !IsPreviewAddress(address) && pages::OriginOf(address) != pages::kResourceOrigin;
    if (cancel) {
        FILE_LOG(logINFO) << "The preview did not open " << address;
    }
    return true;
}

bool CPreviewHTMLCtrl::OnFrameBeforeNavigate(const std::string& address, const std::string& target,
                                             bool& cancel) {
    // Frames follow the rule of the main page; the target plays no part in it.
    return OnBeforeNavigate(address, target, cancel);
}

void CPreviewHTMLCtrl::OnNavigateComplete(const std::string& address) {
    CHTMLDocWithEvents::OnNavigateComplete(address);
    CallNoMonitor();
    m_strCurrentAddress = address;
}

void CPreviewHTMLCtrl::OnTitleChange(const std::string& title) {
    // The handler is optional.
    if (m_caption) {
        m_caption(title);
    }
    CallNoMonitor();
}

void CPreviewHTMLCtrl::OnDocumentContextMenu(int&) {
    // The page's own menu shows.
}

void CPreviewHTMLCtrl::CallNoMonitor() {
    // The answer comes later, through the callback; without a result nothing is traced.
    CallScriptFunction("NoMonitor", "", [](std::optional<std::string> result) {
        if (result) {
            Trace("NoMonitor called");
        }
    });
}

}  // namespace console::ui
