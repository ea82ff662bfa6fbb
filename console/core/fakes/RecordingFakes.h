/*
 * Replaces the panes, views, dialogs and lists the console core talks to with objects that note
 * each action and give prepared answers. A test fills the public members, runs the core against
 * the fakes, often through FakeMainFrame, whose getters hand out the panes, and then compares the
 * recorded texts. Some fakes also keep a small model, such as the agent rows or the mail rows,
 * while others just record and leave their data as the test set it. Plain queries are mostly
 * answered without a record. The lock covers the recorded calls alone, not the public members.
 */
#pragma once

// Recording stand-ins for the services the console core calls on the chat and workspace windows
// and on the main frame: each call is written down as "Name(arg,arg)" in order; answers come from
// public members a test sets. For the core's tests and for the tests of later subsystems.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/StringUtil.h"
#include "console/core/ChatServices.h"
#include "console/core/MainFrameServices.h"
#include "console/core/WorkspaceServices.h"

namespace console::fakes {

// Each fake that inherits this has its own list, so the order of calls is known within one fake
// but not between two.
class Recorder {
public:
    // The lock lets several threads record into one fake; their entries stand in the order in
    // which they got the lock.
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // recording.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    // Lets a test drop the entries of its preparation and check just what follows; the fake's
    // other members keep their values.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// Nothing is escaped and empty parts keep their place: {"a","","b"} gives "a,,b", and an empty
// list gives an empty text.
inline std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i > 0 ? "," : "") + parts[i];
    }
    return text;
}
// Wide arguments are recorded as UTF-8, so tests can compare them with ordinary string literals.
inline std::string Narrow(const std::u16string& text) {
    return qm::ToUtf8(text);
}

// Does not record: what the core sets is seen by reading the members, such as history after
// SetChatHistory.
class FakeVisitor : public IVisitor {
public:
    std::u16string chatId;
    std::u16string visitorKey;
    std::string displayName;
    std::string ipAddress;
    // Set by the test and not worked out from a VisitorState, so it must be kept in step by hand
    // with any state the test reports.
    bool inChat = false;
    std::string history;
    std::vector<std::string> chatUids;

    std::u16string GetChatId() const override { return chatId; }
    std::u16string GetVisitorKey() const override { return visitorKey; }
    std::string GetDisplayName() const override { return displayName; }
    std::string GetIPAddress() const override { return ipAddress; }
    bool IsInChat() const override { return inChat; }
    void SetChatHistory(const std::string& html) override { history = html; }
    void SetChatId(const std::u16string& id) override { chatId = id; }
    // Hands out the ids first in, first out, each one once: {"a","b"} gives a, then b, then
    // nothing. The id is copied before the erase, which would otherwise destroy it.
    std::optional<std::string> TakeChatUid() override {
        if (chatUids.empty()) {
            return std::nullopt;
        }
        std::string uid = chatUids.front();
        chatUids.erase(chatUids.begin());
        return uid;
    }
};

class FakeSiteVisitorsDlg : public ISiteVisitorsDlg, public Recorder {
public:
    // Held by pointer so that a visitor keeps its address when the vector grows; references from
    // AddVisitor and pointers from the find methods stay good until the entry itself is removed.
    std::vector<std::unique_ptr<FakeVisitor>> visitors;
    std::string selectedKey;
    std::string selectedChatId;
    std::string selectedHostName;
    std::string selectedIPAddress;
    std::string selectedReferrer;
    bool invitableSelected = false;
    bool ownChatSelected = false;
    bool requestingChatSelected = false;

    // Prepares a row for a test and is not recorded. Duplicate keys are not checked; both find
    // methods return the first match in the order of adding.
    FakeVisitor& AddVisitor(const std::string& key, const std::string& chatId = "",
                            const std::string& name = "", const std::string& address = "") {
        auto visitor = std::make_unique<FakeVisitor>();
        visitor->visitorKey = qm::FromUtf8(key);
        visitor->chatId = qm::FromUtf8(chatId);
        visitor->displayName = name;
        visitor->ipAddress = address;
        visitors.push_back(std::move(visitor));
        // The local pointer was moved from and is null by now, so the reference must come from the
        // vector.
        return *visitors.back();
    }

