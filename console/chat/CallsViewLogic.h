#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/chat/ChatPageServices.h"
#include "console/chat/Visitor.h"
#include "console/chat/VisitorCallLogic.h"
#include "console/core/CallsView.h"
#include "console/core/ChatServices.h"

namespace chat {

// One chat page (CVisitorCallView) as the open-chats view handles it: its logic and its
// chat-window slots, and what the view asks of its window. The core reaches a page through
// console::IVisitorCallView.
class IChatPage : public console::IVisitorCallView {
public:
    virtual CVisitorCallLogic& Logic() = 0;
    virtual CQMChatWindow& Slots() = 0;
    // Creates the page's window as a page of the tab control; false when it could not be made.
    virtual bool CreatePageWindow() = 0;
    // The page goes: its window (when it has one) is destroyed later, never inside this call,
    // and the page with it.
    virtual void DestroyLater() = 0;
    // The selected information page shows the visitor again.
    virtual void RefreshSelectedPage() = 0;
    // The "History" page shows the visitor's chat history; false when there is none to show.
    virtual bool LoadVisitorHistory() = 0;
    virtual void StartPictureThread(const std::string& agentId) = 0;
    // The page was shown as the selected tab.
    virtual void OnShown() = 0;
    // A one-to-one chat's notes changed since they were saved: the agent may save them now;
    // false when they are to be kept (the page stays).
    virtual bool OfferToSaveNotes() = 0;
};

// Makes chat pages; a page is freed by its DestroyLater.
class IChatPageFactory {
public:
    virtual ~IChatPageFactory() = default;
    virtual IChatPage* NewPage(bool agentChat) = 0;
};

// The kinds of the open-chats view's tab pages.
enum class CallsTabKind { kDetails, kGroupChat, kKnowledgebase, kChat };

struct CallsTabItem {
    CallsTabKind kind = CallsTabKind::kChat;
    IChatPage* page = nullptr;  // the chat page of a kChat tab
    long article = 0;           // the article of a knowledge-base tab (0: the fixed one)
    std::string caption;
    std::string tooltip;
    int image = 0;
    bool closable = true;
};

// The pictures of the tab strip.
inline constexpr int kTabImageDetails = 0;
inline constexpr int kTabImageChat = 1;
inline constexpr int kTabImageAgentChat = 2;
inline constexpr int kTabImageFlash = 3;
inline constexpr int kTabImageKnowledgebase = 8;

// The tab control of the open-chats view, which shows the view's tabs as the logic keeps them.
class ICallsTabsView {
public:
    virtual ~ICallsTabsView() = default;
    // A tab at the index; the fixed pages' windows are the control's to make.
    virtual void InsertTab(size_t index, const CallsTabItem& tab) = 0;
    // The tab goes; its page's window is hidden, not destroyed.
    virtual void RemoveTab(size_t index) = 0;
    virtual void SetTabCaption(size_t index, const std::string& caption) = 0;
    virtual void SetTabImage(size_t index, int image) = 0;
    virtual void SelectTab(size_t index) = 0;
    // The knowledge-base page of the tab navigates to the knowledge base (again).
    virtual void NavigateKnowledgebase(size_t index) = 0;
    // The agents' group chat shows its page again.
    virtual void NavigateGroupPage() = 0;
    // The agents' group chat pane was shown as the selected tab.
    virtual void OnGroupChatShown() = 0;
    // The visitor details page shows the selected visitor again, or its history page.
    virtual void RefreshDetails() = 0;
    virtual void RefreshDetailsHistory() = 0;
};

// What the open-chats view needs from the console around it.
class ICallsServices {
public:
    virtual ~ICallsServices() = default;
    // Whether the main window is there.
    virtual bool HasMainWindow() = 0;
    // The visitor list's record of the chat id; null when none (or no list).
    virtual CVisitor* FindVisitorByChatId(const std::string& chatId) = 0;
    // The incoming-requests tab loses the chat's request.
    virtual void RemoveRequest(const std::string& chatId) = 0;
    // The visitor list: the chat was accepted (the visitor's wait starts now); the row of the
    // visitor is selected.
    virtual void SetWaitStart(const std::string& chatId) = 0;
    virtual void SelectVisitorRow(const std::string& visitorKey) = 0;
    // The departments the server sent at sign-in.
    virtual bool IsOwnDepartment(const std::string& department) = 0;
    virtual std::string GetAgentId() = 0;
    virtual std::string GetOwnDisplayName() = 0;
    virtual std::string GetDisplayNameForUid(const std::string& uid) = 0;
    virtual std::string GetVisitorDisplayName(const std::string& uid) = 0;
    // The address (host:port) the console signed in with; empty when signed out.
    virtual std::string GetServerAddress() = 0;
    virtual void NotifyUser(NotifyKind kind, const std::string& first,
                            const std::string& second) = 0;
    virtual void ShowMessageBox(const std::string& text, BoxIcon icon) = 0;
    // A Yes/No question with the question icon; true for Yes.
    virtual bool AskYesNo(const std::string& text) = 0;
    // The page waits for the session address of the next "XFR" answer; a page that goes leaves
    // the queue.
    virtual void QueueForSessionAddress(IChatPage& page) = 0;
    virtual void ForgetQueuedPage(IChatPage& page) = 0;
    // Sends "XFR", a transaction id and "RS" on the agent connection.
    virtual void RequestSessionAddress() = 0;
    // The console reconnects by itself: its flag is set and fewer than 5 attempts were made.
    virtual bool IsAutoReconnecting() = 0;
    // The agents' group page and the agents' report page (settings).
    virtual std::string GetAgentGroupUrl() = 0;
    virtual std::string GetAgentReportsUrl() = 0;
};

// A ring of another agent: what its notice says of the session to join.
struct RingDetails {
    std::string sessionKey;
    int port = 0;
    std::string mode;  // the ring's version word ("V1")
    std::string digest;
};

// How a visitor chat is accepted or joined: the core's options, as they come.
using AcceptOptions = console::AcceptCallOptions;

// The texts of the view that its tests and the windows read too.
inline constexpr const char* kAlreadyAnsweredText = "The call has already been answered";
inline constexpr const char* kOtherDepartmentQuestion =
    "You are not a member of the department the visitor is requesting.\n\nDo you want to "
    "accept the chat?";
inline constexpr const char* kSupervisorJoinText =
    "You have joined the call as a supervisor.  Messages will not be sent to the visitor.  ";
inline constexpr const char* kStillChattingQuestion =
    "You are currently chatting.\n\nDo you want to end the chat?";
inline constexpr const char* kSelectVisitorTabText =
    "You must select the tab of the visitor you want to transfer";

// The open-chats view (CCallsView) without its window: the console's registry of chat pages
// and the tabs that show them. Every way into a visitor chat ends in AcceptCall; one-to-one
// agent chats come from OpenAgentChat (this agent calls) and AcceptAgentChat or ResumeAgentChat
// (another agent rang). The view owns every chat page until the page's own Close removes it, or
// its tab is closed; a page whose window or session could not be made goes at once, so that
// its chat can be accepted again.
//
// The tabs: "Selected Visitor Details", "All Online Agents", "Knowledgebase", then one per chat
// and per shared knowledge-base article. A chat's caption carries " *" while it has unread
// lines and is put in parentheses once it has ended.
//
// Everything runs on the user-interface thread.
class CCallsViewLogic {
public:
    CCallsViewLogic(ICallsServices& services, IChatPageFactory& pages, ICallsTabsView& tabs);
    ~CCallsViewLogic();
    CCallsViewLogic(const CCallsViewLogic&) = delete;
    CCallsViewLogic& operator=(const CCallsViewLogic&) = delete;

