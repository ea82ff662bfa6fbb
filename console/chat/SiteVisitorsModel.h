#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ProtocolMessage.h"
#include "console/chat/ChatPageServices.h"
#include "console/chat/Visitor.h"

namespace chat {

// The columns of a visitor's row, by index.
enum VisitorColumn : int {
    kColIcon = 0,
    kColHistory = 1,
    kColVisitor = 2,
    kColDepartment = 3,
    kColStatus = 4,
    kColTimeOnPage = 5,
    kColPageTitle = 6,
    kColCurrentPage = 7,
    kColTimeOnSite = 8,
    kColWaitTime = 9,
    kColAgents = 10,
};
inline constexpr int kVisitorColumns = 11;

// Pictures of the row's first two columns.
inline constexpr int kHistoryImage = 2;
inline constexpr int kChatImage = 3;

// The highest row id; ids run from 1 to it and then start at 1 again.
inline constexpr uint32_t kMaxRowId = 20000;
// How many visitor keys are remembered as counted today.
inline constexpr size_t kMaxCountedKeys = 10000;

// One row of the visitor list: its id (the list control's item data), the visitor's key, the
// texts of the columns and the pictures of columns 0 and 1 (-1 for none).
struct VisitorRow {
    uint32_t id = 0;
    std::u16string key;
    std::array<std::string, kVisitorColumns> text;
    std::array<int, 2> image = {-1, -1};
};

// What the visitor list needs from the console around it. Everything is called on the
// user-interface thread.
class IVisitorListServices {
public:
    virtual ~IVisitorListServices() = default;

    virtual time_t Now() = 0;
    // Asks the server for the visitor's information ("application/x-visitorinforequest-cmp");
    // nothing without an agent connection.
    virtual void RequestVisitorInfo(const std::u16string& visitorKey, bool allPages) = 0;
    // Sends the message on the agent connection; false (nothing sent) without one.
    virtual bool SendToServer(CProtocolMessage& message) = 0;
    virtual std::string GetAgentId() = 0;
    // The display name the application knows for an agent id.
    virtual std::string GetDisplayNameForUid(const std::string& uid) = 0;
    virtual void NotifyUser(NotifyKind kind, const std::string& first,
                            const std::string& second) = 0;
    // The setting VisitorTimeout, in seconds.
    virtual int GetVisitorTimeout() = 0;
    // The application's count of today's visitors; -1 until the server has sent it.
    virtual int GetVisitorCountToday() = 0;
    virtual void SetVisitorCountToday(int count) = 0;
    // The application's map of chat ids offered to this agent loses the chat.
    virtual void ForgetOfferedChat(const std::string& chatId) = 0;

    // The incoming-requests tab: a request shown for the visitor, removed by its chat id or by
    // its visitor (every request of that visitor: nothing may point at a record that goes), the
    // wait time of a request, and every request removed.
    virtual void AddRequest(const std::u16string& visitorKey, bool highlight) = 0;
    virtual void RemoveRequest(const std::string& chatId) = 0;
    virtual void RemoveRequestsOfVisitor(const std::u16string& visitorKey) = 0;
    virtual void SetRequestWaitTime(const std::u16string& visitorKey, const std::string& text) = 0;
    virtual void ClearRequests() = 0;

