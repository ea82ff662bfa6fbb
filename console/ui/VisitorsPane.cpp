#include "console/ui/VisitorsPane.h"

#include "common/Encoding.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/QuillmereApp.h"
#include "console/ui/ConsoleTestHooks.h"

namespace console::ui {

namespace {

std::string Narrow(const std::u16string& text) {
    return qm::ToUtf8(text);
}

const char* StateName(int state) {
    switch (state) {
        case 6:
            return "Chatting";
        case 8:
            return "Requesting Chat";
        case 0:
            return "Offline";
        default:
            return "Browsing";
    }
}

}  // namespace

class CVisitorsPane::Visitor : public IVisitor {
public:
    std::string key;
    std::string chatId;
    std::string name;
    std::string address;
    std::string page;
    std::string history;
    std::vector<std::string> chatUids;
    int state = 1;
    // The chat whose request the agent has been told of; the visitor's details can name the chat
    // before its request arrives, and the request must still be told.
    std::string announcedChatId;

    std::u16string GetChatId() const override { return qm::FromUtf8(chatId); }
    std::u16string GetVisitorKey() const override { return qm::FromUtf8(key); }
    std::string GetDisplayName() const override { return name; }
    std::string GetIPAddress() const override { return address; }
    bool IsInChat() const override {
        return state == 3 || state == 6 || state == 7 || state == 8 || state == 11 || state == 12;
    }
    void SetChatHistory(const std::string& html) override { history = html; }
    void SetChatId(const std::u16string& id) override { chatId = Narrow(id); }
    std::optional<std::string> TakeChatUid() override {
        if (chatUids.empty()) {
            return std::nullopt;
        }
        std::string uid = chatUids.front();
        chatUids.erase(chatUids.begin());
        return uid;
    }
};

CVisitorsPane::CVisitorsPane(wxWindow* parent, CQuillmereApp& app)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE),
      m_app(app) {
    AppendColumn("Visitor", wxLIST_FORMAT_LEFT, 200);
    AppendColumn("State", wxLIST_FORMAT_LEFT, 120);
    AppendColumn("Address", wxLIST_FORMAT_LEFT, 110);
    AppendColumn("Page", wxLIST_FORMAT_LEFT, 320);
}

CVisitorsPane::~CVisitorsPane() = default;

int CVisitorsPane::GetRowCount() const {
    return static_cast<int>(m_visitors.size());
}

void CVisitorsPane::ClearAll() {
    DeleteAllItems();
    m_visitors.clear();
    TestLog("Visitors cleared");
}

IVisitor* CVisitorsPane::FindVisitor(const std::u16string& visitorKey) {
    const std::string key = Narrow(visitorKey);
    for (auto& v : m_visitors) {
        if (v->key == key) {
            return v.get();
        }
    }
    return nullptr;
}

IVisitor* CVisitorsPane::FindVisitorByChatId(const std::string& chatId) {
    for (auto& v : m_visitors) {
        if (!chatId.empty() && v->chatId == chatId) {
            return v.get();
        }
    }
    return nullptr;
}

CVisitorsPane::Visitor* CVisitorsPane::Selected() {
    const long row = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0 || row >= static_cast<long>(m_visitors.size())) {
        return nullptr;
    }
    return m_visitors[static_cast<size_t>(row)].get();
}

std::string CVisitorsPane::GetSelectedChatId() {
    Visitor* v = Selected();
    return v != nullptr ? v->chatId : std::string();
}
std::string CVisitorsPane::GetSelectedHostName() {
    return std::string();
}
std::string CVisitorsPane::GetSelectedIPAddress() {
    Visitor* v = Selected();
    return v != nullptr ? v->address : std::string();
}
std::string CVisitorsPane::GetSelectedReferrer() {
    return std::string();
}
std::string CVisitorsPane::GetSelectedVisitorKey() {
    Visitor* v = Selected();
    return v != nullptr ? v->key : std::string();
}
bool CVisitorsPane::IsInvitableSelected() {
    Visitor* v = Selected();
    return v != nullptr && !v->IsInChat();
}
bool CVisitorsPane::IsOwnChatSelected() {
    Visitor* v = Selected();
    return v != nullptr && (v->state == 6 || v->state == 8) && !v->chatId.empty();
}
bool CVisitorsPane::IsRequestingChatSelected() {
    Visitor* v = Selected();
    return v != nullptr && v->state == 8;
}

void CVisitorsPane::OnChatEnded(const std::string& chatId) {
    if (auto* v = static_cast<Visitor*>(FindVisitorByChatId(chatId))) {
        v->chatId.clear();
        v->state = 1;
        ShowRow(*v);
    }
}