    int GetRowCount() const override { return static_cast<int>(visitors.size()); }
    // Records without emptying visitors, so GetRowCount stays the same afterwards; FakeSiteAgents,
    // by contrast, does clear its rows.
    void ClearAll() override { Record("ClearAll()"); }
    IVisitor* FindVisitor(const std::u16string& key) override {
        for (auto& v : visitors) {
            if (v->visitorKey == key) {
                return v.get();
            }
        }
        return nullptr;
    }
    // The stored id is converted to UTF-8 for the comparison. Visitors added without a chat id
    // hold an empty one, so a search for an empty id finds the first of them.
    IVisitor* FindVisitorByChatId(const std::string& chatId) override {
        for (auto& v : visitors) {
            if (Narrow(v->chatId) == chatId) {
                return v.get();
            }
        }
        return nullptr;
    }
    std::string GetSelectedChatId() override { return selectedChatId; }
    std::string GetSelectedHostName() override { return selectedHostName; }
    std::string GetSelectedIPAddress() override { return selectedIPAddress; }
    std::string GetSelectedReferrer() override { return selectedReferrer; }
    std::string GetSelectedVisitorKey() override { return selectedKey; }
    bool IsInvitableSelected() override { return invitableSelected; }
    bool IsOwnChatSelected() override { return ownChatSelected; }
    bool IsRequestingChatSelected() override { return requestingChatSelected; }
    void OnChatEnded(const std::string& chatId) override { Record("OnChatEnded(" + chatId + ")"); }
    // The three unnamed optional arguments are left out of the record, so a test cannot check them
    // here. Flags appear as 1 or 0: "OnNewChatRequest(c1,v1,Guest,1,0)" has a history and is not
    // of another department.
    void OnNewChatRequest(const std::u16string& chatId, const std::u16string& visitorKey,
                          const std::u16string& displayName, bool hasHistory, bool otherDepartment,
                          const std::optional<std::string>&, const std::optional<std::string>&,
                          const std::optional<std::string>&) override {
        Record("OnNewChatRequest(" +
               Join({Narrow(chatId), Narrow(visitorKey), Narrow(displayName),
                     std::to_string(hasHistory), std::to_string(otherDepartment)}) +
               ")");
    }
    void OnNewVisitor(const std::u16string& key, const std::u16string& stateKey) override {
        Record("OnNewVisitor(" + Join({Narrow(key), Narrow(stateKey)}) + ")");
    }
    // Just the content type is kept. For a compressed notice that is the type of the unpacked
    // message, not of the notice that carried it.
    void OnVisitorInfo(CProtocolMessage& message) override {
        Record("OnVisitorInfo(" + message.GetHeader("Content-Type") + ")");
    }
    // The flag is written as a number, so a notice with Status "1" for key v1 reads
    // "OnVisitorStatus(v1,1)".
    void OnVisitorStatus(const std::u16string& key, bool offline) override {
        Record("OnVisitorStatus(" + Join({Narrow(key), std::to_string(offline)}) + ")");
    }
    void OnVisitorTrack(const std::u16string& query) override {
        Record("OnVisitorTrack(" + Narrow(query) + ")");
    }
    // The row stays in visitors, so FindVisitor still finds it; a test that needs it gone must
    // erase it itself.
    void RemoveVisitor(const std::u16string& key) override {
        Record("RemoveVisitor(" + Narrow(key) + ")");
    }
    void SelectNextResponse() override { Record("SelectNextResponse()"); }
    // The state is written as its number, so codes without an enum name can be checked as well.
    // Missing agents look the same as empty ones: "SetVisitorState(10,v1,)".
    void SetVisitorState(VisitorState state, const std::u16string& key,
                         const std::optional<std::string>& agents) override {
        Record("SetVisitorState(" +
               Join({std::to_string(static_cast<int>(state)), Narrow(key), agents.value_or("")}) +
               ")");
    }
    void UpdateTaskPanel() override { Record("UpdateTaskPanel()"); }
    void UpdateTimes() override { Record("UpdateTimes()"); }
};

class FakeSiteCallsDlg : public ISiteCallsDlg, public Recorder {
public:
    void ClearAll() override { Record("ClearAll()"); }
    void RemoveRequest(const std::string& chatId) override {
        Record("RemoveRequest(" + chatId + ")");
    }
    void UpdateCaption() override { Record("UpdateCaption()"); }
};

