#pragma once

// The HTML view inside a pane: shows web pages (http and https only) with the console's own
// user agent, tells each page it is inside the console (its "NoMonitor" function, when it has
// one, so the gateway's monitoring script does not count the agent as a visitor), and can copy
// the page's title into a pane's caption.

#include <functional>
#include <string>

#include "console/ui/HTMLDocWithEvents.h"

namespace console::ui {

class CPreviewHTMLCtrl : public CHTMLDocWithEvents {
public:
    static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE; Quillmere 3.0)";

    bool Create(wxWindow* parent, wxWindowID id);
    // Where title changes go while the title-to-caption flag is set.
    void SetTitleToCaption(std::function<void(const std::string&)> caption) {
        m_caption = std::move(caption);
    }
    const std::string& GetCurrentAddress() const { return m_strCurrentAddress; }

    bool OnBeforeNavigate(const std::string& address, const std::string& target,
                          bool& cancel) override;
    bool OnFrameBeforeNavigate(const std::string& address, const std::string& target,
                               bool& cancel) override;
    void OnNavigateComplete(const std::string& address) override;
    void OnTitleChange(const std::string& title) override;
    void OnDocumentContextMenu(int& flag) override;

private:
    void CallNoMonitor();

    std::string m_strCurrentAddress;
    std::function<void(const std::string&)> m_caption;
};

// Whether the preview shows the address: http and https, and "about:blank".
bool IsPreviewAddress(const std::string& address);

}  // namespace console::ui
