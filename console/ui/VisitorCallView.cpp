/*
 * Puts one chat on screen: transcript, input, buttons, format bar, and a notebook with either the
 * agent's notes or the visitor's information. The window passes clicks, text and timer ticks to
 * m_logic, which acts back on it through the services the constructor hands over. Construction
 * makes no window; CreatePageWindow does, and m_bCreated guards methods that may run earlier.
 * Closing starts in DestroyLater or the destructor, and both first set m_bDestroying, which turns
 * away late ticks, sends, page texts and pictures.
 */
#include "console/ui/VisitorCallView.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/weakref.h>

#include <algorithm>

#include "common/StringUtil.h"
#include "console/chat/PictureAddress.h"
#include "console/core/FrameSpellChecker.h"
#include "console/core/TextHelpers.h"
#include "console/pages/HtmlResources.h"
#include "console/ui/ChatInfoBrowser.h"
#include "console/ui/ChatPictures.h"
#include "console/ui/PictureFetch.h"
#include "console/ui/PreviewHTMLCtrl.h"
#include "console/ui/WindowTrace.h"
#include "console/ui/WxText.h"

namespace console::ui {

namespace {

// 0xF5F4F4 and 0xC9C9C9 as colour values (0x00BBGGRR).
const wxColour kBackground(0xF4, 0xF4, 0xF5);
constexpr int kComboHeight = 24;
const wxColour kFrame(0xC9, 0xC9, 0xC9);
constexpr int kMinChatWidth = 315;
// Counted from the chat width, so it includes the 92 pixels before the tabs: at the limit the
// notebook itself is 250 - 92 = 158 wide.
constexpr int kMinPagesWidth = 250;
// From the clock's left edge to the pages' tabs, less a margin.
constexpr int kClockWidth = 62;
constexpr const char* kHtmlModeText =
    "HTML mode is on. Formatting will not be applied.\n\nTo turn off HTML mode, choose 'Send "
    "HTML' from the 'Visitors' menu.";
constexpr const char* kSaveNotesQuestion = "Do you want to save your notes?";
constexpr const char* kSaveFailedText = "An error occured while trying to save the file";
const char* const kFontSizes[] = {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24"};

// The font at its own size, or smaller until the text fits the width (not below 6 points).
wxFont FitFont(const wxWindow& window, wxFont font, const wxString& text, int width) {
    // Text measuring 70 against a width of 62 is measured again one point smaller, and so on. At 6
    // points the font is returned even if the text is still too wide, which ends the loop; a font
    // that starts at 6 or below is never changed.
    for (;;) {
        int x = 0;
        int y = 0;
        window.GetTextExtent(text, &x, &y, nullptr, nullptr, &font);
        if (x <= width || font.GetPointSize() <= 6) {
            return font;
        }
        font.SetPointSize(font.GetPointSize() - 1);
    }
}

}  // namespace

// The window gives itself to the logic as three of its six services. Its base is default
// constructed, so no native window exists until CreatePageWindow.
CVisitorCallView::CVisitorCallView(bool agentChat, IChatPageHost& host, wxWindow* parent)
    : m_host(host),
      m_pParent(parent),
      m_logic(agentChat, chat::ChatPageServices{*this, *this, host.App(), *this, host.Clock(),
                                                host.Sessions()}) {}

CVisitorCallView::~CVisitorCallView() {
    // The order matters. The flag comes first, so that anything still arriving is dropped; the
    // picture fetch goes next, because its callback holds this; the timers stop before the logic
    // is told. After DestroyLater the logic's OnDestroy runs here a second time, so it must bear
    // being called twice.
    m_bDestroying = true;
    if (m_pPictureThread) {
        m_pPictureThread->Cancel();
        m_pPictureThread.reset();
    }
    m_timers.StopAll();
    m_logic.OnDestroy();
    m_host.ForgetTranscript(m_wndTranscript);
    // The browsers' views are children of this window and go with it; their hosts go first.
    m_pDetailsBrowser.reset();
    m_pPageBrowser.reset();
    m_pHistoryButtonPage.reset();
    m_pHistoryBrowser.reset();
}

// --- Creation.

bool CVisitorCallView::CreatePageWindow() {
    if (!wxWindow::Create(m_pParent, kPageWindowId, wxDefaultPosition, wxDefaultSize,
                          wxCLIP_CHILDREN | wxCLIP_SIBLINGS | wxWANTS_CHARS)) {
        return false;
    }
    // wxAutoBufferedPaintDC in OnPaint requires this style; the window then paints its whole
    // background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_bCreated = CreateControls();
    if (!m_bCreated) {
        return false;
    }
    // The events are bound once the controls exist, because OnPaint asks the transcript and the
    // input for their rectangles.
    Bind(wxEVT_PAINT, &CVisitorCallView::OnPaint, this);
    Bind(wxEVT_SIZE, &CVisitorCallView::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &CVisitorCallView::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CVisitorCallView::OnLeftUp, this);
    // The toolkit demands this handler of a window that captures the mouse. Clearing the flag
    // abandons the drag: a later button release leaves the chat width as it was.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { m_bDragging = false; });
    Bind(wxEVT_TIMER, &CVisitorCallView::OnTimerEvent, this);
    // Focus that lands on the page itself counts as attention to the chat: the tab stops flashing,
    // and typing goes to the input.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        m_logic.StopTabFlash();
        m_wndInput->SetFocus();
        event.Skip();
    });
    m_logic.OnWindowCreated();
    if (!m_logic.IsAgentChat()) {
        RefreshSelectedPage();
        StartPictureThread(m_host.App().GetAgentId());
    }
    // Size events from before the binding reached no handler, so the first layout is done by hand.
    const wxSize size = GetClientSize();
    LayoutPage(size.x, size.y);
    return true;
}