    // The three fixed tabs, the first selected.
    void BuildPages();

    // --- Lookups.

    // The chat page of the selected tab; null for any other tab or none.
    IChatPage* GetActiveCallView();
    // The first page whose chat key equals the key exactly.
    IChatPage* FindChatByKey(const std::string& chatKey);
    // The tab that shows the page; -1 when none.
    int FindTabIndex(const IChatPage* page) const;
    bool HasOpenChat(const std::string& chatKey);
    const std::vector<IChatPage*>& ChatPages() const { return m_listChatViews; }
    const std::vector<CallsTabItem>& Tabs() const { return m_tabs; }
    int GetSelectedTab() const { return m_nSelected; }
    const std::vector<std::string>& GetTransferKeys() const { return m_listTransferKeys; }
    // The peer agent of a one-to-one chat page; empty for a visitor chat.
    std::string GetPeerName(const IChatPage* page) const;

    // --- Selection.

    void SelectChatByKey(const std::string& chatKey);
    // Nothing in this build makes a mail page, so there is never one to select.
    void ShowMailTab(long messageId);
    void ShowKBArticle(long article);
    void RefreshVisitorPanes();
    // The tab control's selection changed (the user or SelectTab).
    void OnTabSelected(int index);
    // The close button of the tab row: acts on the selected tab.
    void OnTabClose();

