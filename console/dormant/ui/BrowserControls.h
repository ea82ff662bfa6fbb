#pragma once

// The dormant browser controls: a plain window around a web view, two HTML views used as child
// controls, and the co-browser for browsing together with a visitor. Nothing creates them.

#include <wx/webview.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>

#include "console/ui/HTMLDocWithEvents.h"
#include "console/ui/WebBrowserWithEvents.h"

namespace dormant {

// A window holding a web view that fills it; made through its class information.
class CWebBrowser2 : public wxWindow {
public:
    CWebBrowser2() = default;
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position = wxDefaultPosition,
                const wxSize& size = wxDefaultSize);
    wxWebView* GetView() const { return m_pView; }

private:
    void OnSize(wxSizeEvent& event);

    wxWebView* m_pView = nullptr;
    wxDECLARE_DYNAMIC_CLASS(CWebBrowser2);
};

// An HTML view placed like a control. A navigation to an address that begins with "app:" (in
// any case), in the page or a frame, is cancelled and the text after it goes to OnAppCommand,
// which does nothing here.
class CHtmlCtrl : public console::ui::CWebBrowserWithEvents {
public:
    bool Create(wxWindow* parent, wxWindowID id);
    virtual void OnAppCommand(const std::string& command);

    // Navigates to the address and, once the page is shown, hands its location to the control
    // that shows it.
    void NavigateAndShowLocation(const std::string& address,
                                 std::function<void(const std::string&)> showLocation);

    bool OnBeforeNavigate(const std::string& address, const std::string& target,
                          bool& cancel) override;
    bool OnFrameBeforeNavigate(const std::string& address, const std::string& target,
                               bool& cancel) override;
    void OnNavigateComplete(const std::string& address) override;

private:
    bool AppCommand(const std::string& address, bool& cancel);

    std::function<void(const std::string&)> m_showLocation;
};

// An HTML view placed like a control, with no behaviour of its own.
class CQMHtmlCtrl : public console::ui::CWebBrowserWithEvents {
public:
    bool Create(wxWindow* parent, wxWindowID id);
};

// Browsing together with a visitor: navigations are left alone and the document's events are
// connected again after each; a right click in the document opens the co-browser's own menu at
// the pointer instead of the page's, and the chosen command goes to the main window; a left
// click does nothing.
class CCoBrowser : public console::ui::CHTMLDocWithEvents {
public:
    ~CCoBrowser() override;

    bool Create(wxWindow* parent, wxWindowID id);

    // The window the menu's commands go to; the application's top window when none is set.
    void SetCommandWindow(wxWindow* window) { m_pCommandWindow = window; }

    bool OnBeforeNavigate(const std::string& address, const std::string& target,
                          bool& cancel) override;
    bool OnFrameBeforeNavigate(const std::string& address, const std::string& target,
                               bool& cancel) override;
    void OnDocumentClick(const console::ui::DocumentElement* element) override;
    void OnDocumentContextMenu(int& flag) override;

    // Sends the command to the main window as a menu command.
    void SendCommand(int id);

private:
    void ShowMenu();

    wxWindow* m_pCommandWindow = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace dormant