bool CVisitorCallView::CreateControls() {
    const bool agentChat = m_logic.IsAgentChat();
    m_fontArial = wxFont(wxFontInfo(10).FaceName("Arial"));
    m_fontSmall = wxFont(wxFontInfo(8).FaceName("MS Sans Serif"));
    m_fontNormal = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    m_fontBold = m_fontNormal.Bold();
    // The clock's column between the chat and the pages is narrow: its label and time are
    // drawn at a size that fits it.
    m_fontClockLabel = FitFont(*this, m_fontBold, FromUtf8(m_strChatTimeLabel), kClockWidth);
    // Fitted to a sample instead of the running time, so the size holds still while the digits
    // change. The width is 62 - 5 = 57, just inside the 58 pixels of m_rcChatTime.
    m_fontClock = FitFont(*this, m_fontNormal, " 00:00:00", kClockWidth - 5);

    m_wndTranscript = new CChatRTFCtrl(this, kTranscriptId);
    m_wndTranscript->SetFont(m_fontArial);
    m_wndTranscript->SetLinkHandler([this](const std::string& url) { OnLinkClicked(url); });

    m_wndInput = new CInputRichEditCtrl(this, kInputId, m_host.SpellChecker());
    m_wndInput->SetTypingFont(m_fontArial);
    m_wndInput->SetLinkHandler([this](const std::string& url) { OnLinkClicked(url); });
    // Sending waits until the input has finished with its own event, because OnSend may empty that
    // same control. If the page is destroyed first, the pending call goes with it.
    m_wndInput->SetSendHandler([this] { CallAfter([this] { OnSend(); }); });
    m_wndInput->SetChangeHandler([this] { m_logic.OnInputChange(); });
    m_wndInput->Bind(wxEVT_RICHTEXT_SELECTION_CHANGED, [this](wxRichTextEvent& event) {
        if (!m_bSending) {
            SyncFormatControls();
        }
        event.Skip();
    });

    auto button = [this](int id, const char* text) {
        auto* made = new wxButton(this, id, text, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
        made->SetFont(m_fontSmall);
        return made;
    };
    m_btnSend = button(kSendId, "Send");
    m_btnClose = button(kCloseId, agentChat ? "Close" : "End Call");
    // Both labels lead to the same m_logic.OnTransfer, so telling a notes save from a transfer is
    // left to the logic.
    m_btnAction = button(kActionId, agentChat ? "Save Notes..." : "Transfer...");
    m_btnSend->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSend(); });
    m_btnClose->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCloseCommand(); });
    m_btnAction->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { m_logic.OnTransfer(); });

    m_formatBar.Create(this, *m_wndInput,
                       std::vector<const char*>(std::begin(kFontSizes), std::end(kFontSizes)),
                       m_fontSmall, [this](int id) { OnFormatCommand(id); });

    m_bmpBackground = ChatBackgroundStrip();
    m_wndTabs = new wxNotebook(this, kTabsId, wxDefaultPosition, wxDefaultSize,
                               wxCLIP_CHILDREN | wxCLIP_SIBLINGS);
    // The notebook takes ownership of the list, hence the release. It is set before the pages are
    // added, since the last argument of AddPage is an index into it.
    m_wndTabs->AssignImageList(ChatStripImages(135).release());
    if (agentChat) {
        m_wndNotes = new CNotesRichEditCtrl(m_wndTabs, kNotesId);
        m_wndNotes->SetFont(m_fontArial);
        m_wndNotes->SetChangeHandler([this] { m_bNotesModified = true; });
        m_wndTabs->AddPage(m_wndNotes, "Notes", false, 0);
    } else {
        CreateInformationPages();
    }
    // Bound after the pages are in, so a selection made while adding them causes no refresh;
    // CreatePageWindow asks for the first one itself.
    m_wndTabs->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& event) {
        // The selection's notice comes after the change, as the tab control posts it.
        CallAfter([this] { RefreshSelectedPage(); });
        event.Skip();
    });

    m_formatBar.SelectDefaults("Arial");
    return true;
}