void CVisitorsPane::OnNewChatRequest(const std::u16string& chatId, const std::u16string& visitorKey,
                                     const std::u16string& displayName, bool, bool,
                                     const std::optional<std::string>&,
                                     const std::optional<std::string>&,
                                     const std::optional<std::string>&) {
    auto* v = static_cast<Visitor*>(FindVisitorByChatId(Narrow(chatId)));
    if (v != nullptr && v->announcedChatId == v->chatId) {
        return;
    }
    if (v == nullptr) {
        v = static_cast<Visitor*>(FindVisitor(visitorKey));
    }
    if (v == nullptr) {
        v = &Add(Narrow(visitorKey));
    }
    v->chatId = Narrow(chatId);
    v->announcedChatId = v->chatId;
    v->name = Narrow(displayName);
    v->state = 8;
    ShowRow(*v);
    m_app.NotifyUser(1, u"Incoming Chat Request", displayName);
}

CVisitorsPane::Visitor& CVisitorsPane::Add(const std::string& key) {
    m_visitors.push_back(std::make_unique<Visitor>());
    Visitor& v = *m_visitors.back();
    v.key = key;
    InsertItem(GetItemCount(), wxString::FromUTF8(key));
    ShowRow(v);
    TestLog("Visitor row " + key);
    return v;
}

int CVisitorsPane::RowOf(const Visitor& visitor) const {
    for (size_t i = 0; i < m_visitors.size(); ++i) {
        if (m_visitors[i].get() == &visitor) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CVisitorsPane::ShowRow(const Visitor& v) {
    const int row = RowOf(v);
    if (row < 0) {
        return;
    }
    SetItem(row, 0, wxString::FromUTF8(v.name.empty() ? v.key : v.name + " (" + v.key + ")"));
    SetItem(row, 1, StateName(v.state));
    SetItem(row, 2, wxString::FromUTF8(v.address));
    SetItem(row, 3, wxString::FromUTF8(v.page));
}

void CVisitorsPane::OnNewVisitor(const std::u16string& visitorKey, const std::u16string&) {
    if (FindVisitor(visitorKey) == nullptr) {
        Add(Narrow(visitorKey));
        m_app.RequestVisitorInfo(visitorKey, false);
    }
}

void CVisitorsPane::OnVisitorInfo(CProtocolMessage& message) {
    const std::string key = message.GetHeader("Key");
    if (key.empty()) {
        return;
    }
    Visitor* v = static_cast<Visitor*>(FindVisitor(qm::FromUtf8(key)));
    if (v == nullptr) {
        v = &Add(key);
    }
    const std::string name = message.GetHeader("DisplayName");
    if (!name.empty()) {
        v->name = name;
    }
    const std::string state = message.GetHeader("State");
    if (!state.empty()) {
        v->state = std::atoi(state.c_str());
    }
    const std::string chat = message.GetHeader("Chat-Key");
    if (!chat.empty()) {
        v->chatId = chat;
    }
    ShowRow(*v);
}

void CVisitorsPane::OnVisitorStatus(const std::u16string& visitorKey, bool offline) {
    if (FindVisitor(visitorKey) == nullptr) {
        m_app.RequestVisitorInfo(visitorKey, false);
    } else if (offline) {
        RemoveVisitor(visitorKey);
    }
}

void CVisitorsPane::OnVisitorTrack(const std::u16string& queryString) {
    const CQueryList query(Narrow(queryString));
    std::string key = query.GetValue("SID");
    if (key.empty()) {
        key = query.GetValue("KEY");
    }
    if (key.empty()) {
        return;
    }
    Visitor* v = static_cast<Visitor*>(FindVisitor(qm::FromUtf8(key)));
    if (v == nullptr) {
        v = &Add(key);
    }
    const std::string address = query.GetValue("REMOTE_ADDR");
    if (!address.empty()) {
        v->address = address;
    }
    const std::string url = query.GetValue("URL");
    if (!url.empty()) {
        v->page = qm::UrlDecode(url);
    }
    ShowRow(*v);
}

void CVisitorsPane::RemoveVisitor(const std::u16string& visitorKey) {
    Visitor* v = static_cast<Visitor*>(FindVisitor(visitorKey));
    if (v == nullptr) {
        return;
    }
    const int row = RowOf(*v);
    DeleteItem(row);
    m_visitors.erase(m_visitors.begin() + row);
}

void CVisitorsPane::SelectNextResponse() {
    for (size_t i = 0; i < m_visitors.size(); ++i) {
        if (m_visitors[i]->state == 8) {
            SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            return;
        }
    }
}

void CVisitorsPane::SetVisitorState(int32_t stateCode, const std::u16string& visitorKey,
                                    const std::optional<std::string>&) {
    if (auto* v = static_cast<Visitor*>(FindVisitor(visitorKey))) {
        v->state = stateCode;
        ShowRow(*v);
    }
}

void CVisitorsPane::UpdateTaskPanel() {}
void CVisitorsPane::UpdateTimes() {}

}  // namespace console::ui