    // The open-chats view: whether a chat of that key has a live session, ending every chat page
    // of the key, refreshing the visitor panes (the active chat page's visitor information and
    // the details page when it is shown).
    virtual bool HasOpenChat(const std::string& chatKey) = 0;
    virtual void EndChatsWithKey(const std::string& chatKey) = 0;
    virtual void RefreshVisitorPanes() = 0;
    // The open-chats view selects the chat tab of the chat id (its details page without one).
    virtual void SelectChatByKey(const std::string& chatId) = 0;
    // A message box with the information icon and an OK button.
    virtual void ShowInformation(const std::string& text) = 0;
    // The open-chats view accepts the visitor chat (CCallsView::AcceptCall, no flags).
    virtual void AcceptCall(const std::string& chatId) { (void)chatId; }
};

// What shows the visitor list: told of changes, it reads the model again.
class IVisitorListView {
public:
    virtual ~IVisitorListView() = default;
    // Rows were added, removed or changed.
    virtual void OnRowsChanged() = 0;
    // The number of visitors changed: the tab's caption is to be shown again.
    virtual void UpdateTabCaption() = 0;
    // The selection moved, or the list was emptied: the task panel is to be shown again.
    virtual void OnSelectedVisitorChanged() = 0;
    // The selected visitor viewed a page (the newest of her list) and, beyond the pages kept,
    // the page at that position went: the panel's site path follows in place.
    virtual void OnSelectedVisitorPageAdded(const tagVISITORTRACKING& page,
                                            std::optional<size_t> dropped) {
        (void)page;
        (void)dropped;
        OnSelectedVisitorChanged();
    }
    // The selected visitor's state changed: its status line follows in place, and the panel is
    // built again only when the kind of its tasks changed.
    virtual void OnSelectedVisitorStateChanged(int state) {
        (void)state;
        OnSelectedVisitorChanged();
    }
    // A row was added for the visitor (its last one).
    virtual void OnRowAdded(const VisitorRow& row) { (void)row; }
};

// The live visitor list without its window: one record per visitor on the site now, kept from
// the server's notices, and one row per visitor with the texts and pictures of its columns.
// Its owner (the console's visitor pane) shows the rows and hands the notices in; the rest of
// the console asks it about visitors.
//
// Rows are found by their id; an id is never handed out while a row still holds it. Before a
// record goes, every request that shows it goes from the incoming-requests tab.
//
// It is the console's visitor list (console::ISiteVisitorsDlg): the core's dispatcher and
// commands reach it through that interface.
//
// Everything runs on the user-interface thread; the record map's lock is re-entrant and held by
// the operations that walk or change it.
class CSiteVisitorsModel : public console::ISiteVisitorsDlg {
public:
    explicit CSiteVisitorsModel(IVisitorListServices& services);
    ~CSiteVisitorsModel() override;
    CSiteVisitorsModel(const CSiteVisitorsModel&) = delete;
    CSiteVisitorsModel& operator=(const CSiteVisitorsModel&) = delete;

    void SetView(IVisitorListView* view) { m_pView = view; }

    // The text of a state code.
    static const char* VisitorStateText(int state);
    // The heading of a column.
    static const char* ColumnTitle(int column);
    // The task panel's kind of a state: 0 nothing to do, 1 invitable, 2 requesting a chat, 5
    // chatting with nobody to join, 8 chatting (here or with another agent); -1 for a state
    // without a kind of its own.
    static int TaskKindOfState(int state);

    // --- The server's notices.

    // "application/x-qmvtnf".
    void OnNewVisitor(const std::u16string& visitorKey, const std::u16string& stateKey) override;
    // "application/x-qmvtinfo", and "application/x-qmvtinfo-cmp" once decoded.
    void OnVisitorInfo(CProtocolMessage& message) override;
    // "application/x-qmvtstatus": online when its "Status" is "1".
    void OnVisitorStatus(const std::u16string& visitorKey, bool online) override;
    // "application/x-qmvtoffline".
    void RemoveVisitor(const std::u16string& visitorKey) override;
    // "application/x-qmvtci": a page view as a query text.
    void OnVisitorTrack(const std::u16string* queryString);
    void OnVisitorTrack(const std::u16string& queryString) override {
        OnVisitorTrack(&queryString);
    }
    // "application/x-qminvite" and "application/x-qmengageinvite".
    void OnNewChatRequest(const std::u16string& chatId, const std::u16string& visitorKey,
                          const std::u16string& displayName, bool hasHistory, bool silent,
                          const std::optional<std::string>& survey,
                          const std::optional<std::string>& chatPage,
                          const std::optional<std::string>& queryString) override;
    // "application/x-qmvsc" and "application/x-vistorstatechange": agents is a comma-separated
    // list of agent ids.
    void SetVisitorState(const std::u16string& visitorKey, int state,
                         const std::optional<std::string>& agents);
    void SetVisitorState(console::VisitorState state, const std::u16string& visitorKey,
                         const std::optional<std::string>& agents) override {
        SetVisitorState(visitorKey, static_cast<int>(state), agents);
    }
    // A chat ended (the application's chat-ended routine).
    void OnChatEnded(const std::string& chatId) override;
    // Once a second: the time columns, and every 60th tick the server is asked about visitors
    // silent for longer than VisitorTimeout.
    void UpdateTimes() override;
    // Signing out, in or reconnecting: everything goes.
    void ClearAll() override;

    // --- Queries.

