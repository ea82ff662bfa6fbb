/*
 * Keeps the visitor records and turns incoming visitor and chat events into changes to them. A
 * handler finds its record by key or chat id, alters it and calls Changed, upon which the view, if
 * one is set, can read the rows again. The selection is stored as a key and resolved to a row
 * whenever it is read. The callbacks in m_actions are optional and are tested before each call.
 */
#include "console/core/VisitorListModel.h"

#include <cstdlib>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "common/Utf8Cap.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/TextHelpers.h"

namespace console {

// --- The record.

std::u16string CVisitorRecord::GetChatId() const {
    return qm::FromUtf8(chatId);
}

std::u16string CVisitorRecord::GetVisitorKey() const {
    return qm::FromUtf8(key);
}

bool CVisitorRecord::IsInChat() const {
    return console::IsInChat(state);
}

void CVisitorRecord::SetChatId(const std::u16string& id) {
    chatId = qm::ToUtf8(id);
}

std::optional<std::string> CVisitorRecord::TakeChatUid() {
    if (chatUids.empty()) {
        return std::nullopt;
    }
    // Copied out first, because the erase destroys or overwrites the front element.
    std::string uid = chatUids.front();
    chatUids.erase(chatUids.begin());
    return uid;
}

// --- The list.

const char* CVisitorListModel::ColumnName(int column) {
    static const char* const kNames[kColumns] = {"Visitor", "State", "Address", "Page"};
    return column >= 0 && column < kColumns ? kNames[column] : "";
}

const char* CVisitorListModel::StateName(VisitorState state) {
    switch (state) {
        case VisitorState::kChatting:
            return "Chatting";
        case VisitorState::kRequestingChat:
            return "Requesting Chat";
        case VisitorState::kNone:
            return "Offline";
        // Also covers numbers outside the enumeration, which OnVisitorInfo can store because it
        // casts the header's number unchecked.
        default:
            return "Browsing";
    }
}

std::string CVisitorListModel::CellText(size_t row, int column) const {
    if (row >= m_visitors.size()) {
        return std::string();
    }
    const CVisitorRecord& v = *m_visitors[row];
    switch (column) {
        case 0:
            // The name "Ann" with key "42" shows as "Ann (42)"; without a name the key stands
            // alone.
            return v.name.empty() ? v.key : v.name + " (" + v.key + ")";
        case 1:
            return StateName(v.state);
        case 2:
            return v.address;
        case 3:
            return v.page;
        default:
            return std::string();
    }
}

// Searches by key each time, so the result stays right after rows above have been removed.
// RemoveVisitor leaves m_selectedKey alone: a visitor who comes back under the same key is
// selected again.
std::optional<size_t> CVisitorListModel::SelectedRow() const {
    if (m_selectedKey.empty()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < m_visitors.size(); ++i) {
        if (m_visitors[i]->key == m_selectedKey) {
            return i;
        }
    }
    return std::nullopt;
}

void CVisitorListModel::Select(std::optional<size_t> row) {
    // No row, or one past the end, clears the selection. The view is not told here;
    // SelectNextResponse calls Changed itself.
    m_selectedKey = row && *row < m_visitors.size() ? m_visitors[*row]->key : std::string();
}

void CVisitorListModel::Changed() {
    if (m_pView != nullptr) {
        m_pView->OnRowsChanged();
    }
}

// The pointer stays valid while other records are added or removed, since the vector holds
// unique_ptrs. It dangles once this record is removed or the list is cleared.
CVisitorRecord* CVisitorListModel::Find(const std::string& key) {
    for (auto& v : m_visitors) {
        if (v->key == key) {
            return v.get();
        }
    }
    return nullptr;
}

CVisitorRecord* CVisitorListModel::FindByChat(const std::string& chatId) {
    // An empty chatId marks a visitor without a chat; searching for it would return the first such
    // visitor.
    if (chatId.empty()) {
        return nullptr;
    }
    for (auto& v : m_visitors) {
        if (v->chatId == chatId) {
            return v.get();
        }
    }
    return nullptr;
}

CVisitorRecord& CVisitorListModel::FindOrAdd(const std::string& key) {
    if (CVisitorRecord* known = Find(key)) {
        return *known;
    }
    m_visitors.push_back(std::make_unique<CVisitorRecord>());
    CVisitorRecord& v = *m_visitors.back();
    v.key = key;
    // The key is set before the view is told, but the other fields still have their defaults.
    // Callers fill them in afterwards and call Changed, so a new visitor causes two notifications.
    if (m_pView != nullptr) {
        m_pView->OnRowAdded(v);
    }
    return v;
}

CVisitorRecord* CVisitorListModel::Selected() {
    const std::optional<size_t> row = SelectedRow();
    return row ? m_visitors[*row].get() : nullptr;
}

void CVisitorListModel::ClearAll() {
    m_visitors.clear();
    m_selectedKey.clear();
    // Told last, so a view that asks for rows or the selection from OnCleared finds both empty.
    if (m_pView != nullptr) {
        m_pView->OnCleared();
    }
}

IVisitor* CVisitorListModel::FindVisitor(const std::u16string& visitorKey) {
    return Find(qm::ToUtf8(visitorKey));
}

IVisitor* CVisitorListModel::FindVisitorByChatId(const std::string& chatId) {
    return FindByChat(chatId);
}

std::string CVisitorListModel::GetSelectedChatId() {
    CVisitorRecord* v = Selected();
    return v != nullptr ? v->chatId : std::string();
}

std::string CVisitorListModel::GetSelectedIPAddress() {
    CVisitorRecord* v = Selected();
    return v != nullptr ? v->address : std::string();
}

std::string CVisitorListModel::GetSelectedVisitorKey() {
    CVisitorRecord* v = Selected();
    return v != nullptr ? v->key : std::string();
}

bool CVisitorListModel::IsInvitableSelected() {
    CVisitorRecord* v = Selected();
    return v != nullptr && !v->IsInChat();
}

bool CVisitorListModel::IsOwnChatSelected() {
    CVisitorRecord* v = Selected();
    return v != nullptr &&
           (v->state == VisitorState::kChatting || v->state == VisitorState::kRequestingChat) &&
           !v->chatId.empty();
}

bool CVisitorListModel::IsRequestingChatSelected() {
    CVisitorRecord* v = Selected();
    return v != nullptr && v->state == VisitorState::kRequestingChat;
}

void CVisitorListModel::OnChatEnded(const std::string& chatId) {
    // Clearing chatId also detaches announcedChatId: a later request with the same id no longer
    // finds this record by chat and is announced again.
    if (CVisitorRecord* v = FindByChat(chatId)) {
        v->chatId.clear();
        v->state = VisitorState::kBrowsing;
        Changed();
    }
}

void CVisitorListModel::OnNewChatRequest(const std::u16string& chatId,
                                         const std::u16string& visitorKey,
                                         const std::u16string& displayName, bool, bool,
                                         const std::optional<std::string>&,
                                         const std::optional<std::string>&,
                                         const std::optional<std::string>&) {
    const std::string chat = qm::ToUtf8(chatId);
    // If OnVisitorInfo has already stored chat "7", announcedChatId is still different, so the
    // first request goes on and sets it to "7". A repeat finds both equal and returns before
    // anything changes.
    CVisitorRecord* v = FindByChat(chat);
    // Told once per chat.
    if (v != nullptr && v->announcedChatId == v->chatId) {
        return;
    }
    // A record that already holds the chat is used whatever visitorKey says; the key matters just
    // for a chat not yet in the list.
    if (v == nullptr) {
        v = &FindOrAdd(qm::ToUtf8(visitorKey));
    }
    v->chatId = chat;
    v->announcedChatId = chat;
    v->name = qm::CapUtf8(qm::ToUtf8(displayName), console::kMaxShownName);
    v->state = VisitorState::kRequestingChat;
    Changed();
    // Comes after Changed, so the row already shows the request when the application announces it.
    // The name passed on is the capped one.
    if (m_actions.announceChatRequest) {
        m_actions.announceChatRequest(qm::FromUtf8(v->name));
    }
}

void CVisitorListModel::OnNewVisitor(const std::u16string& visitorKey, const std::u16string&) {
    const std::string key = qm::ToUtf8(visitorKey);
    // Details are asked for on first sight; a repeated notice for a known key does nothing.
    if (Find(key) == nullptr) {
        FindOrAdd(key);
        Changed();
        if (m_actions.askForDetails) {
            m_actions.askForDetails(visitorKey);
        }
    }
}

void CVisitorListModel::OnVisitorInfo(CProtocolMessage& message) {
    const std::string key = message.GetHeader("Key");
    if (key.empty()) {
        return;
    }
    // Adds the visitor if unknown, then merges: an empty header leaves the stored value as it was,
    // so a partial message does not erase earlier details.
    CVisitorRecord& v = FindOrAdd(key);
    const std::string name = message.GetHeader("DisplayName");
    if (!name.empty()) {
        v.name = qm::CapUtf8(name, console::kMaxShownName);
    }
    const std::string state = message.GetHeader("State");
    if (!state.empty()) {
        v.state = static_cast<VisitorState>(std::atoi(state.c_str()));
    }
    const std::string chat = message.GetHeader("Chat-Key");
    if (!chat.empty()) {
        v.chatId = chat;
    }
    Changed();
}

void CVisitorListModel::OnVisitorStatus(const std::u16string& visitorKey, bool offline) {
    // An unknown visitor is not added here; its details are requested instead. A known one that is
    // still online needs no change.
    if (FindVisitor(visitorKey) == nullptr) {
        if (m_actions.askForDetails) {
            m_actions.askForDetails(visitorKey);
        }
    } else if (offline) {
        RemoveVisitor(visitorKey);
    }
}

void CVisitorListModel::OnVisitorTrack(const std::u16string& queryString) {
    const CQueryList query(qm::ToUtf8(queryString));
    std::string key = query.GetValue("SID");
    // SID takes precedence, and KEY serves when SID is empty. Without either there is no record to
    // attach the data to.
    if (key.empty()) {
        key = query.GetValue("KEY");
    }
    if (key.empty()) {
        return;
    }
    CVisitorRecord& v = FindOrAdd(key);
    const std::string address = query.GetValue("REMOTE_ADDR");
    if (!address.empty()) {
        v.address = qm::CapUtf8(address, console::kMaxShownAddress);
    }
    const std::string url = query.GetValue("URL");
    if (!url.empty()) {
        // Decoded before capping, so the bound applies to the text shown and the cut cannot split
        // a "%XX" escape.
        v.page = qm::CapUtf8(qm::UrlDecode(url), console::kMaxShownPage);
    }
    Changed();
}

void CVisitorListModel::RemoveVisitor(const std::u16string& visitorKey) {
    const std::string key = qm::ToUtf8(visitorKey);
    for (auto it = m_visitors.begin(); it != m_visitors.end(); ++it) {
        if ((*it)->key == key) {
            m_visitors.erase(it);
            Changed();
            // Must leave at once, as the erase invalidates the iterator. One match is enough:
            // FindOrAdd keeps keys unique.
            return;
        }
    }
}

void CVisitorListModel::SelectNextResponse() {
    // Searches from the top on each call, so the earliest listed request is chosen until its state
    // changes. With no request waiting, the selection stays as it is.
    for (size_t i = 0; i < m_visitors.size(); ++i) {
        if (m_visitors[i]->state == VisitorState::kRequestingChat) {
            Select(i);
            Changed();
            return;
        }
    }
}

void CVisitorListModel::SetVisitorState(VisitorState state, const std::u16string& visitorKey,
                                        const std::optional<std::string>&) {
    // An unknown key is ignored rather than added, and the record's chatId is left untouched.
    if (CVisitorRecord* v = Find(qm::ToUtf8(visitorKey))) {
        v->state = state;
        Changed();
    }
}

}  // namespace console
