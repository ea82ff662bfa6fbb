/*
 * Joins the group chat's controls to its logic: typed text goes out through OnSend, and the agent
 * connection's events come in through OnEvent to m_logic, which calls back into this pane to
 * append lines, set the status, show boxes and run timers. The constructor builds the child
 * controls before it opens the message port, so an event finds them in place; the destructor
 * closes the port first. Sizing and painting belong together, since OnPaint draws its frames
 * around wherever LayoutControls last put the transcript and the input.
 */
#include "console/ui/AgentsGroupChat.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

#include "console/chat/Rtf.h"
#include "console/core/FrameSpellChecker.h"
#include "console/ui/ChatInfoBrowser.h"
#include "console/ui/ChatPictures.h"
#include "console/ui/PreviewHTMLCtrl.h"
#include "console/ui/WindowTrace.h"
#include "console/ui/WxText.h"

namespace console::ui {

namespace {

const wxColour kPaneBackground(0xF4, 0xF4, 0xF5);
const wxColour kPaneFrame(0xC9, 0xC9, 0xC9);
// The left column is raised to this at each layout, but in a narrow window kMinGroupPageWidth
// wins.
constexpr int kMinLeftWidth = 316;
constexpr int kMinGroupPageWidth = 250;
constexpr int kBarComboHeight = 24;

}  // namespace

CAgentsGroupChat::CAgentsGroupChat(wxWindow* parent, IChatPageHost& host,
                                   chat::CCallsViewLogic& calls, console::IUiThread& ui,
                                   std::function<std::string()> groupUrl)
    : wxWindow(parent, kPaneId, wxDefaultPosition, wxDefaultSize,
               wxCLIP_CHILDREN | wxCLIP_SIBLINGS | wxWANTS_CHARS),
      m_host(host),
      m_calls(calls),
      m_groupUrl(std::move(groupUrl)),
      m_logic(*this, host.App(), host.Clock(), *this, calls) {
    // wxAutoBufferedPaintDC requires this style; OnPaint then has to fill the whole background
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    m_fontArial = wxFont(wxFontInfo(10).FaceName("Arial"));
    m_fontSmall = wxFont(wxFontInfo(8).FaceName("MS Sans Serif"));
    m_fontStatus = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    m_fontStatus.SetWeight(wxFONTWEIGHT_NORMAL);

    m_wndTranscript = new CChatRTFCtrl(this, kTranscriptId);
    m_wndTranscript->SetFont(m_fontArial);
    m_wndTranscript->SetLinkHandler([this](const std::string& url) { OnLink(url); });

    m_wndInput = new CInputRichEditCtrl(this, kInputId, host.SpellChecker());
    m_wndInput->SetTypingFont(m_fontArial);
    m_wndInput->SetLinkHandler([this](const std::string& url) { OnLink(url); });
    // Posted rather than called, so that the input's own handler has returned before OnSend reads
    // and resets that control.
    m_wndInput->SetSendHandler([this] { CallAfter([this] { OnSend(); }); });
    m_wndInput->Bind(wxEVT_RICHTEXT_SELECTION_CHANGED, [this](wxRichTextEvent& event) {
        // Selection changes that arise while a send is being handled leave the bar alone.
        if (!m_bSending) {
            m_formatBar.Sync();
        }
        event.Skip();
    });

    m_btnSend =
        new wxButton(this, kSendId, "Send", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_btnSend->SetFont(m_fontSmall);
    m_btnSend->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSend(); });
    m_formatBar.Create(this, *m_wndInput,
                       {"8", "10", "11", "12", "14", "16", "18", "20", "22", "24"}, m_fontSmall,
                       [this](int id) { OnFormatCommand(id); });
    m_formatBar.SelectDefaults("Arial");

    m_bmpMargin = ChatBackgroundStrip();
    m_pGroupPage = std::make_unique<CChatInfoBrowser>();
    if (!m_pGroupPage->CreateBrowser(this, kGroupPageId, host.External(), host.GatewayBaseUrl(),
                                     CPreviewHTMLCtrl::kUserAgent)) {
        // The pane goes on without a browser: OnShown, NavigateGroupPage and LayoutControls test
        // this pointer for null before using it.
        m_pGroupPage.reset();
    }