class FakeSiteAgents : public ISiteAgents, public Recorder {
public:
    // Kept up to date by the calls below, so a test can check the final statuses as well as the
    // order of calls.
    std::map<std::string, EOnlineStatus> rows;

    int GetRowCount() const override { return static_cast<int>(rows.size()); }
    void AddAgent(const std::string& userId, const std::string& name,
                  EOnlineStatus status) override {
        Record("AddAgent(" + Join({userId, name, std::to_string(static_cast<int>(status))}) + ")");
        // Adding a user again replaces the status and leaves the row count as it was; the name
        // goes into the record but not into the row.
        rows[userId] = status;
    }
    void RemoveAgent(const std::string& userId) override {
        Record("RemoveAgent(" + userId + ")");
        // An unknown user leaves the rows unchanged, though the call is still recorded.
        rows.erase(userId);
    }
    void SetAgentStatus(const std::string& userId, EOnlineStatus status) override {
        Record("SetAgentStatus(" + Join({userId, std::to_string(static_cast<int>(status))}) + ")");
        // A user without a row gets one here, so GetRowCount can grow through a status change.
        rows[userId] = status;
    }
    void ClearAll() override {
        Record("ClearAll()");
        rows.clear();
    }
    void UpdateCaption() override { Record("UpdateCaption()"); }
    void ChatWithSelected() override { Record("ChatWithSelected()"); }
};

class FakeVisitorCallView : public IVisitorCallView, public Recorder {
public:
    bool agentChat = false;
    // What the view's transfer does (its dialog and request); nothing by default.
    std::function<void()> onTransfer;
    void ConnectSession(int port, const std::string& key) override {
        Record("ConnectSession(" + Join({std::to_string(port), key}) + ")");
    }
    void Highlight() override { Record("Highlight()"); }
    void PointLeft() override { Record("PointLeft()"); }
    void PointRight() override { Record("PointRight()"); }
    void OnTransfer() override {
        // Recorded before the callback runs, so anything the callback records on this view comes
        // after it. The check is needed because calling an empty std::function throws.
        Record("OnTransfer()");
        if (onTransfer) {
            onTransfer();
        }
    }
    // A missing address and an empty one both read "PushPage()".
    void PushPage(const std::optional<std::string>& address) override {
        Record("PushPage(" + address.value_or("") + ")");
    }
    bool IsAgentChat() const override { return agentChat; }
};

class FakeCallsView : public ICallsView, public Recorder {
public:
    // Null means no call view is active. The view is not owned, so the test must keep it alive as
    // long as the core may ask for it.
    FakeVisitorCallView* active = nullptr;
    // Answers both ActivateAgentChat and FindAgentChat, whatever user, key or address they are
    // asked about.
    bool hasAgentChat = false;
    // Filled by the test alone: OnTransferRequest records its call but adds nothing here.
    std::vector<std::string> transferred;

    void AcceptAgentChat(const std::string& name, const std::string& caller, const std::string& key,
                         const std::string& address) override {
        Record("AcceptAgentChat(" + Join({name, caller, key, address}) + ")");
    }
    // "AcceptCall(chat id,first message,join,supervisor,transfer,skip department check)".
    void AcceptCall(const std::string& chatId, const AcceptCallOptions& o) override {
        // The four flags are written as 1 or 0, so accepting c1 as a transfer with the first
        // message "Hi" reads "AcceptCall(c1,Hi,0,0,1,0)".
        Record("AcceptCall(" +
               Join({chatId, o.firstMessage, std::to_string(o.join), std::to_string(o.supervisor),
                     std::to_string(o.transfer), std::to_string(o.skipDepartmentCheck)}) +
               ")");
    }
    bool ActivateAgentChat(const std::string& user) override {
        Record("ActivateAgentChat(" + user + ")");
        return hasAgentChat;
    }
    void EndOpenChats() override { Record("EndOpenChats()"); }
    bool FindAgentChat(const std::string& caller, const std::string& key,
                       const std::string& address) override {
        Record("FindAgentChat(" + Join({caller, key, address}) + ")");
        return hasAgentChat;
    }
    IVisitorCallView* GetActiveCallView() override { return active; }
    void OnTransferRequest(const std::string& visitorUid, const std::string& agentUid,
                           const std::string& visitorKey) override {
        Record("OnTransferRequest(" + Join({visitorUid, agentUid, visitorKey}) + ")");
    }
    void OnVisitorChatEnded(const std::string& chatId) override {
        Record("OnVisitorChatEnded(" + chatId + ")");
    }
    void OpenAgentChat(const std::string& user, const std::string& name) override {
        Record("OpenAgentChat(" + Join({user, name}) + ")");
    }
    void ShowKBArticle(int32_t id) override { Record("ShowKBArticle(" + std::to_string(id) + ")"); }
    // A missing key is recorded like an empty one, as "ShowVisitorHistory()".
    void ShowVisitorHistory(const std::optional<std::string>& key) override {
        Record("ShowVisitorHistory(" + key.value_or("") + ")");
    }
    std::vector<std::string> GetTransferredChats() const override { return transferred; }
};