void CVisitorCallView::CreateInformationPages() {
    // A browser that cannot be created gets no tab, and the tabs after it move up. A tab's
    // position therefore says nothing certain about its content, and GetSelectedPageKind compares
    // windows instead.
    CWBHostDispImpl* none = nullptr;
    const std::string gateway = m_host.GatewayBaseUrl();
    // Pages with the visitor's data or the visitor's own pages: no window.external.
    m_pDetailsBrowser = std::make_unique<CChatInfoBrowser>();
    if (m_pDetailsBrowser->CreateBrowser(m_wndTabs, kDetailsBrowserId, none, gateway,
                                         CPreviewHTMLCtrl::kUserAgent)) {
        m_wndTabs->AddPage(m_pDetailsBrowser->GetView(), "Visitor Details", false, 0);
        m_pDetailsBrowser->Navigate("about:blank");
    }
    m_pPageBrowser = std::make_unique<CPreviewHTMLCtrl>();
    if (m_pPageBrowser->Create(m_wndTabs, kPageBrowserId)) {
        m_wndTabs->AddPage(m_pPageBrowser->GetView(), "Current Page", false, 1);
    }
    m_wndSitePath = new CSitePathListCtrl(m_wndTabs, m_host.Settings());
    m_wndTabs->AddPage(m_wndSitePath, "Site Path", false, 2);
    m_pHistoryBook = new wxSimplebook(m_wndTabs, kHistoryBrowserId);
    m_pHistoryButtonPage = std::make_unique<CChatInfoBrowser>();
    m_pHistoryBrowser = std::make_unique<CChatInfoBrowser>();
    // Only the button page (the console's own) gets window.external, for its one button.
    if (m_pHistoryButtonPage->CreateBrowser(m_pHistoryBook, wxID_ANY, m_host.External(), gateway,
                                            CPreviewHTMLCtrl::kUserAgent) &&
        m_pHistoryBrowser->CreateBrowser(m_pHistoryBook, wxID_ANY, none, gateway,
                                         CPreviewHTMLCtrl::kUserAgent)) {
        m_pHistoryBook->AddPage(m_pHistoryButtonPage->GetView(), wxEmptyString);
        m_pHistoryBook->AddPage(m_pHistoryBrowser->GetView(), wxEmptyString);
        m_pHistoryBrowser->Navigate("about:blank");
    }
    m_wndTabs->AddPage(m_pHistoryBook, "History", false, 7);
}

