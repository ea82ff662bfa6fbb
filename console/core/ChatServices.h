#pragma once

// What the console core calls on the chat views and visitor panes. The chat subsystem's classes
// implement these; until then (and in the core's tests) the recording fakes of
// console/core/fakes stand in.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/core/Presence.h"
#include "console/core/VisitorState.h"
#include "console/core/WindowMessages.h"

class CSwitchboardSocket;

namespace console {

// One quick text as the visitor monitor keeps it.
struct tagQUICKTEXT {
    uint32_t ID = 0;
    uint32_t ParentID = 0;  // 0 for the top level
    std::string Title;
    std::string Text;  // empty for a category
    bool Share = false;
    // Low byte a virtual-key code, next byte the modifiers: 1 Shift, 2 Ctrl, 4 Alt, 8 extended.
    uint32_t Shortcut = 0;
};

// The visitor record, the members that the core reads.
class IVisitor {
public:
    virtual ~IVisitor() = default;
    virtual std::u16string GetChatId() const = 0;
    virtual std::u16string GetVisitorKey() const = 0;
    virtual std::string GetDisplayName() const = 0;
    // The REMOTE_ADDR of the visitor's server variables; empty when there is none.
    virtual std::string GetIPAddress() const = 0;
    // An invitation sent, chatting, a chat opened or requested (console::IsInChat).
    virtual bool IsInChat() const = 0;
    virtual void SetChatHistory(const std::string& html) = 0;
    virtual void SetChatId(const std::u16string& chatId) = 0;
    // Takes the first of the chat uids the record keeps off its list; none when it is empty.
    virtual std::optional<std::string> TakeChatUid() = 0;
};

// The visitor list of the visitor monitor.
class ISiteVisitorsDlg {
public:
    virtual ~ISiteVisitorsDlg() = default;
    virtual int GetRowCount() const = 0;
    virtual void ClearAll() = 0;
    virtual IVisitor* FindVisitor(const std::u16string& visitorKey) = 0;
    virtual IVisitor* FindVisitorByChatId(const std::string& chatId) = 0;
    virtual std::string GetSelectedChatId() = 0;
    virtual std::string GetSelectedHostName() = 0;
    virtual std::string GetSelectedIPAddress() = 0;
    virtual std::string GetSelectedReferrer() = 0;
    virtual std::string GetSelectedVisitorKey() = 0;
    virtual bool IsInvitableSelected() = 0;
    virtual bool IsOwnChatSelected() = 0;
    virtual bool IsRequestingChatSelected() = 0;
    virtual void OnChatEnded(const std::string& chatId) = 0;
    virtual void OnNewChatRequest(const std::u16string& chatId, const std::u16string& visitorKey,
                                  const std::u16string& displayName, bool hasHistory,
                                  bool otherDepartment,
                                  const std::optional<std::string>& preChatSurvey,
                                  const std::optional<std::string>& chatPage,
                                  const std::optional<std::string>& queryString) = 0;
    virtual void OnNewVisitor(const std::u16string& visitorKey, const std::u16string& stateKey) = 0;
    // The message stays the caller's.
    virtual void OnVisitorInfo(CProtocolMessage& message) = 0;
    virtual void OnVisitorStatus(const std::u16string& visitorKey, bool offline) = 0;
    virtual void OnVisitorTrack(const std::u16string& queryString) = 0;
    virtual void RemoveVisitor(const std::u16string& visitorKey) = 0;
    virtual void SelectNextResponse() = 0;
    virtual void SetVisitorState(VisitorState state, const std::u16string& visitorKey,
                                 const std::optional<std::string>& agents) = 0;
    virtual void UpdateTaskPanel() = 0;
    virtual void UpdateTimes() = 0;
};

// The incoming-calls tab.
class ISiteCallsDlg {
public:
    virtual ~ISiteCallsDlg() = default;
    virtual void ClearAll() = 0;
    virtual void RemoveRequest(const std::string& chatId) = 0;
    virtual void UpdateCaption() = 0;
};

// The agents tab.
class ISiteAgents {
public:
    virtual ~ISiteAgents() = default;
    // The rows of its list: the number of other online agents.
    virtual int GetRowCount() const = 0;
    virtual void AddAgent(const std::string& userId, const std::string& displayName,
                          EOnlineStatus status) = 0;
    virtual void RemoveAgent(const std::string& userId) = 0;
    virtual void SetAgentStatus(const std::string& userId, EOnlineStatus status) = 0;
    virtual void ClearAll() = 0;
    virtual void UpdateCaption() = 0;
    virtual void ChatWithSelected() = 0;
};

// One chat tab's session view.
class IVisitorCallView {
public:
    virtual ~IVisitorCallView() = default;
    virtual void ConnectSession(int port, const std::string& sessionKey) = 0;
    virtual void Highlight() = 0;
    virtual void PointLeft() = 0;
    virtual void PointRight() = 0;
    virtual void OnTransfer() = 0;
    virtual void PushPage(const std::optional<std::string>& address) = 0;
    virtual bool IsAgentChat() const = 0;
};

// How a visitor chat is accepted or joined: the Accept command sets nothing; the answer to an
// invitation skips the department check and shows the invitation's text as the agent's first.
struct AcceptCallOptions {
    bool join = false;
    bool supervisor = false;
    bool transfer = false;
    bool skipDepartmentCheck = false;
    std::optional<std::string> visitorKey;
    // The agent who handed the chat over (a transfer).
    std::optional<std::string> transferringAgent;
    // Shown as written by this agent; empty for none.
    std::string firstMessage;
};

// The view of open chats.
class ICallsView {
public:
    virtual ~ICallsView() = default;
    virtual void AcceptAgentChat(const std::string& callerName, const std::string& caller,
                                 const std::string& sessionKey, const std::string& addressData) = 0;
    virtual void AcceptCall(const std::string& chatId, const AcceptCallOptions& options) = 0;
    virtual bool ActivateAgentChat(const std::string& user) = 0;
    virtual void EndOpenChats() = 0;
    virtual bool FindAgentChat(const std::string& caller, const std::string& sessionKey,
                               const std::string& addressData) = 0;
    virtual IVisitorCallView* GetActiveCallView() = 0;
    virtual void OnTransferRequest(const std::string& visitorUid, const std::string& agentUid,
                                   const std::string& visitorKey) = 0;
    virtual void OnVisitorChatEnded(const std::string& chatId) = 0;
    virtual void OpenAgentChat(const std::string& user, const std::string& chatName) = 0;
    virtual void ShowKBArticle(int32_t articleId) = 0;
    virtual void ShowVisitorHistory(const std::optional<std::string>& visitorKey) = 0;
    // Transferred chat ids not accepted yet.
    virtual std::vector<std::string> GetTransferredChats() const = 0;
};

// The calls frame's address box.
class ICallsFrameWnd {
public:
    virtual ~ICallsFrameWnd() = default;
    virtual std::string GetAddressText() = 0;
};

// The quick-text pane's table.
class IShortcutPaneFolders {
public:
    virtual ~IShortcutPaneFolders() = default;
    virtual const std::map<uint32_t, tagQUICKTEXT>& GetQuickTexts() const = 0;
    virtual void AddItem(uint32_t parentId, const std::string& title, const std::string& text,
                         bool shared, uint32_t hotKey) = 0;
    virtual void DeleteItem(uint32_t id) = 0;
    virtual void EditItem(uint32_t id, const std::string& title, const std::string& text,
                          bool shared, uint32_t hotKey) = 0;
    virtual void LoadQuickTexts() = 0;
    virtual void RebuildTree() = 0;
    // The agent has signed in: changes made while signed out are saved now.
    virtual void OnSignedIn() {}
};

// The quick-text pane's tree.
class IQuickTextTree {
public:
    virtual ~IQuickTextTree() = default;
    // The quick-text id of the selected (caret) item; none without a selection.
    virtual std::optional<uint32_t> GetSelectedId() = 0;
    // Whether the selected item has child items (a category with content).
    virtual bool SelectedHasChildren() = 0;
    virtual bool CanSendSelected() = 0;
    virtual void InsertSelectedText() = 0;
};

// The visitor panes frame.
class IVisitorsFrameWnd {
public:
    virtual ~IVisitorsFrameWnd() = default;
    virtual bool IsQuickTextVisible() = 0;
    virtual void ToggleQuickText() = 0;
};

// The chat-window interface through which the console writes into a chat (the chat subsystem
// calls it CQMChatWindow, console/chat/ChatWindow.h).
class IQMChatWindow {
public:
    virtual ~IQMChatWindow() = default;
    virtual std::string GetChatKey() = 0;
    virtual void AddMessage(const std::string& sender, const std::string& html) = 0;
    virtual void AddSystemMessage(const std::string& html) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetChatKey(const std::string& key) = 0;
    // With onlyIfInChat set (every caller sets it), a page that holds no chat is left alone.
    virtual void EndChat(bool onlyIfInChat) = 0;
};

// The chat subsystem's modal dialogs, each run to its end. A dialog the user cancels answers
// nullopt.
class IChatDialogs {
public:
    virtual ~IChatDialogs() = default;
    // "Block Visitor": 1 Chatting, 2 Visitor Monitoring.
    virtual std::optional<int> RunBlockVisitorDlg() = 0;
    // "Chat Information": the opening message the agent typed.
    virtual std::optional<std::string> RunEngageDlg() = 0;
    virtual void RunPushWebPageDlg() = 0;
    virtual std::optional<std::string> RunQTCategoryDlg(const std::string& name) = 0;
    virtual std::optional<tagQUICKTEXT> RunQuickTextItemDlg(const tagQUICKTEXT& item) = 0;
};

}  // namespace console