    // --- Creating chats.

    void AcceptCall(const std::string& chatKey, const AcceptOptions& options);
    void OnTransferRequest(const std::string& chatKey, const std::string& fromAgent,
                           const std::string& visitorKey);
    void OpenAgentChat(const std::string& peer, const std::string& chatKey);
    void AcceptAgentChat(const std::string& peer, const std::string& chatKey,
                         const RingDetails& ring);
    bool ResumeAgentChat(const std::string& peer, const std::string& chatKey,
                         const RingDetails& ring);
    bool ActivateAgentChat(const std::string& peer);

    // --- Notices for existing chats.

    bool ShowTyping(const std::string& uid);
    void ShowVisitorHistory(const std::string& visitorKey);
    void OnVisitorChatEnded(const std::string& chatId);
    bool EndChatsWithKey(const std::string& chatKey);
    void EndOpenChats();
    // What the agent connection carries for a visitor chat, handed to the page whose chat key
    // is the "UID" exactly (dropped without one): the visitor's lines and its leaving.
    void ForwardChatText(const std::string& uid, const std::string& body);
    void ForwardBye(const std::string& uid);

    // --- The agents' group chat's tab.

    bool IsGroupChatSelected() const;
    // The unread mark " *" on the group chat's caption, added once or taken off.
    void SetGroupChatUnread(bool unread);
    // The group chat's tab drawn highlighted (its flash) or plain.
    void SetGroupChatHighlight(bool highlighted);

    // --- What chat pages call.

    void NoteNewMessage(IChatPage& page);
    void SetChatEndedCaption(IChatPage& page);
    bool IsActive(const IChatPage& page);
    // The page's tab shows the picture (the flash).
    void SetTabImage(IChatPage& page, int image);
    // The page's own Close: its tab goes, it leaves the view and is destroyed later.
    void RemoveChatPage(IChatPage& page);
    // The selected tab was looked at: its unread mark goes.
    void MarkSelectedRead();

private:
    IChatPage* NewChatPage(bool agentChat, const std::string& peer);
    // Takes the page out of the view (tab, list and queue) and destroys it later.
    void DropPage(IChatPage* page);
    void AddTab(const CallsTabItem& tab, bool select);
    void RemoveTabAt(size_t index);
    void SetCaption(size_t index, const std::string& caption);
    // A one-to-one chat's page with its window; null when it could not be made.
    IChatPage* NewAgentChatPage(const std::string& peer, const std::string& chatKey);
    void AddChatTab(IChatPage& page, const std::string& caption, int image, bool select);
    IChatPage* FindAgentChat(const std::string& peer);
    // "(caption)" loses its parentheses.
    void UnwrapEndedCaption(IChatPage& page);
    int FindTab(CallsTabKind kind) const;
    bool IsListed(const IChatPage* page) const;

    ICallsServices& m_services;
    IChatPageFactory& m_pages;
    ICallsTabsView& m_tabsView;

    std::vector<std::string> m_listTransferKeys;
    std::vector<IChatPage*> m_listChatViews;
    std::vector<std::pair<const IChatPage*, std::string>> m_peers;
    std::vector<CallsTabItem> m_tabs;
    int m_nSelected = -1;
};

}  // namespace chat
