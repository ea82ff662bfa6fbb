#pragma once

// The frameless, shaped HTML dialog whose face is a browser: the sign-in page and the console's
// other HTML pages (getting started, sign up). Dragged by its top band; its page acts on the
// console through window.external.

#include <wx/bmpbuttn.h>
#include <wx/dialog.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "console/pages/ExternalObject.h"
#include "console/ui/HTMLDocWithEvents.h"

class CSettings;

namespace console::ui {

class CQMHTMLDlg;

class CQMHTMLBrowser : public CHTMLDocWithEvents {
public:
    explicit CQMHTMLBrowser(CQMHTMLDlg& dialog) : m_dialog(dialog) {}
    void SetShowErrorPage(bool on) { m_bShowErrorPage = on; }
    bool OnBeforeNavigate(const std::string& address, const std::string& target,
                          bool& cancel) override;
    void OnNavigateError(const std::string& address) override;
    void OnDocumentContextMenu(int& flag) override;

private:
    CQMHTMLDlg& m_dialog;
    bool m_bShowErrorPage = false;
    bool m_bSuppressContextMenu = true;
};

class CQMHTMLDlg : public wxDialog, public pages::IHtmlDialog {
public:
    static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE; Quillmere 2.3)";

    CQMHTMLDlg(wxWindow* parent, CSettings& settings, pages::CWBHostDispImpl& external);
    ~CQMHTMLDlg() override;

    // Before it is shown: a web page instead of the sign-in page, and its header bitmap.
    void SetPageAddress(const std::string& address) { m_strPageAddress = address; }
    // Where the sign-in page's links to web pages (Register, Lost your password?) open: the
    // desktop's browser, so that the dialog keeps its page.
    void SetOpenOutside(std::function<void(const std::string&)> open) {
        m_openOutside = std::move(open);
    }
    // True when the address leaves the sign-in page for the desktop's browser.
    bool OpenedOutside(const std::string& address);
    // Makes the dialog the application's current HTML dialog while it runs modally.
    int RunModal();

    // What QMLogin stored; none when the page never signed in.
    const std::optional<SignInEntries>& GetSignIn() const { return m_signIn; }
    CQMHTMLBrowser& GetBrowser() { return m_browser; }
    // The middle of its close box on the screen, as the display has it now and where the dialog
    // asked to be (for a test that clicks it once the two agree).
    std::pair<wxPoint, wxPoint> CloseBoxOnScreen() const;

    // IHtmlDialog.
    void SetPageSize(int width, int height) override;
    void EndDialog(bool ok) override;
    // The page's number of its header band.
    void SetHeaderBitmap(uint32_t id) override;
    void SetHeader(PictureId header) { m_header = header; }
    void ShowSignInPage() override;
    void StoreSignIn(const SignInEntries& entries) override;

private:
    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void Layout2();

    CSettings& m_settings;
    pages::CWBHostDispImpl& m_external;
    wxBitmapButton* m_pCloseButton = nullptr;
    CQMHTMLBrowser m_browser;
    std::optional<SignInEntries> m_signIn;
    PictureId m_header = PictureId::kHeaderDefault;
    std::string m_strPageAddress;
    std::function<void(const std::string&)> m_openOutside;
    bool m_bCreated = false;
};

}  // namespace console::ui
