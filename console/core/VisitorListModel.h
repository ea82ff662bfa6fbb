#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/core/ChatServices.h"

namespace console {

// One visitor of the list: what the server told of it.
class CVisitorRecord : public IVisitor {
public:
    std::string key;
    std::string chatId;
    std::string name;
    std::string address;
    std::string page;
    std::string history;
    std::vector<std::string> chatUids;
    VisitorState state = VisitorState::kBrowsing;
    // The chat whose request the agent has been told of; the visitor's details can name the chat
    // before its request arrives, and the request must still be told.
    std::string announcedChatId;

    std::u16string GetChatId() const override;
    std::u16string GetVisitorKey() const override;
    std::string GetDisplayName() const override { return name; }
    std::string GetIPAddress() const override { return address; }
    bool IsInChat() const override;
    void SetChatHistory(const std::string& html) override { history = html; }
    void SetChatId(const std::u16string& id) override;
    std::optional<std::string> TakeChatUid() override;
};

// What shows the list: told of every change, it asks the model again.
class IVisitorListView {
public:
    virtual ~IVisitorListView() = default;
    // The rows changed (some added, removed or changed): RowCount rows now.
    virtual void OnRowsChanged() = 0;
    // A visitor has been added at the end (the row count has grown by one).
    virtual void OnRowAdded(const CVisitorRecord& visitor) = 0;
    virtual void OnCleared() = 0;
};

// The visitor list without its widget: the records in the order they came, their states, the
// rule that tells the agent of each chat request once, finding a visitor by key or chat, and the
// selection the commands read. The visitor pane shows it (a virtual list); the headless tests use
// it as it is. On the user-interface thread.
class CVisitorListModel : public ISiteVisitorsDlg {
public:
    // What the list asks of the application.
    struct Actions {
        // The details of a visitor the list does not know.
        std::function<void(const std::u16string& visitorKey)> askForDetails;
        // A chat request the agent is to be told of, with the visitor's name.
        std::function<void(const std::u16string& displayName)> announceChatRequest;
    };

    static constexpr int kColumns = 4;
    // The columns' headings.
    static const char* ColumnName(int column);
    // The state column's text of a visitor's state.
    static const char* StateName(VisitorState state);

    explicit CVisitorListModel(Actions actions) : m_actions(std::move(actions)) {}
    void SetView(IVisitorListView* view) { m_pView = view; }

    size_t RowCount() const { return m_visitors.size(); }
    const CVisitorRecord& Row(size_t row) const { return *m_visitors.at(row); }
    // The text of a cell: the visitor (its name and key), its state, address and page.
    std::string CellText(size_t row, int column) const;
    // The selected row; none without a selection (or when its visitor has gone).
    std::optional<size_t> SelectedRow() const;
    void Select(std::optional<size_t> row);

    // ISiteVisitorsDlg.
    int GetRowCount() const override { return static_cast<int>(m_visitors.size()); }
    void ClearAll() override;
    IVisitor* FindVisitor(const std::u16string& visitorKey) override;
    IVisitor* FindVisitorByChatId(const std::string& chatId) override;
    std::string GetSelectedChatId() override;
    std::string GetSelectedHostName() override { return std::string(); }
    std::string GetSelectedIPAddress() override;
    std::string GetSelectedReferrer() override { return std::string(); }
    std::string GetSelectedVisitorKey() override;
    bool IsInvitableSelected() override;
    bool IsOwnChatSelected() override;
    bool IsRequestingChatSelected() override;
    void OnChatEnded(const std::string& chatId) override;
    void OnNewChatRequest(const std::u16string& chatId, const std::u16string& visitorKey,
                          const std::u16string& displayName, bool hasHistory, bool otherDepartment,
                          const std::optional<std::string>& preChatSurvey,
                          const std::optional<std::string>& chatPage,
                          const std::optional<std::string>& queryString) override;
    void OnNewVisitor(const std::u16string& visitorKey, const std::u16string& stateKey) override;
    void OnVisitorInfo(CProtocolMessage& message) override;
    void OnVisitorStatus(const std::u16string& visitorKey, bool offline) override;
    void OnVisitorTrack(const std::u16string& queryString) override;
    void RemoveVisitor(const std::u16string& visitorKey) override;
    void SelectNextResponse() override;
    void SetVisitorState(VisitorState state, const std::u16string& visitorKey,
                         const std::optional<std::string>& agents) override;
    void UpdateTaskPanel() override {}
    void UpdateTimes() override {}

private:
    CVisitorRecord* Find(const std::string& key);
    CVisitorRecord* FindByChat(const std::string& chatId);
    // The visitor of the key, added at the end when the list does not know it.
    CVisitorRecord& FindOrAdd(const std::string& key);
    CVisitorRecord* Selected();
    void Changed();

    Actions m_actions;
    IVisitorListView* m_pView = nullptr;
    std::vector<std::unique_ptr<CVisitorRecord>> m_visitors;
    // The selected visitor's key: rows move as others go.
    std::string m_selectedKey;
};

}  // namespace console