class FakeShortcutPaneFolders : public IShortcutPaneFolders, public Recorder {
public:
    // Adding, editing, deleting and loading are recorded without changing this map. GetQuickTexts
    // returns a reference to it, so a test's later change is seen by whoever still holds that
    // reference.
    std::map<uint32_t, tagQUICKTEXT> items;

    const std::map<uint32_t, tagQUICKTEXT>& GetQuickTexts() const override { return items; }
    void AddItem(uint32_t parent, const std::string& title, const std::string& text, bool shared,
                 uint32_t hotKey) override {
        Record("AddItem(" +
               Join({std::to_string(parent), title, text, std::to_string(shared),
                     std::to_string(hotKey)}) +
               ")");
    }
    void DeleteItem(uint32_t id) override { Record("DeleteItem(" + std::to_string(id) + ")"); }
    void EditItem(uint32_t id, const std::string& title, const std::string& text, bool shared,
                  uint32_t hotKey) override {
        Record("EditItem(" +
               Join({std::to_string(id), title, text, std::to_string(shared),
                     std::to_string(hotKey)}) +
               ")");
    }
    void LoadQuickTexts() override { Record("LoadQuickTexts()"); }
    void RebuildTree() override { Record("RebuildTree()"); }
};

class FakeQuickTextTree : public IQuickTextTree, public Recorder {
public:
    std::optional<uint32_t> selected;
    bool hasChildren = false;

    std::optional<uint32_t> GetSelectedId() override { return selected; }
    bool SelectedHasChildren() override { return hasChildren; }
    // Having a selection is enough here, even when hasChildren marks the selected entry as one
    // with children.
    bool CanSendSelected() override { return selected.has_value(); }
    void InsertSelectedText() override { Record("InsertSelectedText()"); }
};

class FakeChatInput : public IChatInput, public Recorder {
public:
    void ReplaceSelection(const std::u16string& text) override {
        Record("ReplaceSelection(" + Narrow(text) + ")");
    }
    void SetFocus() override { Record("SetFocus()"); }
};

// An empty optional stands for a dialog that was cancelled, which is the default for those that
// return an answer. Each run is recorded before the answer is returned.
class FakeChatDialogs : public IChatDialogs, public Recorder {
public:
    std::optional<int> blockType;
    std::optional<std::string> engageMessage;

    std::optional<int> RunBlockVisitorDlg() override {
        Record("RunBlockVisitorDlg()");
        return blockType;
    }
    std::optional<std::string> RunEngageDlg() override {
        Record("RunEngageDlg()");
        return engageMessage;
    }
    void RunPushWebPageDlg() override { Record("RunPushWebPageDlg()"); }
    // What the quick-text dialogs answer; none: cancelled.
    std::optional<std::string> categoryName;
    std::optional<tagQUICKTEXT> quickTextItem;

    // The name offered to the dialog is recorded and does not affect the answer, so a test sets
    // categoryName even for an unchanged name.
    std::optional<std::string> RunQTCategoryDlg(const std::string& name) override {
        Record("RunQTCategoryDlg(" + name + ")");
        return categoryName;
    }
    std::optional<tagQUICKTEXT> RunQuickTextItemDlg(const tagQUICKTEXT& item) override {
        Record("RunQuickTextItemDlg(" +
               Join({item.Title, item.Text, std::to_string(item.Share),
                     std::to_string(item.Shortcut)}) +
               ")");
        // The whole item comes from the test; no field is carried over from the item passed in, so
        // any id or parent the core relies on must be set too.
        return quickTextItem;
    }
};