void CVisitorCallView::DestroyLater() {
    // Only the first call does anything. Deletion is put off on both paths, so a caller still
    // inside one of this object's methods returns to a living object.
    if (m_bDestroying) {
        return;
    }
    m_bDestroying = true;
    if (m_pPictureThread) {
        m_pPictureThread->Cancel();
    }
    m_logic.OnDestroy();
    // Without a native window the object is simply deleted from the event loop. If the window was
    // made but its controls were not, it still takes the window's way below.
    if (!m_bCreated && GetHandle() == nullptr) {
        wxTheApp->CallAfter([this] { delete this; });
        return;
    }
    Hide();
    wxTheApp->ScheduleForDestruction(this);
}

// --- Layout and painting.

void CVisitorCallView::LayoutPage(int cx, int cy) {
    if (!m_bCreated) {
        return;
    }
    // The second limit may undo the first, so in a narrow window the pages win: at cx = 500 a chat
    // width of 315 leaves 185 and is cut to 250. At cx = 900 a width of 700 becomes 650. The cut
    // is stored, so widening the window later does not bring the old width back, except that
    // anything under 315 is raised to 315 again.
    if (m_nChatWidth < kMinChatWidth) {
        m_nChatWidth = kMinChatWidth;
    }
    if (cx - m_nChatWidth < kMinPagesWidth) {
        m_nChatWidth = cx - kMinPagesWidth;
    }
    const int w = m_nChatWidth;
    const bool agentChat = m_logic.IsAgentChat();
    // A window smaller than the layout (while it is being made) gets empty controls, never
    // negative sizes; -1 keeps a control's own height.
    const auto place = [](wxWindow* window, int x, int y, int width, int height) {
        window->SetSize(x, y, std::max(0, width), height == -1 ? -1 : std::max(0, height));
    };
    // The heights hang from the bottom edge. With cy = 600 the transcript runs from 1 to 512, the
    // format bar from 514 to 538, the input from 539 to 580, and the status band starts at 583. A
    // change to one band has to be carried through the others.
    place(m_wndTranscript, 24, 1, w - 1, cy - 89);
    // The combo boxes keep to the band above the input, whatever height the toolkit prefers.
    m_formatBar.Place(cy - 86, kComboHeight);
    place(m_wndInput, 24, cy - 61, w - 3, 41);
    place(m_btnSend, w + 29, cy - 59, 61, 37);
    place(m_wndTabs, w + 92, 0, cx - w - 92, cy - 54);
    place(m_btnAction, w + 102, cy - 44, agentChat ? 84 : 80, 32);
    place(m_btnClose, agentChat ? w + 194 : w + 190, cy - 44, 67, 32);
    // OnPaint counts from this value: the picture and the clock's label stand 28 pixels to its
    // right, while the notebook begins 92 to its right.
    m_nTabsLeft = w;
    // Both corners count as inside, so this is 58 by 16 pixels. ShowChatTime repaints just this
    // area, so the time has to fit in it.
    m_rcChatTime = wxRect(wxPoint(w + 31, 90), wxPoint(w + 88, 105));
    Refresh();
}

wxRect CVisitorCallView::ChatTimeLabelRect() const {
    int x = 0;
    int y = 0;
    GetTextExtent(FromUtf8(m_strChatTimeLabel), &x, &y, nullptr, nullptr, &m_fontClockLabel);
    // The same origin as in OnPaint, where the label is drawn; the two must change together.
    return wxRect(m_nTabsLeft + 28, 75, x, y);
}

wxRect CVisitorCallView::ChatTimeRect() const {
    int x = 0;
    int y = 0;
    GetTextExtent(FromUtf8(m_strChatTime), &x, &y, nullptr, nullptr, &m_fontClock);
    return wxRect(m_rcChatTime.GetTopLeft(), wxSize(x, y));
}

wxRect CVisitorCallView::TranscriptRect() const {
    return m_wndTranscript->GetRect();
}

