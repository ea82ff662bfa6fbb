#pragma once

// The calls frame (CCallsFrameWnd): the main window's lower row. Its middle is the open-chats
// view; above it sit the address bar, a drop-down box of the last addresses navigated to, and
// the docking pane "View Browser", closed at first, whose preview browser is made the first time
// the pane shows and opens the page typed or chosen in the box (http and https only, and never
// with window.external: the pages are anyone's). The box's text is the address the push-page and
// default-page commands take. What Enter, a choice and the first showing do is the logic's
// (console/chat/CallsFrameLogic.h); this window only shows it.

#include <wx/aui/aui.h>
#include <wx/combobox.h>
#include <wx/panel.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/chat/CallsFrameLogic.h"
#include "console/core/CallsFrameWnd.h"

namespace console::ui {

class CPreviewHTMLCtrl;

class CCallsFrameWnd : public wxPanel,
                       public console::ICallsFrameWnd,
                       private chat::ICallsFrameView {
public:
    static constexpr int kAddressId = 102;
    static constexpr int kBrowserId = 104;
    // The docking panes by name: the browser pane and the bar that holds the address box.
    static constexpr char kBrowserPane[] = "ViewBrowser";
    static constexpr char kAddressBar[] = "AddressBar";

    // homePage: the address the browser opens when it first shows with an empty list.
    // createView makes the frame's middle, the open-chats view, as a child of the frame.
    CCallsFrameWnd(wxWindow* parent, std::function<std::string()> homePage,
                   const std::function<wxWindow*(wxWindow* parent)>& createView);
    ~CCallsFrameWnd() override;

    wxWindow* GetView() { return m_pView; }
    // The address box's text, as typed or chosen; empty when there is none.
    std::string GetAddressText() override;
    void SetAddressText(const std::string& text);
    void NavigateTo(const std::string& address) { m_logic.NavigateTo(address); }

    // The docking layout as text, and back (a layout that shows the browser pane makes the
    // browser, as the pane's first showing does).
    std::string SaveLayout();
    void LoadLayout(const std::string& layout);

    wxComboBox& AddressBox() { return *m_wndAddress; }
    // Null until the browser pane has first shown.
    CPreviewHTMLCtrl* Browser();
    bool IsBrowserPaneShown();

private:
    // chat::ICallsFrameView.
    void ShowEntries(const std::vector<std::string>& entries) override;
    void ShowBrowserPane() override;
    bool CreateBrowser() override;
    void Navigate(const std::string& address) override;

    void OnAddressEnter(wxCommandEvent& event);
    void OnAddressChosen(wxCommandEvent& event);

    wxAuiManager m_paneManager;
    wxComboBox* m_wndAddress = nullptr;
    // The bar above the panes that holds the address box with its caption.
    wxPanel* m_wndReBar = nullptr;
    // The browser pane's window, which holds the browser once it is made.
    wxPanel* m_pBrowserPane = nullptr;
    std::unique_ptr<CPreviewHTMLCtrl> m_wndBrowser;
    wxWindow* m_pView = nullptr;
    chat::CCallsFrameLogic m_logic;
    // Set while the box's list is refilled: its own notices are not the agent's choice.
    bool m_bFilling = false;
};

}  // namespace console::ui
