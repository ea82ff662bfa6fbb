#pragma once

// One chat page of the open-chats view (CVisitorCallView): the window over the chat page's
// logic (console/chat/VisitorCallLogic.h). A visitor chat has "End Call" and "Transfer...",
// the chat time and four pages about the visitor; a one-to-one agent chat has "Close" and "Save
// Notes...", the other agent's picture and a "Notes" page. The window lays out its controls at
// fixed places, draws its background, the picture, the chat time and the status line, runs the
// formatting commands on the input and the page's timers, and shows what the logic writes.
//
// Life: made without a window by the open-chats view, given its window by CreatePageWindow, and
// destroyed later by DestroyLater (never inside one of its own handlers). The picture download
// runs on a thread of its own, bounded in time; a page that goes waits for it only briefly.

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/clrpicker.h>
#include <wx/notebook.h>
#include <wx/simplebook.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <map>
#include <memory>
#include <string>

#include "console/chat/CallsViewLogic.h"
#include "console/chat/ChatWindow.h"
#include "console/chat/VisitorCallLogic.h"
#include "console/ui/ChatFormatBar.h"
#include "console/ui/ChatPageHost.h"
#include "console/ui/ChatRTFCtrl.h"
#include "console/ui/InputRichEditCtrl.h"
#include "console/ui/NotesRichEditCtrl.h"
#include "console/ui/SitePathListCtrl.h"
#include "console/ui/WindowTimers.h"