wxRect CVisitorCallView::InputRect() const {
    return m_wndInput->GetRect();
}

void CVisitorCallView::OnSize(wxSizeEvent& event) {
    event.Skip();
    LayoutPage(event.GetSize().x, event.GetSize().y);
}

void CVisitorCallView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(kBackground));
    dc.Clear();
    if (m_bmpBackground.IsOk()) {
        // The strip is repeated downwards only; to the right of its width the cleared background
        // shows. The IsOk test also assures a height above zero, without which the loop would not
        // advance.
        for (int y = 0; y < size.y; y += m_bmpBackground.GetHeight()) {
            dc.DrawBitmap(m_bmpBackground, 0, y, true);
        }
    }
    m_rcStatus = wxRect(wxPoint(24, size.y - 17), wxPoint(size.x, size.y));
    if (m_pPicture.IsOk()) {
        // The original picture is kept and scaled at each paint, to 60 by 70 whatever its
        // proportions. It ends at y = 70, five pixels above the clock's label.
        const wxImage scaled = m_pPicture.ConvertToImage().Scale(60, 70, wxIMAGE_QUALITY_HIGH);
        dc.DrawBitmap(wxBitmap(scaled), m_nTabsLeft + 28, 0, true);
    }
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(*wxBLACK);
    if (!m_logic.IsAgentChat()) {
        dc.SetFont(m_fontClockLabel);
        dc.DrawText(FromUtf8(m_strChatTimeLabel), m_nTabsLeft + 28, 75);
    }
    dc.SetPen(wxPen(kFrame));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // One pixel outside the control, which would otherwise cover the line. This is why the
    // transcript starts at y = 1: its frame then lies at y = 0.
    dc.DrawRectangle(TranscriptRect().Inflate(1));
    dc.DrawRectangle(InputRect().Inflate(1));
    if (!m_logic.IsAgentChat()) {
        dc.SetFont(m_fontClock);
        dc.DrawText(FromUtf8(m_strChatTime), m_rcChatTime.GetTopLeft());
    }
    dc.SetFont(m_fontNormal);
    if (!m_strStatus.empty()) {
        // Inside the bottom 17 pixels, the band that SetStatusText repaints.
        dc.DrawText(FromUtf8(m_strStatus), 24, size.y - 15);
    }
}

void CVisitorCallView::OnLeftDown(wxMouseEvent& event) {
    // Child controls receive their own clicks, so a press that arrives here fell between them, and
    // every such gap serves as the divider. Nothing moves until the release; the capture brings
    // that release here even from outside the window.
    m_bDragging = true;
    m_ptDragStart = event.GetPosition();
    SetCursor(wxCursor(wxCURSOR_SIZEWE));
    CaptureMouse();
}

void CVisitorCallView::OnLeftUp(wxMouseEvent& event) {
    if (m_bDragging) {
        // Pressing at x = 400 and letting go at 460 widens the chat by 60, after which LayoutPage
        // applies its limits.
        m_nChatWidth += event.GetPosition().x - m_ptDragStart.x;
        const wxSize size = GetClientSize();
        LayoutPage(size.x, size.y);
    }
    m_bDragging = false;
    // Releasing a capture the window does not hold is an error in the toolkit, and it may have
    // been lost meanwhile.
    if (HasCapture()) {
        ReleaseMouse();
    }
    SetCursor(wxNullCursor);
}

// --- Timers.

void CVisitorCallView::StartTimer(int id, int milliseconds) {
    m_timers.Start(id, milliseconds);
}

void CVisitorCallView::KillTimer(int id) {
    m_timers.Kill(id);
}

void CVisitorCallView::OnTimerEvent(wxTimerEvent& event) {
    // DestroyLater leaves the timers running and only the destructor stops them, so ticks can
    // still come in between.
    if (!m_bDestroying) {
        m_logic.OnTimer(event.GetId());
    }
}

// --- The chat-window slots and the logic's view.