    Bind(wxEVT_PAINT, &CAgentsGroupChat::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        LayoutControls(event.GetSize().x, event.GetSize().y);
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent& event) { m_logic.OnTimer(event.GetId()); });
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        // The pane keeps no focus for itself: arriving here means the user has come to the tab, so
        // the flashing stops and typing goes to the input.
        m_logic.StopTabFlash();
        m_wndInput->SetFocus();
        event.Skip();
    });
    // Made last: from here on the connection can deliver events, and they use the transcript and
    // the logic.
    m_port =
        console::CMessagePort::Create(ui, [this](console::Event& event) { return OnEvent(event); });
    m_wndInput->SetFocus();
}

CAgentsGroupChat::~CAgentsGroupChat() {
    // Nothing of the connection reaches the pane once it goes; a waiting send answers 0.
    m_port->Close();
    // Timers and the host's hold on the transcript are let go while the controls still exist; the
    // base class destroys the children only after this body.
    m_timers.StopAll();
    m_host.ForgetTranscript(m_wndTranscript);
    m_pGroupPage.reset();
}

// Routes by the variant's type: RTF lines belong to the group itself, while chat text and goodbyes
// are forwarded by the visitor's uid. Kinds not listed are ignored, and the answer is 0 either
// way.
int CAgentsGroupChat::OnEvent(console::Event& event) {
    // The connection's thread waits while these run: the texts are its own.
    if (auto* rtf = std::get_if<console::msg::RtfMessage>(&event)) {
        m_logic.OnAgentMessage(rtf->sender, rtf->body);
    } else if (auto* text = std::get_if<console::msg::ChatText>(&event)) {
        Trace("Group forwards chat text of " + text->uid);
        m_logic.ForwardChatText(text->uid, text->body);
    } else if (auto* bye = std::get_if<console::msg::Bye>(&event)) {
        m_logic.ForwardBye(bye->uid);
    } else if (auto* typing = std::get_if<console::msg::Typing>(&event)) {
        m_logic.OnTyping(typing->uid);
    }
    return 0;
}

// --- Showing.

void CAgentsGroupChat::OnShown() {
    m_logic.OnShown();
    if (auto spelling = m_host.SpellChecker().lock()) {
        spelling->LinkSpellChecker(m_wndInput);
    }
    m_host.SetCurrentTranscript(m_wndTranscript);
    // The page is loaded on the first showing only, so that returning to the tab keeps whatever
    // the browser shows by then. An empty address or a missing groupUrl leads to the built-in
    // notice.
    if (!m_bGroupPageLoaded && m_pGroupPage) {
        m_bGroupPageLoaded = true;
        const std::string address = m_groupUrl ? m_groupUrl() : std::string();
        if (!address.empty()) {
            m_pGroupPage->Navigate(address);
        } else {
            m_pGroupPage->LoadHTML(kNoGroupPageHtml);
        }
    }
    m_wndInput->SetFocus();
    Refresh();
}

void CAgentsGroupChat::NavigateGroupPage(const std::string& address) {
    // The browser's user agent is the console's own for every request it makes.
    if (m_pGroupPage && !address.empty()) {
        m_pGroupPage->Navigate(address);
    }
}

// --- Layout and painting.

void CAgentsGroupChat::LayoutControls(int cx, int cy) {
    // The width is settled afresh each time. At cx 800 it rises from 150 to 316, which leaves 484,
    // and the group page gets x 418 and width 382. At cx 500 only 184 would be left, so the column
    // shrinks to 250; being under 316, it is raised again by the next layout and can grow back.
    if (m_nLeftWidth < kMinLeftWidth) {
        m_nLeftWidth = kMinLeftWidth;
    }
    if (cx - m_nLeftWidth < kMinGroupPageWidth) {
        m_nLeftWidth = cx - kMinGroupPageWidth;
    }
    const int w = m_nLeftWidth;
    // A window smaller than the layout (while it is being made) gets empty controls.
    const auto place = [](wxWindow* window, int x, int y, int width, int height) {
        // Negative sizes are cut to 0, because wxWidgets reads -1 as a default size and not as an
        // empty one.
        window->SetSize(x, y, std::max(0, width), std::max(0, height));
    };
    place(m_wndTranscript, 24, 1, w - 1, cy - 89);
    m_formatBar.Place(cy - 86, kBarComboHeight);
    place(m_wndInput, 24, cy - 61, w - 3, 41);
    place(m_btnSend, w + 29, cy - 59, 61, 37);
    if (m_pGroupPage) {
        place(m_pGroupPage->GetView(), w + 102, 0, cx - w - 102, cy);
    }
    Refresh();
}

