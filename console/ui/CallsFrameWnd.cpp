/*
 * Frames a view with an address bar above it and a browser pane, all docked by wxAUI. The logic
 * makes the decisions: an entered or chosen address goes to m_logic.OnAddressEntered, while
 * ShowEntries, ShowBrowserPane, CreateBrowser and Navigate carry out the window's side. The
 * browser pane starts hidden and empty, and its web control is made only when CreateBrowser is
 * called. A restored layout can also show the pane, in which case LoadLayout tells the logic.
 */
#include "console/ui/CallsFrameWnd.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "console/ui/PreviewHTMLCtrl.h"
#include "console/ui/WindowTrace.h"

namespace console::ui {

CCallsFrameWnd::CCallsFrameWnd(wxWindow* parent, std::function<std::string()> homePage,
                               const std::function<wxWindow*(wxWindow* parent)>& createView)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(100, 100),
              wxCLIP_CHILDREN | wxCLIP_SIBLINGS | wxTAB_TRAVERSAL),
      m_logic(*this, std::move(homePage)) {
    m_pView = createView(this);

    m_wndReBar = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxCLIP_CHILDREN | wxTAB_TRAVERSAL);
    m_wndAddress = new wxComboBox(m_wndReBar, kAddressId, wxEmptyString, wxDefaultPosition,
                                  wxSize(200, -1), 0, nullptr, wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
    auto* bar = new wxBoxSizer(wxHORIZONTAL);
    bar->Add(new wxStaticText(m_wndReBar, wxID_ANY, "Address"), 0,
             wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    bar->Add(m_wndAddress, 1, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 2);
    m_wndReBar->SetSizerAndFit(bar);
    m_wndAddress->Bind(wxEVT_TEXT_ENTER, &CCallsFrameWnd::OnAddressEnter, this);
    m_wndAddress->Bind(wxEVT_COMBOBOX, &CCallsFrameWnd::OnAddressChosen, this);

    m_pBrowserPane = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(200, 220),
                                 wxCLIP_CHILDREN | wxTAB_TRAVERSAL);
    // An empty sizer for now; CreateBrowser adds the web view to it later, and the view then fills
    // the pane.
    m_pBrowserPane->SetSizer(new wxBoxSizer(wxVERTICAL));

    m_paneManager.SetManagedWindow(this);
    // A factory that returns null is accepted: the frame then has no centre pane.
    if (m_pView != nullptr) {
        // Pane names are what a saved layout refers to, so renaming one breaks the match with
        // layouts already stored.
        m_paneManager.AddPane(m_pView, wxAuiPaneInfo().Name("view").CenterPane());
    }
    // The bar's own best height serves as both its minimum and its preferred size, so docking does
    // not squash it.
    const int barHeight = m_wndReBar->GetBestSize().y;
    // The bar spans the frame above every pane, as a band of its own.
    m_paneManager.AddPane(m_wndReBar, wxAuiPaneInfo()
                                          .Name(kAddressBar)
                                          .Top()
                                          .Layer(1)
                                          .CaptionVisible(false)
                                          .CloseButton(false)
                                          .Gripper(true)
                                          .PaneBorder(false)
                                          .Movable(false)
                                          .Floatable(false)
                                          .Resizable(false)
                                          .MinSize(wxSize(-1, barHeight))
                                          .BestSize(wxSize(-1, barHeight)));
    // A web view does not survive being moved into a floating window: the pane stays docked.
    m_paneManager.AddPane(m_pBrowserPane, wxAuiPaneInfo()
                                              .Name(kBrowserPane)
                                              .Caption("View Browser")
                                              .Top()
                                              .Layer(0)
                                              .BestSize(wxSize(200, 220))
                                              .CloseButton(true)
                                              .Floatable(false)
                                              .Hide());
    m_paneManager.Update();
}