void CVisitorCallView::AddMessage(const std::string& sender, const std::string& text) {
    // The false and the empty time are what set this apart from AddRemoteMessage, which passes
    // true and the time it was given.
    m_wndTranscript->AddMessage(sender, text, false, std::string());
}

void CVisitorCallView::AddSystemMessage(const std::string& text) {
    m_wndTranscript->AddSystemText(text);
}

void CVisitorCallView::SetStatusText(const std::string& text) {
    // Kept even before the window exists, so the first paint shows the latest text.
    m_strStatus = text;
    Trace("Chat status " + text);
    if (m_bCreated) {
        const wxSize size = GetClientSize();
        RefreshRect(wxRect(0, size.y - 17, size.x, 17));
    }
}

void CVisitorCallView::AddRtfMessage(const std::string& timeText, const std::string& sender,
                                     const std::string& rtf) {
    m_wndTranscript->AddRtfMessage(timeText, sender, rtf);
}

void CVisitorCallView::AddRemoteMessage(const std::string& timeText, const std::string& sender,
                                        const std::string& text) {
    m_wndTranscript->AddMessage(sender, text, true, timeText);
}

void CVisitorCallView::SetChatEndedCaption() {
    m_host.Calls().SetChatEndedCaption(*this);
}

void CVisitorCallView::NoteNewMessage() {
    m_host.Calls().NoteNewMessage(*this);
}

bool CVisitorCallView::IsActiveChatPage() {
    return m_host.Calls().IsActive(*this);
}

void CVisitorCallView::ShowTabPicture(bool highlighted) {
    // Highlighting outranks the kind of chat; without it the tab returns to the picture for its
    // kind.
    m_host.Calls().SetTabImage(*this, highlighted             ? chat::kTabImageFlash
                                      : m_logic.IsAgentChat() ? chat::kTabImageAgentChat
                                                              : chat::kTabImageChat);
}

void CVisitorCallView::ShowChatTime(const std::string& text) {
    m_strChatTime = text;
    if (m_bCreated) {
        RefreshRect(m_rcChatTime);
    }
}

void CVisitorCallView::ShowMessageBox(const std::string& text, chat::BoxIcon icon) {
    m_host.ShowMessageBox(text, icon);
}

bool CVisitorCallView::AskYesNo(const std::string& text) {
    return m_host.AskYesNo(text);
}

std::optional<std::string> CVisitorCallView::RunTransferDialog() {
    return m_host.RunTransferDialog(this);
}

std::string CVisitorCallView::GetAddressText() {
    return m_host.GetAddressText();
}

void CVisitorCallView::ShowFinished() {
    if (!m_bCreated) {
        return;
    }
    // Only the label changes: the button goes to m_logic.OnClose before and after.
    m_btnClose->SetLabel("Close");
    m_btnSend->Disable();
    m_btnAction->Disable();
}

void CVisitorCallView::RemovePage() {
    m_host.Calls().RemoveChatPage(*this);
}

// --- Notes.

bool CVisitorCallView::SaveNotesFile() {
    // True means that nothing stands in the way of closing: there are no notes, or they were
    // written. A cancelled path or a failed write gives false and leaves m_bNotesModified set, so
    // the question comes up again.
    if (m_wndNotes == nullptr) {
        return true;
    }
    const std::optional<std::string> path = m_host.AskNotesPath(this);
    if (!path) {
        return false;
    }
    if (!m_host.SaveRichText(*path, m_wndNotes->GetRtf())) {
        m_host.ShowMessageBox(kSaveFailedText, chat::BoxIcon::kNone);
        return false;
    }
    // Only a save that went through makes the notes unmodified.
    m_bNotesModified = false;
    return true;
}

void CVisitorCallView::SaveNotes() {
    SaveNotesFile();
}

bool CVisitorCallView::OfferToSaveNotes() {
    // The result says whether the page may go. Unchanged notes and a sign-out pass without a
    // question.
    if (!m_bNotesModified || m_host.App().IsSigningOut()) {
        return true;
    }
    if (!m_host.AskYesNo(kSaveNotesQuestion)) {
        // Declining clears the flag, so asking again during the same closing passes silently until
        // the notes are edited once more.
        m_bNotesModified = false;
        return true;
    }
    // Notes the agent wanted kept but that were not saved keep the page.
    return SaveNotesFile();
}

