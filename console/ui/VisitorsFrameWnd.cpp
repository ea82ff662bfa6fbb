/*
 * Assembles the visitor panes: a splitter with the shortcut bar on the left and the three tab
 * pages on the right. The pages send their captions back here, where the matching tabs are
 * renamed. One stored setting holds the width of the left column; it is read at construction,
 * rewritten on a toggle and saved again at destruction, with 0 for a hidden column.
 */
#include "console/ui/VisitorsFrameWnd.h"

#include <wx/sizer.h>

#include "console/core/Settings.h"
#include "console/ui/PanePictures.h"
#include "console/ui/ShortcutPaneCalendar.h"

namespace console::ui {

namespace {

// The requests of panes that have no connection to send through.
const CServerRequests& NoServer() {
    // A static lives until the program ends, so panes given this object can go on referring to it.
    // Its socket source returns an empty pointer.
    static const CServerRequests none(nullptr, [] { return CSwitchboardSocket::Ptr(); });
    return none;
}

}  // namespace

CVisitorsFrameWnd::CVisitorsFrameWnd(wxWindow* parent,
                                     std::shared_ptr<chat::CSiteVisitorsModel> model,
                                     CSettings& settings, VisitorPaneActions actions,
                                     const CServerRequests* server)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxCLIP_CHILDREN),
      m_settings(settings),
      m_wndMailQueue(CMailQueueDlg::Kind::kQueue, server != nullptr ? *server : NoServer()),
      m_wndMyMail(CMailQueueDlg::Kind::kMine, server != nullptr ? *server : NoServer()),
      m_wndKBSearch(nullptr) {
    m_pSplitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxSP_LIVE_UPDATE | wxSP_3DSASH);
    m_pSplitter->SetMinimumPaneSize(chat::kShortcutColumnMinimum);
    m_pShortcuts = new CShortcutBar(
        m_pSplitter, [](CShortcutBar&, int) {}, true);
    // The quick-text pane comes from the main window, which owns the quick texts.
    m_pShortcuts->AddItem(kQuickTextItem, "Common Phrases", nullptr,
                          ShortcutPicture(kQuickTextItem));
    auto* calendar = new CShortcutPaneCalendar;
    // If the window can't be created, the object is deleted and the item is added with no client.
    if (!calendar->Create(m_pShortcuts->GetClientParent())) {
        delete calendar;
        calendar = nullptr;
    }
    m_pShortcuts->AddItem(kCalendarItem, "Calendar", calendar, ShortcutPicture(kCalendarItem));
    m_pShortcuts->SelectItem(kQuickTextItem);

    m_pTabs = new CTabNotify(m_pSplitter);
    // Replaces any caption callback the owner passed. This must precede the pages, because each
    // takes its own copy of the actions.
    actions.setCaption = [this](const std::string& word, const std::string& caption) {
        SetCaption(word, caption);
    };
    m_pVisitors = new CSiteVisitorsDlg(m_pTabs, model, &settings, actions);
    m_pAgents = new CSiteAgents(m_pTabs, actions);
    m_pCalls = new CSiteCallsDlg(m_pTabs, *model, &settings, actions);
    const std::unique_ptr<wxImageList> icons = PaneTabPictures();
    m_pTabs->AddPage(m_pVisitors, "Visitors", true, icons->GetBitmap(0));
    m_pTabs->AddPage(m_pAgents, "Agents", false, icons->GetBitmap(1));
    m_pTabs->AddPage(m_pCalls, "Incoming Calls", false, icons->GetBitmap(2));
    // The pages already reported captions while being built, but the control had no tabs to rename
    // then, so they are asked again.
    m_pVisitors->UpdateTabCaption();
    m_pAgents->UpdateCaption();
    m_pCalls->UpdateCaption();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_pSplitter, 1, wxEXPAND);
    SetSizer(sizer);
    ShowShortcutColumn(m_settings.GetInt(kWidthSetting, 0));
}

// The child windows still exist in this body, as the base class destroys them afterwards; the
// state must be read here.
CVisitorsFrameWnd::~CVisitorsFrameWnd() {
    m_pShortcuts->SaveState(m_settings.Store(), kShortcutBarKey);
    m_settings.SetInt(kWidthSetting, ShortcutWidth());
}

void CVisitorsFrameWnd::SetCaption(const std::string& word, const std::string& caption) {
    for (size_t page = 0; page < m_pTabs->GetPageCount(); ++page) {
        if (chat::IsCaptionOf(m_pTabs->GetPageText(page).ToStdString(wxConvUTF8), word)) {
            m_pTabs->SetPageText(page, wxString::FromUTF8(caption));
        }
    }
}

void CVisitorsFrameWnd::SetQuickTextPane(wxWindow* pane) {
    m_pShortcuts->SetItemClient(kQuickTextItem, pane);
}

int CVisitorsFrameWnd::ShortcutWidth() const {
    return m_pSplitter->IsSplit() ? m_pSplitter->GetSashPosition() : 0;
}

bool CVisitorsFrameWnd::IsQuickTextVisible() const {
    return ShortcutWidth() >= chat::kShortcutColumnMinimum;
}

// A width below the minimum hides the column. On the first call the splitter is not split yet, so
// the bar is hidden by hand and the tabs become the single pane; later Unsplit does the hiding. A
// width of 180 splits at 180, or just moves the sash if the column is already showing.
void CVisitorsFrameWnd::ShowShortcutColumn(int width) {
    if (width < chat::kShortcutColumnMinimum) {
        if (m_pSplitter->IsSplit()) {
            m_pSplitter->Unsplit(m_pShortcuts);
        } else {
            m_pShortcuts->Hide();
            m_pSplitter->Initialize(m_pTabs);
        }
        return;
    }
    if (m_pSplitter->IsSplit()) {
        m_pSplitter->SetSashPosition(width);
    } else {
        m_pShortcuts->Show();
        m_pSplitter->SplitVertically(m_pShortcuts, m_pTabs, width);
    }
}

void CVisitorsFrameWnd::ToggleQuickText() {
    // The new width follows from the current one, 0 while hidden, and the stored one, so it must
    // be computed before the setting is overwritten.
    const int width =
        chat::ToggledShortcutWidth(ShortcutWidth(), m_settings.GetInt(kWidthSetting, 0));
    m_settings.SetInt(kWidthSetting, width);
    ShowShortcutColumn(width);
}

}  // namespace console::ui