void CAgentsGroupChat::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetBackground(wxBrush(kPaneBackground));
    dc.Clear();
    // The test matters for the loop: without a valid bitmap there is no height to step by.
    if (m_bmpMargin.IsOk()) {
        for (int y = 0; y < size.y; y += m_bmpMargin.GetHeight()) {
            dc.DrawBitmap(m_bmpMargin, 0, y, true);
        }
    }
    dc.SetPen(wxPen(kPaneFrame));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // One pixel outside each control, as child windows are clipped out of the painting and would
    // hide a line drawn within their own area.
    dc.DrawRectangle(m_wndTranscript->GetRect().Inflate(1));
    dc.DrawRectangle(m_wndInput->GetRect().Inflate(1));
    if (!m_strStatus.empty()) {
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc.SetTextForeground(*wxBLACK);
        dc.SetFont(m_fontStatus);
        dc.DrawText(FromUtf8(m_strStatus), 5, size.y - 15);
    }
    // The current tab of the open-chats view was looked at.
    m_calls.MarkSelectedRead();
}

// --- Timers.

void CAgentsGroupChat::StartTimer(int id, int milliseconds) {
    m_timers.Start(id, milliseconds);
}

void CAgentsGroupChat::KillTimer(int id) {
    m_timers.Kill(id);
}

// --- The chat-window slots and the logic's view.

void CAgentsGroupChat::AddMessage(const std::string& sender, const std::string& text) {
    m_wndTranscript->AddMessage(sender, text, false, std::string());
}

void CAgentsGroupChat::AddSystemMessage(const std::string& text) {
    m_wndTranscript->AddSystemText(text);
}

void CAgentsGroupChat::SetStatusText(const std::string& text) {
    m_strStatus = text;
    const wxSize size = GetClientSize();
    RefreshRect(wxRect(wxPoint(24, size.y - 16), wxPoint(size.x, size.y)));
}

void CAgentsGroupChat::AppendRtf(const std::string& timeText, const std::string& sender,
                                 const std::string& rtf) {
    m_wndTranscript->AddRtfMessage(timeText, sender, rtf);
    Trace("Group line " + sender + ": " + chat::RtfToPlainText(rtf, chat::kReceivedRtfBounds));
}

void CAgentsGroupChat::ShowMessageBox(const std::string& text, chat::BoxIcon icon) {
    m_host.ShowMessageBox(text, icon);
}

// --- Commands.

void CAgentsGroupChat::OnSend() {
    // The logic can put up a message box during a send, and a click or a posted Enter may arrive
    // meanwhile; that second call is dropped instead of sending the same line twice.
    if (m_bSending) {
        return;
    }
    m_bSending = true;
    const chat::RichDocument line = m_wndInput->GetDocument();
    const std::string rtf = m_wndInput->GetRtf();
    const auto outcome = m_logic.OnSend(line.PlainText(), rtf);
    m_bSending = false;
    // Any other outcome leaves the typed text in place for another try.
    if (outcome == chat::CAgentsGroupChatLogic::SendOutcome::kSent) {
        m_wndInput->Reset();
        m_wndTranscript->ShowPosition(m_wndTranscript->GetLastPosition());
    }
    m_wndInput->SetFocus();
}

void CAgentsGroupChat::OnFormatCommand(int id) {
    // The emoticon bar belongs to the host, which is given a screen position for it; the other ids
    // are left to the format bar.
    if (id == CChatFormatBar::kEmoticonsId) {
        const wxRect button = m_formatBar.EmoticonsButton().GetRect();
        m_host.ToggleEmoticonBar(ClientToScreen(button.GetBottomLeft()));
        return;
    }
    m_formatBar.Apply(id);
}

void CAgentsGroupChat::OnLink(const std::string& address) {
    // The host opens only the schemes a browser may open safely.
    if (!address.empty()) {
        m_host.OpenLink(address);
    }
}

}  // namespace console::ui