// --- Commands.

void CVisitorCallView::OnSend() {
    // Should the logic open a message box, its event loop could deliver another send before this
    // one returns; the flag drops that one. It also keeps the selection handler from updating the
    // format controls meanwhile.
    if (m_bSending || m_bDestroying) {
        return;
    }
    m_bSending = true;
    const chat::RichDocument line = m_wndInput->GetDocument();
    const std::string rtf = m_wndInput->GetRtf();
    const chat::CVisitorCallLogic::SendOutcome outcome = m_logic.OnSend(line.PlainText(), rtf);
    m_bSending = false;
    // With any other outcome the text stays in the input for another try. The flag is already down
    // here, so selection changes caused by the reset reach the format bar.
    if (outcome == chat::CVisitorCallLogic::SendOutcome::kSent) {
        m_wndInput->Reset();
        m_wndInput->SetFocus();
    }
}

void CVisitorCallView::OnCloseCommand() {
    m_logic.OnClose();
}

void CVisitorCallView::OnFormatCommand(int id) {
    // Agent chats are exempt, so formatting works there even in HTML mode.
    if (m_host.App().GetSendHTMLMode() && !m_logic.IsAgentChat()) {
        m_host.ShowMessageBox(kHtmlModeText, chat::BoxIcon::kInformation);
        // The toggle the click flipped shows the selection's state again.
        SyncFormatControls();
        return;
    }
    // Opening the emoticon bar is no formatting, so it must not mark the message as formatted.
    if (id != kEmoticonsId) {
        m_logic.SetFormatted();
    }
    if (id == kEmoticonsId) {
        const wxRect button = m_formatBar.EmoticonsButton().GetRect();
        m_host.ToggleEmoticonBar(ClientToScreen(button.GetBottomLeft()));
        return;
    }
    m_formatBar.Apply(id);
}

void CVisitorCallView::SyncFormatControls() {
    m_formatBar.Sync();
}

void CVisitorCallView::OnLinkClicked(const std::string& address) {
    if (!address.empty()) {
        m_host.OpenLink(address);
    }
}

// --- Showing the page.

void CVisitorCallView::OnShown() {
    if (!m_bCreated) {
        return;
    }
    // The page holds no ownership of the spell checker; if it is already gone, the input goes
    // without. Linking at each showing moves it to the page now in front.
    if (auto spelling = m_host.SpellChecker().lock()) {
        spelling->LinkSpellChecker(m_wndInput);
    }
    m_host.SetCurrentTranscript(m_wndTranscript);
}

void CVisitorCallView::ConnectSession(int port, const std::string& key) {
    m_logic.ConnectSession(key, port);
}

// --- Information pages.

int CVisitorCallView::GetSelectedPageKind() const {
    // An agent chat has only its notes, so -1 is its answer, and RefreshSelectedPage does nothing
    // for it.
    if (m_wndTabs == nullptr || m_logic.IsAgentChat()) {
        return -1;
    }
    const wxWindow* page = m_wndTabs->GetCurrentPage();
    if (page == nullptr) {
        return -1;
    }
    if (m_pDetailsBrowser && page == m_pDetailsBrowser->GetView()) {
        return kDetailsPage;
    }
    if (m_pPageBrowser && page == m_pPageBrowser->GetView()) {
        return kCurrentPage;
    }
    if (page == m_wndSitePath) {
        return kSitePathPage;
    }
    if (page == m_pHistoryBook) {
        return kHistoryPage;
    }
    return -1;
}