    int GetRowCount() const override { return static_cast<int>(m_rows.size()); }
    CVisitor* FindVisitor(const std::u16string& visitorKey) override;
    // The first record whose chat id equals the id, case not minded.
    CVisitor* FindVisitorByChatId(const std::string& chatId) override;
    // The row's index; -1 without a row.
    int FindRowByKey(const std::u16string& visitorKey) const;
    // "Visitor" for a visitor the list does not know.
    std::string GetVisitorName(const std::u16string& visitorKey);
    // The visitor's last page, else its chat page address; empty for an unknown visitor. By
    // visitor key when byKey, else by chat id.
    std::string GetCurrentPageUrl(const std::string& keyOrChatId, bool byKey);
    const std::vector<std::unique_ptr<tagVISITORTRACKING>>* GetPageRecordsByChatId(
        const std::string& chatId);
    std::string GetVisitorIPAddress(const std::u16string& visitorKey);
    std::string GetVisitorHistory(const std::u16string& visitorKey);
    // The chat was accepted: the visitor's wait starts now.
    void SetWaitStart(const std::string& chatId);
    // The agent answered in the chat: the visitor awaits no response.
    void ClearAwaitingResponse(const std::string& chatId);
    // A message of the visitor arrived in the chat: its wait starts now and it awaits a response.
    void NoteVisitorMessage(const std::string& chatId, time_t now);

    // --- Rows and selection.

    size_t RowCount() const { return m_rows.size(); }
    const VisitorRow& Row(size_t index) const { return *m_rows.at(index); }
    size_t VisitorCount() const { return m_mapVisitors.size(); }
    // The selected visitor's key; empty without a selection.
    const std::u16string& GetSelectedKey() const { return m_selectedKey; }
    void SetSelectedKey(const std::u16string& visitorKey);
    // The visitor's row selected (a chat tab of hers came to the front); nothing for an empty
    // key or a visitor without a row.
    void SelectVisitorRow(const std::u16string& visitorKey);
    // The selected row's index; none without a selection or a row for it.
    std::optional<size_t> SelectedRow() const;
    void Select(std::optional<size_t> row);
    // The user's selection shown around the list: the open-chats view selects the visitor's
    // chat (or the details page) and brings the visitor's panes up to date.
    void ShowSelectedVisitor();
    bool IsOwnChat(const std::string& chatId) const;
    // A double click on the row: its visitor's chat is accepted, when the row has a key, the
    // visitor is known and has a chat id.
    void AcceptChatAt(size_t row);
    // The key of the visitor waiting longest for an answer in a chat; empty for none.
    std::u16string FindVisitorWaitingLongest();

    // The selection's queries (the commands' rules and the external tools' variables).
    std::string GetSelectedChatId() override;
    std::string GetSelectedHostName() override;
    std::string GetSelectedIPAddress() override;
    std::string GetSelectedReferrer() override;
    std::string GetSelectedVisitorKey() override;
    bool IsInvitableSelected() override;
    bool IsOwnChatSelected() override;
    bool IsRequestingChatSelected() override;
    // Next Response: selects the visitor waiting longest and its chat tab.
    void SelectNextResponse() override;
    void UpdateTaskPanel() override;

private:
    void AddRow(CVisitor& visitor, bool alert);
    // Lists again the request of a visitor asking again for a chat of hers this console had.
    void RelistRequest(const CVisitor& visitor);
    void RemoveRow(const std::u16string& visitorKey);
    VisitorRow* RowOf(const std::u16string& visitorKey);
    uint32_t NextRowId();
    void CountVisitor(const std::u16string& visitorKey);
    void RecordPage(CVisitor& visitor, std::unique_ptr<tagVISITORTRACKING> reused,
                    const std::u16string& url, const std::u16string& title,
                    const std::u16string& referrer, const std::u16string& pageViewId,
                    time_t accessTime, const std::string& columnPage,
                    const std::string& columnTitle);
    std::string AgentNames(const std::string& agents);
    void RowsChanged();
    void CaptionChanged();
    CVisitor* SelectedVisitor();
    // The selected visitor's kind as its task panel shows it: 0 nothing to do, 1 invitable, 2
    // requesting a chat, 5 chatting here, 6 or 7 nothing selected, 8 chatting with another agent.
    int SelectionKind();

    IVisitorListServices& m_services;
    IVisitorListView* m_pView = nullptr;

    // Guards the record map; re-entrant, since the routines that hold it call one another.
    std::recursive_mutex m_csVisitors;
    std::unordered_map<std::u16string, std::unique_ptr<CVisitor>> m_mapVisitors;
    std::unordered_map<std::u16string, uint32_t> m_mapRowIds;
    std::vector<std::unique_ptr<VisitorRow>> m_rows;
    std::set<uint32_t> m_rowIdsInUse;
    uint32_t m_nNextRowId = 1;
    std::unordered_map<std::u16string, std::string> m_mapLastModified;
    std::vector<std::string> m_listOwnChatIds;
    std::deque<std::u16string> m_listCountedKeys;
    std::set<std::u16string> m_countedKeys;
    int m_nTickCount = 0;
    std::u16string m_selectedKey;
};

}  // namespace chat