// The workspace's services in one recorder.
class FakeWorkspace : public IAgentsGroupChat,
                      public IKBView,
                      public IWorkspaceDialogs,
                      public IShell,
                      public Recorder {
public:
    bool saveSucceeds = true;

    void OnSend() override { Record("OnSend()"); }
    void NavigateToKB() override { Record("NavigateToKB()"); }
    void RunExternalToolsDlg() override { Record("RunExternalToolsDlg()"); }
    void RunPropertyGridDlg() override { Record("RunPropertyGridDlg()"); }
    void RunSendFeedbackDlg() override { Record("RunSendFeedbackDlg()"); }
    void ShowSplashScreen() override { Record("ShowSplashScreen()"); }
    void ShellOpen(const std::string& address) override { Record("ShellOpen(" + address + ")"); }
    // No file is written and the content is not recorded. Setting saveSucceeds to false takes the
    // caller down its failure path.
    bool SaveRichEditToFile(const std::string& path, const std::string&) override {
        Record("SaveRichEditToFile(" + path + ")");
        return saveSucceeds;
    }
};

class FakeMailQueueListCtrl : public IMailQueueListCtrl, public Recorder {
public:
    // The position in this vector is the row number that the other methods take and return.
    std::vector<std::u16string> rows;
    int FindEmailItem(const std::u16string& id) override {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == id) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // An id already listed returns its present row instead of a second one: with rows a and b,
    // inserting b gives 1 and inserting c gives 2. Both calls are recorded.
    int InsertEmailItem(const std::u16string& id) override {
        Record("InsertEmailItem(" + Narrow(id) + ")");
        int row = FindEmailItem(id);
        if (row >= 0) {
            return row;
        }
        rows.push_back(id);
        return static_cast<int>(rows.size()) - 1;
    }
    void DeleteItem(int row) override {
        Record("DeleteItem(" + std::to_string(row) + ")");
        // The row must exist: erasing outside the vector is undefined, so the -1 of FindEmailItem
        // must not get here. Later rows move up by one, which makes row numbers taken before the
        // call stale.
        rows.erase(rows.begin() + row);
    }
    // Texts and images are recorded and not stored, and the row number is not checked against
    // rows.
    void SetItemText(int row, int column, const std::u16string& text) override {
        Record("SetItemText(" + Join({std::to_string(row), std::to_string(column), Narrow(text)}) +
               ")");
    }
    void SetItemImage(int row, int image) override {
        Record("SetItemImage(" + Join({std::to_string(row), std::to_string(image)}) + ")");
    }
};

// A main frame made of the fakes above; any pane can be taken away (set to null).
class FakeMainFrame : public IMainFrame, public Recorder {
public:
    // Null until a test supplies a port; GetPort returns a shared owner, so the port lives at
    // least as long as its last user.
    std::shared_ptr<CMessagePort> port;
    FakeSiteVisitorsDlg visitorsPane;
    FakeSiteCallsDlg callsPane;
    FakeSiteAgents agentsPane;
    FakeCallsView callsView;
    FakeShortcutPaneFolders quickTextPane;
    FakeChatInput input;
    // These pointers lead to the members above, in the same frame. The mutex in Recorder keeps the
    // frame from being copied, so they cannot end up pointing into another one. Setting one to
    // null hides the pane from the core, while the fake and its records stay readable.
    ISiteVisitorsDlg* visitors = &visitorsPane;
    ISiteCallsDlg* calls = &callsPane;
    ISiteAgents* agents = &agentsPane;
    ICallsView* callsViewPtr = &callsView;
    IShortcutPaneFolders* quickTexts = &quickTextPane;
    IChatInput* activeInput = &input;

    std::shared_ptr<CMessagePort> GetPort() override { return port; }
    ISiteVisitorsDlg* GetSiteVisitorsDlg() override { return visitors; }
    ISiteCallsDlg* GetSiteCallsDlg() override { return calls; }
    ISiteAgents* GetSiteAgents() override { return agents; }
    ICallsView* GetCallsView() override { return callsViewPtr; }
    IShortcutPaneFolders* GetQuickTextPane() override { return quickTexts; }
    IChatInput* GetActiveInputWnd() override { return activeInput; }
    void ApplyTheme(int skin) override { Record("ApplyTheme(" + std::to_string(skin) + ")"); }
};

}  // namespace console::fakes