void CVisitorCallView::RefreshSelectedPage() {
    chat::CSiteVisitorsModel* visitors = m_host.Visitors();
    const std::string& uid = m_logic.GetVisitorUid();
    // Only the selected page is filled; the others wait until their tab is chosen. The emptiness
    // test must precede uid[0], and an id that does not begin with a tilde is passed over.
    if (!m_bCreated || m_logic.IsAgentChat() || visitors == nullptr || uid.empty() ||
        uid[0] != '~') {
        return;
    }
    switch (GetSelectedPageKind()) {
        case kDetailsPage: {
            std::string page = pages::LoadHtmlResource(182);
            if (page.empty()) {
                break;
            }
            // The table may wait for the geolocation of the visitor's address.
            wxWeakRef<CVisitorCallView> self(this);
            // The answer may come after the page has gone, so the lambda holds a weak reference
            // and tests it before any member. It owns its copy of the template, which it edits,
            // hence mutable. An empty table leaves the shown details alone.
            m_host.BuildVisitorInfoHtml(uid, [self, page](const std::string& table) mutable {
                if (!self || self->m_bDestroying || table.empty() || !self->m_pDetailsBrowser) {
                    return;
                }
                qm::ReplaceAll("%TABLE%", page, table);
                // Unchanged, it stays as shown, scrolled where the agent left it.
                if (page != self->m_strShownDetails) {
                    self->m_strShownDetails = page;
                    self->m_pDetailsBrowser->LoadHTML(page);
                }
            });
            break;
        }
        case kCurrentPage: {
            // Only a web page: the address is the visitor's to choose.
            const std::string url = visitors->GetCurrentPageUrl(uid, false);
            // Choosing the tab again does not reload the same address. Only the last one is
            // remembered, so going from A to B and back to A navigates three times. A refused
            // address is not stored and is tested afresh next time.
            if (!url.empty() && url != m_strShownPage && IsPreviewAddress(url) && m_pPageBrowser) {
                m_pPageBrowser->Navigate(url);
                m_strShownPage = url;
            }
            break;
        }
        case kSitePathPage: {
            m_wndSitePath->ShowRows(chat::BuildSitePathRows(visitors->GetPageRecordsByChatId(uid),
                                                            m_host.App().GetTimeFormat()));
            break;
        }
        case kHistoryPage:
            // Falls back to the button page as long as no history has been loaded.
            if (!LoadVisitorHistory() && m_pHistoryButtonPage) {
                m_pHistoryBook->SetSelection(0);
                m_pHistoryButtonPage->NavigateToResource(258);
            }
            break;
        default:
            break;
    }
}

bool CVisitorCallView::LoadVisitorHistory() {
    chat::CSiteVisitorsModel* visitors = m_host.Visitors();
    // History is loaded once per page: after that the flag alone gives true, and neither the model
    // nor the book is touched. An empty history leaves the flag down, so the next choice of the
    // tab asks again.
    if (!m_bHistoryLoaded && visitors != nullptr && !m_logic.GetVisitorKey().empty()) {
        const std::string history =
            visitors->GetVisitorHistory(qm::FromUtf8(m_logic.GetVisitorKey()));
        if (!history.empty() && m_pHistoryBrowser) {
            m_pHistoryBrowser->LoadHTML(history);
            m_pHistoryBook->SetSelection(1);
            m_bHistoryLoaded = true;
        }
    }
    return m_bHistoryLoaded;
}

// --- The picture.

void CVisitorCallView::StartPictureThread(const std::string& agentId) {
    // Set before the address is tested, so the logic knows the id even when no picture can be
    // fetched.
    m_logic.SetPictureUid(agentId);
    const std::optional<std::string> address =
        chat::AgentPictureAddress(m_host.GatewayBaseUrl(), agentId);
    // One fetch per page: the pointer stays set after the fetch has ended, so a second call starts
    // nothing. Without an address the picture's place stays blank.
    if (!address || m_pPictureThread) {
        return;
    }
    m_pPictureThread =
        CPictureFetch::Start(*address, [this](const wxImage& image) { OnPictureReady(image); });
}

void CVisitorCallView::OnPictureReady(const wxImage& image) {
    if (m_bDestroying || !image.IsOk()) {
        return;
    }
    // Bitmaps and Refresh belong to the main thread, so the fetch must deliver its image there.
    m_pPicture = wxBitmap(image);
    Refresh();
}

}  // namespace console::ui