CCallsFrameWnd::~CCallsFrameWnd() {
    // The browser lets go of its view's signals while the view is there; the children go while
    // this window is still whole.
    m_wndBrowser.reset();
    // The manager is attached to this window and must be detached before the window is destroyed.
    m_paneManager.UnInit();
    DestroyChildren();
}

std::string CCallsFrameWnd::GetAddressText() {
    return m_wndAddress->GetValue().utf8_string();
}

void CCallsFrameWnd::SetAddressText(const std::string& text) {
    // ChangeValue sends no text event, so setting the address from code does not look like typing.
    m_wndAddress->ChangeValue(wxString::FromUTF8(text));
}

std::string CCallsFrameWnd::SaveLayout() {
    return m_paneManager.SavePerspective().utf8_string();
}

void CCallsFrameWnd::LoadLayout(const std::string& layout) {
    // An empty or rejected layout ends here, without a notice to the logic.
    if (layout.empty() || !m_paneManager.LoadPerspective(wxString::FromUTF8(layout))) {
        return;
    }
    Trace("Calls frame layout restored");
    // The layout can bring the browser pane up without ShowBrowserPane, so the logic is told here.
    if (IsBrowserPaneShown()) {
        m_logic.OnBrowserPaneShown();
    }
}

CPreviewHTMLCtrl* CCallsFrameWnd::Browser() {
    // The logic decides whether there is a browser; callers must be ready for null.
    return m_logic.HasBrowser() ? m_wndBrowser.get() : nullptr;
}

bool CCallsFrameWnd::IsBrowserPaneShown() {
    return m_paneManager.GetPane(kBrowserPane).IsShown();
}

void CCallsFrameWnd::ShowEntries(const std::vector<std::string>& entries) {
    // Refilling the list empties the text too: the typed or chosen text comes back.
    const wxString text = m_wndAddress->GetValue();
    wxArrayString items;
    for (const std::string& entry : entries) {
        items.Add(wxString::FromUTF8(entry));
    }
    // OnAddressChosen ignores selection events while this is set, so that refilling the list is
    // not taken for a choice by the user and does not navigate again.
    m_bFilling = true;
    m_wndAddress->Set(items);
    m_wndAddress->ChangeValue(text);
    m_bFilling = false;
}

void CCallsFrameWnd::ShowBrowserPane() {
    m_paneManager.GetPane(kBrowserPane).Show();
    m_paneManager.Update();
    Trace("Calls frame browser pane shown");
}

bool CCallsFrameWnd::CreateBrowser() {
    // Kept local until Create succeeds: on failure it is destroyed here and m_wndBrowser stays as
    // it was.
    auto browser = std::make_unique<CPreviewHTMLCtrl>();
    if (!browser->Create(m_pBrowserPane, kBrowserId)) {
        return false;
    }
    m_pBrowserPane->GetSizer()->Add(browser->GetView(), 1, wxEXPAND);
    m_pBrowserPane->Layout();
    m_wndBrowser = std::move(browser);
    Trace("Calls frame browser made");
    return true;
}

void CCallsFrameWnd::Navigate(const std::string& address) {
    Trace("Calls frame opens " + address);
    // Needs a successful CreateBrowser first; the pointer is not tested.
    m_wndBrowser->Navigate(address);
}

void CCallsFrameWnd::OnAddressEnter(wxCommandEvent&) {
    m_logic.OnAddressEntered(GetAddressText());
}

void CCallsFrameWnd::OnAddressChosen(wxCommandEvent& event) {
    if (m_bFilling || event.GetSelection() == wxNOT_FOUND) {
        return;
    }
    // The list is refilled by the navigation: not inside its own notice.
    const std::string chosen = m_wndAddress->GetString(event.GetSelection()).utf8_string();
    // The text is captured by value, as the combo's entries may differ by the time the posted call
    // runs.
    CallAfter([this, chosen] { m_logic.OnAddressEntered(chosen); });
}

}  // namespace console::ui