namespace console::ui {

class CChatInfoBrowser;
class CPreviewHTMLCtrl;
class CPictureFetch;

class CVisitorCallView : public wxWindow,
                         public chat::IChatPage,
                         public CQMChatWindow,
                         public chat::IChatPageView,
                         public chat::IChatTimers {
public:
    // Control ids.
    enum : int {
        kInputId = 106,
        kSendId = 107,
        kTabsId = 114,
        kCloseId = 116,
        kActionId = 117,
        kTranscriptId = 128,
        kNotesId = 129,
        kFontId = CChatFormatBar::kFontId,
        kColorId = CChatFormatBar::kColorId,
        kBoldId = CChatFormatBar::kBoldId,
        kItalicId = CChatFormatBar::kItalicId,
        kUnderlineId = CChatFormatBar::kUnderlineId,
        kFontSizeId = CChatFormatBar::kFontSizeId,
        kEmoticonsId = CChatFormatBar::kEmoticonsId,
        kPageBrowserId = 139,
        kDetailsBrowserId = 141,
        kSitePathId = 155,
        kHistoryBrowserId = 209,
        kPageWindowId = 255,
    };
    // The kinds of the information pages.
    enum PageKind : int { kDetailsPage = 0, kCurrentPage = 1, kSitePathPage = 3, kHistoryPage = 5 };

    CVisitorCallView(bool agentChat, IChatPageHost& host, wxWindow* parent);
    ~CVisitorCallView() override;

    // chat::IChatPage.
    chat::CVisitorCallLogic& Logic() override { return m_logic; }
    CQMChatWindow& Slots() override { return *this; }
    bool CreatePageWindow() override;
    void DestroyLater() override;
    void RefreshSelectedPage() override;
    bool LoadVisitorHistory() override;
    void StartPictureThread(const std::string& agentId) override;
    void OnShown() override;
    bool OfferToSaveNotes() override;

    // console::IVisitorCallView (the core's commands on the current chat).
    void ConnectSession(int port, const std::string& key) override;
    // The shared-browsing commands: no page has a shared-browsing browser, so they do nothing.
    void Highlight() override {}
    void PointLeft() override {}
    void PointRight() override {}
    void OnTransfer() override { m_logic.OnTransfer(); }
    void PushPage(const std::optional<std::string>& address) override { m_logic.PushPage(address); }
    bool IsAgentChat() const override { return m_logic.IsAgentChat(); }

    // CQMChatWindow.
    std::string GetChatKey() override { return m_logic.GetChatKey(); }
    void AddMessage(const std::string& sender, const std::string& text) override;
    void AddSystemMessage(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SetChatKey(const std::string& key) override { m_logic.SetChatKey(key); }
    void EndChat(bool onlyIfInChat) override { m_logic.EndChat(onlyIfInChat); }

    // chat::IChatPageView.
    void AddRtfMessage(const std::string& timeText, const std::string& sender,
                       const std::string& rtf) override;
    void AddRemoteMessage(const std::string& timeText, const std::string& sender,
                          const std::string& text) override;
    void SetChatEndedCaption() override;
    void NoteNewMessage() override;
    bool IsActiveChatPage() override;
    void ShowTabPicture(bool highlighted) override;
    void ShowChatTime(const std::string& text) override;
    void ShowMessageBox(const std::string& text, chat::BoxIcon icon) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> RunTransferDialog() override;
    std::string GetAddressText() override;
    void SaveNotes() override;
    void ShowFinished() override;
    void RemovePage() override;

    // chat::IChatTimers.
    void StartTimer(int id, int milliseconds) override;
    void KillTimer(int id) override;

    // The commands and controls, for the frame's commands and the tests.
    void OnSend();
    void OnCloseCommand();
    void OnFormatCommand(int id);
    void SyncFormatControls();
    CChatRTFCtrl& Transcript() { return *m_wndTranscript; }
    // The browser of the visitor's chat history; none when it could not be made.
    CChatInfoBrowser* HistoryBrowser() { return m_pHistoryBrowser.get(); }
    // The "Visitor Details" page's browser; none in an agent chat.
    CChatInfoBrowser* DetailsBrowser() { return m_pDetailsBrowser.get(); }
    CInputRichEditCtrl& Input() { return *m_wndInput; }
    CNotesRichEditCtrl* Notes() { return m_wndNotes; }
    wxButton& CloseButton() { return *m_btnClose; }
    wxButton& SendButton() { return *m_btnSend; }
    wxButton& ActionButton() { return *m_btnAction; }
    const std::string& GetStatus() const { return m_strStatus; }
    const std::string& GetChatTimeText() const { return m_strChatTime; }
    int GetChatWidth() const { return m_nChatWidth; }
    wxChoice& FontList() { return m_formatBar.FontList(); }
    // Where the clock's label and time are drawn, as the page measures them.
    wxRect ChatTimeLabelRect() const;
    wxRect ChatTimeRect() const;
    bool HasPicture() const { return m_pPicture.IsOk(); }
    bool IsNotesModified() const { return m_bNotesModified; }
    // The kind code of the selected information page; -1 for none.
    int GetSelectedPageKind() const;
    // The information pages' tab control (a visitor chat's four pages, an agent chat's notes).
    wxNotebook& InfoTabs() { return *m_wndTabs; }
    CSitePathListCtrl& SitePath() { return *m_wndSitePath; }
    CPreviewHTMLCtrl* PageBrowser() { return m_pPageBrowser.get(); }
    // Lays the controls out for the client size.
    void LayoutPage(int cx, int cy);

private:
    bool CreateControls();
    void CreateInformationPages();
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnTimerEvent(wxTimerEvent& event);
    void OnLinkClicked(const std::string& address);
    void OnPictureReady(const wxImage& image);
    bool SaveNotesFile();
    wxRect TranscriptRect() const;
    wxRect InputRect() const;

    IChatPageHost& m_host;
    wxWindow* m_pParent;
    chat::CVisitorCallLogic m_logic;
    bool m_bCreated = false;
    bool m_bDestroying = false;

    std::shared_ptr<CPictureFetch> m_pPictureThread;
    wxBitmap m_pPicture;
    int m_nChatWidth = 150;
    bool m_bNotesModified = false;
    std::string m_strShownPage;
    // The "Visitor Details" page last loaded.
    std::string m_strShownDetails;
    bool m_bSending = false;
    wxPoint m_ptDragStart;
    bool m_bDragging = false;
    int m_nTabsLeft = 0;
    std::string m_strChatTimeLabel = "Chat Time:";
    std::string m_strChatTime;
    std::string m_strStatus;
    wxRect m_rcChatTime;
    wxRect m_rcStatus;
    bool m_bHistoryLoaded = false;

    CChatRTFCtrl* m_wndTranscript = nullptr;
    CInputRichEditCtrl* m_wndInput = nullptr;
    wxButton* m_btnSend = nullptr;
    wxButton* m_btnClose = nullptr;
    wxButton* m_btnAction = nullptr;
    CChatFormatBar m_formatBar;
    wxNotebook* m_wndTabs = nullptr;
    CNotesRichEditCtrl* m_wndNotes = nullptr;
    CSitePathListCtrl* m_wndSitePath = nullptr;
    std::unique_ptr<CChatInfoBrowser> m_pDetailsBrowser;
    std::unique_ptr<CPreviewHTMLCtrl> m_pPageBrowser;
    // The history page: the button page (the console's own, with window.external) and the
    // history itself (server HTML with the visitor's text: no window.external), one shown.
    wxSimplebook* m_pHistoryBook = nullptr;
    std::unique_ptr<CChatInfoBrowser> m_pHistoryButtonPage;
    std::unique_ptr<CChatInfoBrowser> m_pHistoryBrowser;
    wxFont m_fontArial;
    wxFont m_fontSmall;
    wxFont m_fontBold;
    wxFont m_fontNormal;
    wxFont m_fontClockLabel;
    wxFont m_fontClock;
    wxBitmap m_bmpBackground;
    CWindowTimers m_timers{this};
};

}  // namespace console::ui
