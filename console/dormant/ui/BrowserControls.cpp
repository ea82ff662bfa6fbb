/*
 * Places web views inside wxWidgets windows and decides what becomes of their navigations and
 * right clicks. CWebBrowser2 is built in two steps: default construction, then Create, which makes
 * the view and keeps it as large as the client area. CHtmlCtrl tests an address for an application
 * command before its base class sees it, and holds a one-shot callback that the next completed
 * navigation uses up. CCoBrowser puts off its menu until the browser's event has returned, then
 * posts the chosen id as a menu event.
 */
#include "console/dormant/ui/BrowserControls.h"

#include <wx/app.h>
#include <wx/menu.h>

#include "console/dormant/BrowserLogic.h"
#include "console/ui/FrameMenus.h"
#include "console/ui/PreviewHTMLCtrl.h"

namespace dormant {

// --- CWebBrowser2

wxIMPLEMENT_DYNAMIC_CLASS(CWebBrowser2, wxWindow);

bool CWebBrowser2::Create(wxWindow* parent, wxWindowID id, const wxPoint& position,
                          const wxSize& size) {
    if (!wxWindow::Create(parent, id, position, size)) {
        return false;
    }
    m_pView = wxWebView::New(this, wxID_ANY);
    if (m_pView == nullptr) {
        return false;
    }
    // Bound only once the view exists; the SetSize below makes up for size events sent during
    // creation.
    Bind(wxEVT_SIZE, &CWebBrowser2::OnSize, this);
    m_pView->SetSize(GetClientSize());
    return true;
}

void CWebBrowser2::OnSize(wxSizeEvent& event) {
    if (m_pView != nullptr) {
        m_pView->SetSize(GetClientSize());
    }
    event.Skip();
}

// --- CHtmlCtrl

bool CHtmlCtrl::Create(wxWindow* parent, wxWindowID id) {
    return CreateBrowser(parent, id, nullptr, std::string(),
                         console::ui::CPreviewHTMLCtrl::kUserAgent);
}

void CHtmlCtrl::OnAppCommand(const std::string&) {}

void CHtmlCtrl::NavigateAndShowLocation(const std::string& address,
                                        std::function<void(const std::string&)> showLocation) {
    // Stored before navigating, so a completion that arrives during the call still finds it. A
    // second call before completion replaces the first callback.
    m_showLocation = std::move(showLocation);
    Navigate(address);
}

bool CHtmlCtrl::AppCommand(const std::string& address, bool& cancel) {
    const std::optional<std::string> command = AppCommandOf(address);
    if (!command) {
        return false;
    }
    // Set only for a command; for other addresses cancel stays untouched for the base class to
    // decide.
    cancel = true;
    OnAppCommand(*command);
    return true;
}

bool CHtmlCtrl::OnBeforeNavigate(const std::string& address, const std::string& target,
                                 bool& cancel) {
    return AppCommand(address, cancel) ||
           CWebBrowserWithEvents::OnBeforeNavigate(address, target, cancel);
}

bool CHtmlCtrl::OnFrameBeforeNavigate(const std::string& address, const std::string& target,
                                      bool& cancel) {
    return AppCommand(address, cancel) ||
           CWebBrowserWithEvents::OnFrameBeforeNavigate(address, target, cancel);
}

void CHtmlCtrl::OnNavigateComplete(const std::string& address) {
    CWebBrowserWithEvents::OnNavigateComplete(address);
    if (m_showLocation) {
        const auto show = std::move(m_showLocation);
        // A moved-from std::function has no defined content, so it is emptied explicitly. This
        // comes before the call so that show can start another NavigateAndShowLocation without its
        // new callback being wiped.
        m_showLocation = nullptr;
        show(address);
    }
}

// --- CQMHtmlCtrl

bool CQMHtmlCtrl::Create(wxWindow* parent, wxWindowID id) {
    return CreateBrowser(parent, id, nullptr, std::string(),
                         console::ui::CPreviewHTMLCtrl::kUserAgent);
}

// --- CCoBrowser

bool CCoBrowser::Create(wxWindow* parent, wxWindowID id) {
    return CreateBrowser(parent, id, nullptr, std::string(),
                         console::ui::CPreviewHTMLCtrl::kUserAgent);
}

bool CCoBrowser::OnBeforeNavigate(const std::string&, const std::string&, bool&) {
    return false;
}

bool CCoBrowser::OnFrameBeforeNavigate(const std::string&, const std::string&, bool&) {
    return false;
}

void CCoBrowser::OnDocumentClick(const console::ui::DocumentElement*) {}

// A menu call still waiting in the event queue holds its own reference to this flag, so it can
// read false after the object is gone and do nothing.
CCoBrowser::~CCoBrowser() {
    *m_alive = false;
}

void CCoBrowser::OnDocumentContextMenu(int& flag) {
    flag = 1;  // the page's own menu does not appear
    wxWebView* view = GetView();
    if (view == nullptr) {
        return;
    }
    // Shown once the browser's signal is through, at the pointer.
    view->CallAfter([this, alive = m_alive] {
        if (*alive) {
            ShowMenu();
        }
    });
}

void CCoBrowser::ShowMenu() {
    wxWebView* view = GetView();
    if (view == nullptr) {
        return;
    }
    wxMenu menu;
    console::ui::AppendMenuModel(menu, *CoBrowserMenu());
    const int chosen = view->GetPopupMenuSelectionFromUser(menu, wxDefaultPosition);
    if (chosen != wxID_NONE) {
        SendCommand(chosen);
    }
}

void CCoBrowser::SendCommand(int id) {
    wxWindow* target = m_pCommandWindow != nullptr ? m_pCommandWindow : wxTheApp->GetTopWindow();
    if (target == nullptr) {
        return;
    }
    wxCommandEvent command(wxEVT_MENU, id);
    command.SetEventObject(target);
    // Queues a copy of the event, so the local one may go out of scope and the handler runs after
    // this returns.
    wxPostEvent(target->GetEventHandler(), command);
}

}  // namespace dormant
