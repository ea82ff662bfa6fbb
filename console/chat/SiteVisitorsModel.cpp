/*
 * Keeps the list of a web site's visitors for the agent: one record per visitor key in
 * m_mapVisitors, and display rows tied to the records by that key. Server notices come in through
 * the On... methods, which create or update a record, record the page viewed, bring the row up to
 * date and then tell the view, if there is one. State 8, a visitor asking for a chat, is also
 * mirrored in the request list behind the services, so state changes must keep both in step.
 * UpdateTimes, called repeatedly, refreshes the durations and asks the server about silent
 * visitors. The selection is held as a key, not a position. The mutex is recursive because methods
 * that hold it call others that lock it again.
 */
#include "console/chat/SiteVisitorsModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/StringUtil.h"
#include "common/Utf8Cap.h"
#include "console/chat/AddressHelpers.h"
#include "console/core/SmallClasses.h"
#include "console/core/TextHelpers.h"

namespace chat {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A decimal number at the start of the text; 0 when there is none.
int ToInt(const std::string& text) {
    // Parsing stops at the first character that does not belong to the number, so "42abc" gives 42
    // and an empty header gives 0. Callers treat 0 seconds as "not told".
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// A page map "name=value&...": names upper-cased, both decoded ("+" a blank, "%hh" that
// byte), a value ending at "#". Present names are kept even when their value is empty.
std::map<std::string, std::string> ParsePageMap(const std::string& text) {
    std::map<std::string, std::string> map;
    size_t start = 0;
    // The last item sets start to size + 1, which ends the loop. With "A=1&b=2" (7 characters)
    // start goes 0, 4, 8; an empty text makes one pass with an empty item and gives an empty map.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        const size_t eq = item.find('=');
        // Without a "=" eq is npos, and substr(0, npos) takes the whole item, so a bare name is
        // kept with an empty value.
        std::string name = item.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        // The cut comes before the decoding, so an encoded "%23" survives as part of the value:
        // "/a%23b#top" becomes "/a#b".
        const size_t hash = value.find('#');
        if (hash != std::string::npos) {
            value.erase(hash);
        }
        // When a name occurs twice, the later value replaces the earlier one.
        map[qm::ToUpper(console::UrlDecodeForm(name))] = console::UrlDecodeForm(value);
    }
    return map;
}

// Null for an absent name, which lets OnVisitorInfo tell it from a name with an empty value. The
// pointer leads into the map and is valid as long as the entry is.
const std::string* Find(const std::map<std::string, std::string>& map, const char* name) {
    auto found = map.find(name);
    return found != map.end() ? &found->second : nullptr;
}

// For callers to whom an absent name and an empty value mean the same.
std::string Value(const std::map<std::string, std::string>& map, const char* name) {
    const std::string* value = Find(map, name);
    return value != nullptr ? *value : std::string();
}

// A span of seconds as "%H:%M:%S", the hours within a day (a span of a day or more loses its
// whole days).
std::string FormatSpan(long long seconds) {
    // A start time later than now, as after a clock change, shows as 00:00:00.
    if (seconds < 0) {
        seconds = 0;
    }
    char text[16];
    // 93784 seconds are 1 day, 2 hours, 3 minutes and 4 seconds: 93784 / 3600 is 26, and 26 % 24
    // leaves 2, so the text is "02:03:04".
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (seconds / 3600) % 24,
                  (seconds / 60) % 60, seconds % 60);
    return text;
}

// The pieces between the separators, empty ones included.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        // With no further separator, end is npos and the piece runs to the end of the text. "a,,b"
        // gives "a", "" and "b", and an empty text gives one empty piece, so callers skip the
        // empty ones themselves.
        pieces.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return pieces;
        }
        start = end + 1;
    }
}

// Cuts blanks at both ends but leaves tabs and line ends. The early return covers a text of
// nothing but blanks, so the search from the end below finds a character.
std::string TrimSpaces(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Chat ids are compared without regard to case, as UTF-8, since records hold them as UTF-16 and
// callers pass UTF-8.
bool SameChatId(const std::u16string& a, const std::string& b) {
    return qm::ToLower(qm::ToUtf8(a)) == qm::ToLower(b);
}

std::u16string U16(const std::string& text) {
    return qm::FromUtf8(text);
}

std::string U8(const std::u16string& text) {
    return qm::ToUtf8(text);
}

// A visitor's fields are cut where they enter, never inside a character: a megabyte name from a
// peer costs no more than a long one, in the records as in the rows and notices.
std::u16string Shown(const std::u16string& text, size_t maxBytes) {
    // One UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair needs 4 for its two units),
    // so a text of up to maxBytes / 3 units fits without being converted. With a limit of 300, 100
    // units pass at once, while 101 go through CapUtf8, even if they turn out to fit.
    return text.size() * 3 <= maxBytes ? text : U16(qm::CapUtf8(U8(text), maxBytes));
}
std::string Shown(const std::string& text, size_t maxBytes) {
    return qm::CapUtf8(text, maxBytes);
}

}  // namespace

CSiteVisitorsModel::CSiteVisitorsModel(IVisitorListServices& services) : m_services(services) {}

CSiteVisitorsModel::~CSiteVisitorsModel() {
    Lock lock(m_csVisitors);
    m_rows.clear();
    m_mapVisitors.clear();
}

// Several states share a text, and an unknown state gives an empty one, which leaves the status
// column blank. TaskKindOfState sorts the same numbers separately, so a new state needs an entry
// in both.
const char* CSiteVisitorsModel::VisitorStateText(int state) {
    switch (state) {
        case 0:
        case 1:
            return "Browsing";
        case 2:
        case 5:
            return "Invited";
        case 3:
            return "Chat Invitation Sent";
        case 4:
            return "Invitation Declined";
        case 6:
        case 11:
        case 12:
            return "Chatting";
        case 7:
        case 14:
            return "Chat Opened";
        case 8:
            return "Requesting Chat";
        case 9:
            return "Chat Refused by Agent";
        case 10:
            return "Chat Ended";
        default:
            return "";
    }
}

const char* CSiteVisitorsModel::ColumnTitle(int column) {
    // Ties the table of titles to the column count, so that adding a column without a title stops
    // the build.
    static_assert(console::kVisitorColumns.size() == kVisitorColumns);
    return column >= 0 && column < kVisitorColumns ? console::kVisitorColumns[column] : "";
}

// --- Rows.

void CSiteVisitorsModel::RowsChanged() {
    // The model works without a view; notices are then dropped and the rows still kept up to date.
    if (m_pView != nullptr) {
        m_pView->OnRowsChanged();
    }
}

void CSiteVisitorsModel::CaptionChanged() {
    if (m_pView != nullptr) {
        m_pView->UpdateTabCaption();
    }
}

// Hands out the counter's value and moves it on, going from kMaxRowId back to 1. The search needs
// a free id in that range to end. The id is not reserved here: the caller enters it in
// m_rowIdsInUse.
uint32_t CSiteVisitorsModel::NextRowId() {
    // An id a live row still holds is never handed out again.
    while (m_rowIdsInUse.count(m_nNextRowId) > 0) {
        m_nNextRowId = m_nNextRowId >= kMaxRowId ? 1 : m_nNextRowId + 1;
    }
    const uint32_t id = m_nNextRowId;
    m_nNextRowId = m_nNextRowId >= kMaxRowId ? 1 : m_nNextRowId + 1;
    return id;
}

// The row is owned through a pointer in m_rows, so the result stays valid when rows are added or
// shift position, until the row itself is removed. Null when the visitor has no row.
VisitorRow* CSiteVisitorsModel::RowOf(const std::u16string& visitorKey) {
    const int index = FindRowByKey(visitorKey);
    return index < 0 ? nullptr : m_rows[static_cast<size_t>(index)].get();
}

// Goes from key to row id and then searches the rows for that id, because positions shift when a
// row is erased and are therefore not stored. Gives -1 for a visitor without a row.
int CSiteVisitorsModel::FindRowByKey(const std::u16string& visitorKey) const {
    auto id = m_mapRowIds.find(visitorKey);
    if (id == m_mapRowIds.end()) {
        return -1;
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->id == id->second) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Builds the row from the record as it stands, so pages should be recorded before the call. A key
// that has a row already is left alone, without a second notice to the user.
void CSiteVisitorsModel::AddRow(CVisitor& visitor, bool alert) {
    if (m_mapRowIds.count(visitor.m_strKey) > 0) {
        return;
    }
    auto row = std::make_unique<VisitorRow>();
    row->id = NextRowId();
    row->key = visitor.m_strKey;
    // The key map, the set of used ids and m_rows describe the same row and must change together;
    // RemoveRow undoes the three.
    m_mapRowIds[visitor.m_strKey] = row->id;
    m_rowIdsInUse.insert(row->id);
    const std::string name = U8(visitor.m_strDisplayName);
    row->text[kColVisitor] = name;
    std::string title;
    if (const tagVISITORTRACKING* last = visitor.GetLastPage()) {
        title = U8(last->title);
        row->text[kColPageTitle] = title;
        row->text[kColCurrentPage] = U8(last->url);
    }
    // With a known page title the notice carries the title and then the name; without one it
    // carries the name and a fixed text.
    if (alert) {
        if (!title.empty()) {
            m_services.NotifyUser(NotifyKind::kNewVisitor, title, name);
        } else {
            m_services.NotifyUser(NotifyKind::kNewVisitor, name, "New site visitor");
        }
    }
    row->text[kColStatus] = VisitorStateText(visitor.m_nState);
    m_rows.push_back(std::move(row));
    if (m_pView != nullptr) {
        // The local pointer is empty after the move, so the view gets the row from its place in
        // m_rows.
        m_pView->OnRowAdded(*m_rows.back());
    }
    // A visitor listed in another state is not asking for a chat, so a request still shown under
    // her chat id goes.
    if (visitor.m_nState != 8) {
        m_services.RemoveRequest(U8(visitor.m_strChatId));
    }
    RowsChanged();
    CaptionChanged();
}

void CSiteVisitorsModel::RemoveRow(const std::u16string& visitorKey) {
    auto id = m_mapRowIds.find(visitorKey);
    if (id == m_mapRowIds.end()) {
        return;
    }
    // The id is copied out first because the row, the used id and the map entry are erased one
    // after another, the map entry last. Once out of m_rowIdsInUse, the id may be given to a later
    // row.
    const uint32_t rowId = id->second;
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                [rowId](const auto& row) { return row->id == rowId; }),
                 m_rows.end());
    m_rowIdsInUse.erase(rowId);
    m_mapRowIds.erase(id);
    RowsChanged();
}

// Adds a visitor to today's count once, as long as her key is among the last kMaxCountedKeys
// remembered. After that many other new keys hers is forgotten, and a return counts again.
void CSiteVisitorsModel::CountVisitor(const std::u16string& visitorKey) {
    if (m_countedKeys.count(visitorKey) > 0) {
        return;
    }
    // The list keeps the order of arrival for dropping the oldest key, the set answers the lookup;
    // both must hold the same keys.
    m_listCountedKeys.push_back(visitorKey);
    m_countedKeys.insert(visitorKey);
    if (m_listCountedKeys.size() > kMaxCountedKeys) {
        m_countedKeys.erase(m_listCountedKeys.front());
        m_listCountedKeys.pop_front();
    }
    int count = m_services.GetVisitorCountToday();
    // -1 from the services is taken as no count yet, so the value stored next is 1 and not 0.
    if (count == -1) {
        count = 0;
    }
    m_services.SetVisitorCountToday(count + 1);
}

// Turns a comma-separated list of agent ids into display names joined by ", ". Empty ids are
// skipped, so ",a,,b" gives two names, and an empty list gives an empty text.
std::string CSiteVisitorsModel::AgentNames(const std::string& agents) {
    std::string names;
    for (const std::string& id : Split(agents, ',')) {
        if (id.empty()) {
            continue;
        }
        if (!names.empty()) {
            names += ", ";
        }
        names += m_services.GetDisplayNameForUid(id);
    }
    return names;
}

// --- Notices.

void CSiteVisitorsModel::OnNewVisitor(const std::u16string& visitorKey,
                                      const std::u16string& stateKey) {
    // For an unknown visitor no record is made from the bare key; the information is requested,
    // and OnVisitorInfo builds the record from it.
    CVisitor* visitor = FindVisitor(visitorKey);
    if (visitor == nullptr) {
        m_services.RequestVisitorInfo(visitorKey, true);
        return;
    }
    // A state key that came before is ignored, so a repeated or late notice causes no further
    // request and does not renew the last-seen time either.
    auto& seen = visitor->m_listStateKeys;
    if (std::find(seen.begin(), seen.end(), stateKey) != seen.end()) {
        return;
    }
    seen.push_back(stateKey);
    visitor->m_timeLastSeen = m_services.Now();
    // OnVisitorInfo stores the state key its data belongs to, so an equal one means the record is
    // up to date. An empty key proves nothing, and the information is requested.
    if (visitor->m_strStateKey == stateKey && !stateKey.empty()) {
        return;
    }
    visitor->m_strStateKey = stateKey;
    m_services.RequestVisitorInfo(visitorKey, false);
}

// Adds a page to the visitor's history and brings the row and the panes of a selected visitor up
// to date. A record passed in as reused has its five fields overwritten. The column texts are
// separate parameters because OnVisitorTrack shows another value in the row than the address it
// records. The caller must have created m_pPages.
void CSiteVisitorsModel::RecordPage(CVisitor& visitor, std::unique_ptr<tagVISITORTRACKING> reused,
                                    const std::u16string& url, const std::u16string& title,
                                    const std::u16string& referrer,
                                    const std::u16string& pageViewId, time_t accessTime,
                                    const std::string& columnPage, const std::string& columnTitle) {
    std::unique_ptr<tagVISITORTRACKING> page =
        reused ? std::move(reused) : std::make_unique<tagVISITORTRACKING>();
    page->url = Shown(url, console::kMaxShownPage);
    page->title = Shown(title, console::kMaxShownPage);
    page->referrer = Shown(referrer, console::kMaxShownPage);
    page->pageViewId = Shown(pageViewId, console::kMaxShownName);
    page->time = accessTime;
    // Taken before the move: the pointer is handed to AddPage, but the view still needs the page
    // itself further down.
    const tagVISITORTRACKING& added = *page;
    const std::optional<size_t> dropped = visitor.AddPage(std::move(page));
    // A new visitor has no row at this point; AddRow fills the same columns later from the last
    // page.
    if (VisitorRow* row = RowOf(visitor.m_strKey)) {
        row->text[kColCurrentPage] = Shown(columnPage, console::kMaxShownPage);
        row->text[kColPageTitle] = Shown(columnTitle, console::kMaxShownPage);
        RowsChanged();
    }
    // An empty selected key means that nobody is selected, so it must not match a visitor whose
    // own key is empty.
    if (!m_selectedKey.empty() && visitor.m_strKey == m_selectedKey) {
        if (m_pView != nullptr) {
            m_pView->OnSelectedVisitorPageAdded(added, dropped);
        }
        m_services.RefreshVisitorPanes();
    }
}

// Handles the full description of a visitor: works out her name, creates or updates the record,
// records the current page and then updates the row. A record made earlier by OnNewChatRequest may
// lack its name, server variables and page list, which are filled in here.
void CSiteVisitorsModel::OnVisitorInfo(CProtocolMessage& message) {
    const std::u16string key = U16(message.GetHeader("Key"));
    const std::string pageMapText = message.GetHeader("CurrentPageMap");
    const std::map<std::string, std::string> pageMap = ParsePageMap(pageMapText);
    std::string name = TrimSpaces(message.GetHeader("DisplayName"));
    const int pageSeconds = ToInt(message.GetHeader("Page-Seconds"));
    const int siteSeconds = ToInt(message.GetHeader("Site-Seconds"));
    const int state = ToInt(message.GetHeader("State"));
    const std::string agents = message.GetHeader("Agents");
    const std::string lastModified = message.GetHeader("Last-Modified");
    const std::string chatKey = message.GetHeader("Chat-Key");
    const std::string stateKey = message.GetHeader("StateKey");

    // The name falls back to the host, the address and "Visitor"; a present entry is taken even
    // when it is empty.
    if (name.empty()) {
        if (const std::string* host = Find(pageMap, "REMOTE_HOST")) {
            name = *host;
        } else if (const std::string* address = Find(pageMap, "REMOTE_ADDR")) {
            name = *address;
        } else {
            name = "Visitor";
        }
    }
    // Cut after the fallbacks, since a host name or address from the page map can be as long as a
    // given name.
    name = Shown(name, console::kMaxShownName);
    const std::string lastChat = Value(pageMap, "LASTCHAT");

    Lock lock(m_csVisitors);
    m_mapLastModified[key] = lastModified;
    const time_t now = m_services.Now();

    bool isNew = false;
    CVisitor* visitor = FindVisitor(key);
    if (visitor == nullptr) {
        auto record = std::make_unique<CVisitor>();
        record->m_strDisplayName = U16(name);
        record->m_strKey = key;
        record->m_pServerVars = std::make_unique<CQueryList>(pageMapText);
        record->m_timeArrival = now;
        // The larger span is used, so that the time on the site is not shorter than the time on
        // the page. With now at 1000, 30 site seconds and 50 page seconds, arrival is 950; with 0
        // site seconds it is 1000.
        if (siteSeconds != 0) {
            record->m_timeArrival -= std::max(siteSeconds, pageSeconds);
        }
        record->m_nState = state;
        record->m_strChatId = U16(chatKey);
        visitor = record.get();
        m_mapVisitors[key] = std::move(record);
        isNew = true;
    }

    // A message without a chat key keeps the chat id known so far, whereas the last chat and the
    // state key below are replaced even by empty values.
    if (!chatKey.empty()) {
        visitor->m_strChatId = U16(chatKey);
    }
    visitor->m_strLastChat = U16(lastChat);
    visitor->m_strStateKey = U16(stateKey);
    // A name already present stays, so the name given with a chat request is not replaced by a
    // host name or address.
    if (visitor->m_strDisplayName.empty()) {
        visitor->m_strDisplayName = U16(name);
    }
    if (visitor->m_strKey.empty()) {
        visitor->m_strKey = key;
    }
    if (!visitor->m_pServerVars) {
        visitor->m_pServerVars = std::make_unique<CQueryList>(pageMapText);
    }
    if (visitor->m_nState == 8 && state == 6 && !agents.empty()) {
        visitor->m_bAwaitingResponse = false;  // an agent answered
    }
    // Must be worked out before the new state is stored. SetVisitorState further down finds the
    // state already at 8 and so does not list the request again; that is why RelistRequest is
    // called here.
    const bool asksAgain = !isNew && visitor->m_nState != 8 && state == 8;
    visitor->m_nState = state;
    visitor->m_timeLastSeen = now;
    if (asksAgain) {
        RelistRequest(*visitor);
    }
    // The loop and AddPage below need the list; a record that has just been made, here or by
    // OnNewChatRequest, has none.
    if (!visitor->m_pPages) {
        visitor->m_pPages = std::make_unique<std::vector<std::unique_ptr<tagVISITORTRACKING>>>();
    }

    const std::string url = Value(pageMap, "URL");
    const std::string title = Value(pageMap, "TITLE");
    const std::string referrer = Value(pageMap, "REFERRER");
    const std::string pageViewId = Value(pageMap, "QMVPID");
    // A page is recorded when it has an address, its page view id is not in the history and its
    // address differs from the last page's, ignoring case. A reload therefore adds nothing, while
    // going from A to B and back to A under new ids adds A again.
    bool record = !url.empty();
    for (const auto& page : *visitor->m_pPages) {
        // Pages without an id are passed over, since two empty ids do not show that it is the same
        // page view.
        if (!page->pageViewId.empty() && U8(page->pageViewId) == pageViewId) {
            record = false;
        }
    }
    if (const tagVISITORTRACKING* last = visitor->GetLastPage()) {
        if (qm::ToLower(U8(last->url)) == qm::ToLower(url)) {
            record = false;
        }
    }
    if (record) {
        std::unique_ptr<tagVISITORTRACKING> reused;
        // The list of earlier pages is read for a new visitor alone; a known one has her history
        // in the record, and the pages would be added twice.
        if (isNew) {
            for (const std::string& item : Split(message.GetHeader("VisitedPages"), '&')) {
                if (item.empty()) {
                    continue;
                }
                // An item has the form "time=address"; one without a "=" or without an address is
                // skipped.
                const size_t eq = item.find('=');
                const std::string address =
                    eq == std::string::npos ? std::string() : item.substr(eq + 1);
                if (address.empty()) {
                    continue;
                }
                // Pages are added one step behind, so the last one listed stays in reused and
                // becomes the record of the current page. From a, b and c, the pages a and b are
                // added as they stand, and RecordPage overwrites c's record with the current
                // address, title and time.
                if (reused) {
                    visitor->AddPage(std::move(reused));
                }
                reused = std::make_unique<tagVISITORTRACKING>();
                reused->url = Shown(U16(console::UnescapeUrlText(address)), console::kMaxShownPage);
                reused->time = ToInt(item.substr(0, eq));
            }
        }
        // The page was opened pageSeconds ago: with now at 1000 and 50 seconds, the access time is
        // 950, from which UpdateTimes counts the time on the page.
        time_t accessTime = now;
        if (pageSeconds != 0) {
            accessTime -= pageSeconds;
        }
        RecordPage(*visitor, std::move(reused), U16(url), U16(title), U16(referrer),
                   U16(pageViewId), accessTime, url, title);
    }

    // The row comes after the page, so that AddRow can show its title and address and use the
    // title in the notice. For a known visitor the agents are left out of the call because the
    // column is set just below.
    if (isNew) {
        AddRow(*visitor, true);
        CountVisitor(key);
    } else {
        SetVisitorState(key, state, std::nullopt);
    }
    if (VisitorRow* row = RowOf(key)) {
        row->text[kColAgents] = AgentNames(agents);
        // The history image is set once a last chat is known and is not taken away here when the
        // value is missing.
        if (!lastChat.empty()) {
            row->image[kColHistory] = kHistoryImage;
        }
        RowsChanged();
    }
}

// A sign of life renews the last-seen time, which keeps UpdateTimes from asking about the visitor;
// an offline notice removes her. An unknown visitor who is online is requested, and one who is
// offline needs nothing.
void CSiteVisitorsModel::OnVisitorStatus(const std::u16string& visitorKey, bool online) {
    CVisitor* visitor = FindVisitor(visitorKey);
    if (visitor != nullptr) {
        if (online) {
            visitor->m_timeLastSeen = m_services.Now();
        } else {
            RemoveVisitor(visitor->m_strKey);
        }
    } else if (online) {
        m_services.RequestVisitorInfo(visitorKey, true);
    }
}

// Takes a visitor out in a fixed order: her requests, her open chats, the record, the row and last
// the selection. An unknown key changes no visitor, but the caption is still refreshed.
void CSiteVisitorsModel::RemoveVisitor(const std::u16string& visitorKey) {
    Lock lock(m_csVisitors);
    m_mapLastModified.erase(visitorKey);
    auto found = m_mapVisitors.find(visitorKey);
    if (found != m_mapVisitors.end()) {
        if (CVisitor* visitor = found->second.get()) {
            // Copied, because ending the chats below can remove the record it comes from.
            const std::string chatId = U8(visitor->m_strChatId);
            m_services.RemoveRequest(chatId);
            // Also the requests whose chat id the record no longer carries.
            m_services.RemoveRequestsOfVisitor(visitorKey);
            if (!chatId.empty() && m_services.HasOpenChat(chatId)) {
                m_services.EndChatsWithKey(chatId);
            }
        }
        // The record may have gone while its chats ended.
        found = m_mapVisitors.find(visitorKey);
        // The record is moved out and lives to the end of this block, because visitorKey may refer
        // to the record's own m_strKey, as in the call from OnVisitorStatus. Erasing it directly
        // would destroy the key that RemoveRow and the comparison below still read.
        std::unique_ptr<CVisitor> record;
        if (found != m_mapVisitors.end()) {
            record = std::move(found->second);
            m_mapVisitors.erase(found);
        }
        RemoveRow(visitorKey);
        if (m_selectedKey == visitorKey) {
            // Nobody is selected now: the task panel and the details view let her go too.
            m_selectedKey.clear();
            if (m_pView != nullptr) {
                m_pView->OnSelectedVisitorChanged();
            }
            m_services.RefreshVisitorPanes();
        }
    }
    CaptionChanged();
}

// Handles a page view sent as a query string. An unknown visitor gets a record in state 1 with the
// string as her server variables, without waiting for OnVisitorInfo.
void CSiteVisitorsModel::OnVisitorTrack(const std::u16string* queryString) {
    if (queryString == nullptr) {
        return;
    }
    const CQueryList query(U8(*queryString));
    const int pageSeconds = ToInt(query.GetValue("PageSeconds"));
    const std::u16string key = U16(query.GetValue("sid"));
    const time_t now = m_services.Now();

    Lock lock(m_csVisitors);
    bool isNew = false;
    CVisitor* visitor = FindVisitor(key);
    if (visitor == nullptr) {
        auto record = std::make_unique<CVisitor>();
        record->m_strKey = key;
        record->m_pServerVars = std::make_unique<CQueryList>(U8(*queryString));
        record->m_timeArrival = pageSeconds != 0 ? now - pageSeconds : now;
        record->m_nState = 1;
        std::string name;
        // The first field with a value gives the name. Unlike in OnVisitorInfo, a field that is
        // present but empty does not count.
        for (const char* field : {"qmvVID", "REMOTE_HOST", "REMOTE_ADDR"}) {
            name = query.GetValue(field);
            if (!name.empty()) {
                break;
            }
        }
        record->m_strDisplayName =
            U16(name.empty() ? std::string("Visitor") : Shown(name, console::kMaxShownName));
        visitor = record.get();
        m_mapVisitors[key] = std::move(record);
        isNew = true;
    }
    if (!visitor->m_pPages) {
        visitor->m_pPages = std::make_unique<std::vector<std::unique_ptr<tagVISITORTRACKING>>>();
    }
    const std::string pageViewId = query.GetValue("qmv!ID");
    const std::string url = query.GetValue("url");
    const tagVISITORTRACKING* last = visitor->GetLastPage();
    // Compared with the last page alone, ignoring case, so repeated notices about one page view
    // add a single record.
    const bool seen =
        last != nullptr && qm::ToLower(U8(last->pageViewId)) == qm::ToLower(pageViewId);
    if (!seen && !url.empty()) {
        const std::string title = query.GetValue("Title");
        // The record keeps "url", while an existing row shows the "Page" value. For a new visitor
        // there is no row yet, and AddRow shows the recorded address.
        RecordPage(*visitor, nullptr, U16(url), U16(title), U16(query.GetValue("Referrer")),
                   U16(pageViewId), pageSeconds != 0 ? now - pageSeconds : now,
                   query.GetValue("Page"), title);
    }
    visitor->m_timeLastSeen = now;
    if (isNew) {
        AddRow(*visitor, true);
        CountVisitor(key);
    }
}

// Registers a visitor's request for a chat: makes or updates her record in state 8, starts her
// waiting time, fills her row and adds the request to the list. The three optional texts may be
// missing, and what the record holds in their place then stays.
void CSiteVisitorsModel::OnNewChatRequest(const std::u16string& chatId,
                                          const std::u16string& visitorKey,
                                          const std::u16string& givenName, bool hasHistory,
                                          bool silent, const std::optional<std::string>& survey,
                                          const std::optional<std::string>& chatPage,
                                          const std::optional<std::string>& queryString) {
    const std::u16string displayName = Shown(givenName, console::kMaxShownName);
    const std::string chat = U8(chatId);
    // A chat id is handled once; a repeated notice neither alerts the user nor restarts the
    // waiting time. OnChatEnded removes the id, after which the same chat can be requested again.
    if (std::find(m_listOwnChatIds.begin(), m_listOwnChatIds.end(), chat) !=
        m_listOwnChatIds.end()) {
        return;
    }
    m_listOwnChatIds.push_back(chat);
    const time_t now = m_services.Now();

    CVisitor* visitor = FindVisitor(visitorKey);
    if (visitor == nullptr) {
        auto record = std::make_unique<CVisitor>();
        record->m_strKey = visitorKey;
        record->m_timeArrival = now;
        record->m_timeLastSeen = now;
        record->m_nState = 8;
        record->m_strChatId = chatId;
        visitor = record.get();
        {
            Lock lock(m_csVisitors);
            m_mapVisitors[visitorKey] = std::move(record);
        }
        // Requested once the record is in the map, so that OnVisitorInfo completes this record and
        // does not make a new one. The lock is released again by then.
        m_services.RequestVisitorInfo(visitorKey, false);
    }
    auto& chats = visitor->m_listChatIds;
    if (std::find(chats.begin(), chats.end(), chatId) == chats.end()) {
        chats.push_back(chatId);
    }
    if (chatPage && !chatPage->empty()) {
        visitor->m_strChatPage = U16(*chatPage);
    }
    visitor->m_strDisplayName = displayName;
    visitor->m_strChatId = chatId;
    visitor->m_timeWaitStart = now;
    visitor->m_timeLastSeen = now;
    // Set directly, so that the call of SetVisitorState at the end finds no change to 8 and leaves
    // the listing to AddRequest.
    visitor->m_nState = 8;
    visitor->m_bAwaitingResponse = true;
    if (!visitor->m_pServerVars && queryString) {
        visitor->m_pServerVars = std::make_unique<CQueryList>(*queryString);
    }
    // Comes before the department is read for the row below.
    if (survey) {
        visitor->SetDepartmentFromCookie(survey->c_str());
    }
    if (!silent) {
        m_services.NotifyUser(NotifyKind::kIncomingChat, "Incoming Chat Request", U8(displayName));
    }
    const std::string department = U8(visitor->m_strDepartment);
    const std::string page = U8(visitor->m_strChatPage);
    if (VisitorRow* row = RowOf(visitorKey)) {
        if (hasHistory) {
            row->image[kColHistory] = kHistoryImage;
        }
        row->text[kColVisitor] = U8(displayName);
        row->text[kColDepartment] = department;
        // The column changes when this request named a page; a chat page kept from an earlier
        // request must not replace the page she is on now.
        if (!page.empty() && chatPage && !chatPage->empty()) {
            row->text[kColCurrentPage] = page;
        }
        RowsChanged();
    } else {
        // The row is built here because AddRow takes the page from the history, which may be
        // empty, and does not fill in the department.
        auto added = std::make_unique<VisitorRow>();
        added->id = NextRowId();
        added->key = visitorKey;
        m_mapRowIds[visitorKey] = added->id;
        m_rowIdsInUse.insert(added->id);
        added->text[kColVisitor] = U8(displayName);
        added->text[kColStatus] = VisitorStateText(visitor->m_nState);
        added->text[kColDepartment] = department;
        added->text[kColCurrentPage] = page;
        if (hasHistory) {
            added->image[kColHistory] = kHistoryImage;
        }
        m_rows.push_back(std::move(added));
        if (m_pView != nullptr) {
            m_pView->OnRowAdded(*m_rows.back());
        }
        RowsChanged();
        CaptionChanged();
    }
    m_services.AddRequest(visitorKey, hasHistory);
    // The record is in state 8 already and the request is listed, so what this call adds is the
    // status text and the chat image in the row.
    SetVisitorState(visitorKey, 8, std::nullopt);
}

void CSiteVisitorsModel::RelistRequest(const CVisitor& visitor) {
    // Notices of one visitor can pass each other on their way: an older state that came after
    // her request took it off the list, and she is asking again.
    const std::string chatId = U8(visitor.m_strChatId);
    // The request returns to the list if OnNewChatRequest entered its chat id, OnChatEnded has not
    // removed it and no chat is open for it. Otherwise a request that was not put to this agent,
    // or is already answered here, would show up as waiting.
    if (chatId.empty() ||
        std::find(m_listOwnChatIds.begin(), m_listOwnChatIds.end(), chatId) ==
            m_listOwnChatIds.end() ||
        m_services.HasOpenChat(chatId)) {
        return;
    }
    const VisitorRow* row = RowOf(visitor.m_strKey);
    // The history flag is no longer at hand from the request, so it is read back from the row's
    // image.
    m_services.AddRequest(visitor.m_strKey,
                          row != nullptr && row->image[kColHistory] == kHistoryImage);
}

// Brings the record, the request list, the row and the selected visitor's panel to a state. An
// unknown visitor is ignored. Without agents the column keeps its text, while an empty list clears
// it.
void CSiteVisitorsModel::SetVisitorState(const std::u16string& visitorKey, int state,
                                         const std::optional<std::string>& agents) {
    CVisitor* visitor = FindVisitor(visitorKey);
    if (visitor == nullptr) {
        return;
    }
    // Decided while the record still holds the old state: going from another state to 8 lists the
    // request again, staying at 8 does not, and a state other than 8 takes it off.
    if (state != 8) {
        m_services.RemoveRequest(U8(visitor->m_strChatId));
    } else if (visitor->m_nState != 8) {
        RelistRequest(*visitor);
    }
    const bool changed = visitor->m_nState != state;
    visitor->m_nState = state;
    if (VisitorRow* row = RowOf(visitorKey)) {
        row->text[kColStatus] = VisitorStateText(state);
        // The chat image, once set, stays when the state moves on.
        if (state == 7 || state == 8) {
            row->image[kColIcon] = kChatImage;
        }
        if (agents) {
            row->text[kColAgents] = AgentNames(*agents);
        }
        RowsChanged();
    }
    if (changed && visitorKey == m_selectedKey && m_pView != nullptr) {
        m_pView->OnSelectedVisitorStateChanged(state);
    }
}

void CSiteVisitorsModel::OnChatEnded(const std::string& chatId) {
    Lock lock(m_csVisitors);
    // The id goes even when no visitor carries it, so that a later request with the same id is
    // accepted.
    m_listOwnChatIds.erase(std::remove(m_listOwnChatIds.begin(), m_listOwnChatIds.end(), chatId),
                           m_listOwnChatIds.end());
    CVisitor* visitor = FindVisitorByChatId(chatId);
    if (visitor == nullptr) {
        return;
    }
    visitor->m_listChatIds.remove_if([&](const std::u16string& id) { return U8(id) == chatId; });
    // A visitor who is no longer in a chat keeps her state; setting it to 10 would show a chat as
    // just ended.
    if (visitor->IsInChat()) {
        m_services.ForgetOfferedChat(chatId);
        m_services.RemoveRequest(chatId);
        // The state changes there, so that a selected visitor's task panel sees the chat end.
        SetVisitorState(visitor->m_strKey, 10, std::nullopt);
    }
}

void CSiteVisitorsModel::UpdateTimes() {
    // The counter runs from 0 to 59, so one call in 60 polls the server while the columns are
    // refreshed on each call.
    m_nTickCount = (m_nTickCount + 1) % 60;
    const bool poll = m_nTickCount == 0;
    const time_t now = m_services.Now();
    const int timeout = m_services.GetVisitorTimeout();

    Lock lock(m_csVisitors);
    // Services are called while the map is being walked, so they must not add or remove visitors
    // from within these calls.
    for (auto& [key, record] : m_mapVisitors) {
        CVisitor& visitor = *record;
        VisitorRow* row = RowOf(key);
        // State 10 is let in as well, so that the waiting flag is cleared and the waiting time, in
        // the row and in the request list, becomes empty after the chat.
        if (visitor.IsInChat() || visitor.m_nState == 10) {
            if (visitor.m_nState == 10) {
                visitor.m_bAwaitingResponse = false;
            }
            const std::string wait =
                visitor.m_bAwaitingResponse && !CVisitor::IsNotSet(visitor.m_timeWaitStart)
                    ? FormatSpan(now - visitor.m_timeWaitStart)
                    : std::string();
            if (row != nullptr) {
                row->text[kColWaitTime] = wait;
            }
            m_services.SetRequestWaitTime(key, wait);
        }
        // A silent visitor is not removed here; the server is asked whether she is still there,
        // and OnVisitorStatus acts on such news. With a timeout of 300 a silence of 300 seconds
        // does not count yet, one of 301 does.
        if (poll && row != nullptr && now - visitor.m_timeLastSeen > timeout) {
            CProtocolMessage ask;
            ask.SetTarget("SVR");
            ask.SetHeader("Content-Type", "application/x-IsVisitorOnline");
            ask.SetHeader("UID", m_services.GetAgentId());
            ask.SetHeader("ChatterID", U8(visitor.m_strChatId));
            ask.SetHeader("Timeout", std::to_string(timeout));
            ask.SetHeader("VisitorKey", U8(key));
            m_services.SendToServer(ask);
        }
        if (row != nullptr) {
            row->text[kColTimeOnSite] = FormatSpan(now - visitor.m_timeArrival);
            if (const tagVISITORTRACKING* last = visitor.GetLastPage()) {
                row->text[kColTimeOnPage] = FormatSpan(now - last->time);
            }
        }
    }
    RowsChanged();
}

void CSiteVisitorsModel::ClearAll() {
    m_mapLastModified.clear();
    m_listOwnChatIds.clear();
    // The requests go before the records they show.
    m_services.ClearRequests();
    m_rows.clear();
    m_rowIdsInUse.clear();
    // With the keys forgotten, a visitor who appears again is counted again; the stored count for
    // today is not reset.
    m_listCountedKeys.clear();
    m_countedKeys.clear();
    {
        Lock lock(m_csVisitors);
        m_mapVisitors.clear();
        m_mapRowIds.clear();
    }
    m_selectedKey.clear();
    RowsChanged();
    CaptionChanged();
    if (m_pView != nullptr) {
        m_pView->OnSelectedVisitorChanged();
    }
    m_services.RefreshVisitorPanes();
}

// --- Queries.

CVisitor* CSiteVisitorsModel::FindVisitor(const std::u16string& visitorKey) {
    // The record stays owned by the map and the lock ends with the return, so the pointer is good
    // until RemoveVisitor or ClearAll takes the record away.
    Lock lock(m_csVisitors);
    auto found = m_mapVisitors.find(visitorKey);
    return found != m_mapVisitors.end() ? found->second.get() : nullptr;
}

// Walks the records and compares the current chat id, ignoring case; ids kept in m_listChatIds
// from other chats are not searched.
CVisitor* CSiteVisitorsModel::FindVisitorByChatId(const std::string& chatId) {
    Lock lock(m_csVisitors);
    for (auto& [key, record] : m_mapVisitors) {
        if (SameChatId(record->m_strChatId, chatId)) {
            return record.get();
        }
    }
    return nullptr;
}

std::string CSiteVisitorsModel::GetVisitorName(const std::u16string& visitorKey) {
    CVisitor* visitor = FindVisitor(visitorKey);
    return visitor != nullptr ? U8(visitor->m_strDisplayName) : std::string("Visitor");
}

std::string CSiteVisitorsModel::GetCurrentPageUrl(const std::string& keyOrChatId, bool byKey) {
    CVisitor* visitor = byKey ? FindVisitor(U16(keyOrChatId)) : FindVisitorByChatId(keyOrChatId);
    if (visitor == nullptr) {
        return std::string();
    }
    // The last page in the history comes first; the page named in the chat request serves a
    // visitor who has no history yet.
    if (const tagVISITORTRACKING* last = visitor->GetLastPage()) {
        return U8(last->url);
    }
    return U8(visitor->m_strChatPage);
}

// Lends the visitor's own list, which changes as pages are added and goes with the record. Null
// for an unknown chat or a visitor without a page list.
const std::vector<std::unique_ptr<tagVISITORTRACKING>>* CSiteVisitorsModel::GetPageRecordsByChatId(
    const std::string& chatId) {
    CVisitor* visitor = FindVisitorByChatId(chatId);
    return visitor != nullptr ? visitor->m_pPages.get() : nullptr;
}

std::string CSiteVisitorsModel::GetVisitorIPAddress(const std::u16string& visitorKey) {
    CVisitor* visitor = FindVisitor(visitorKey);
    return visitor != nullptr ? visitor->GetIPAddress() : std::string();
}

std::string CSiteVisitorsModel::GetVisitorHistory(const std::u16string& visitorKey) {
    CVisitor* visitor = FindVisitor(visitorKey);
    return visitor != nullptr ? visitor->m_strHistory : std::string();
}

// Restarts the waiting time but leaves the waiting flag as it is, so nothing is shown until the
// flag is set.
void CSiteVisitorsModel::SetWaitStart(const std::string& chatId) {
    if (CVisitor* visitor = FindVisitorByChatId(chatId)) {
        visitor->m_timeWaitStart = m_services.Now();
    }
}

// With the flag cleared, UpdateTimes shows an empty waiting time and FindVisitorWaitingLongest
// passes the visitor over.
void CSiteVisitorsModel::ClearAwaitingResponse(const std::string& chatId) {
    if (CVisitor* visitor = FindVisitorByChatId(chatId)) {
        visitor->m_bAwaitingResponse = false;
    }
}

void CSiteVisitorsModel::NoteVisitorMessage(const std::string& chatId, time_t now) {
    if (CVisitor* visitor = FindVisitorByChatId(chatId)) {
        // The wait is counted from the latest message, even when an earlier one is still
        // unanswered.
        visitor->m_timeWaitStart = now;
        visitor->m_bAwaitingResponse = true;
    }
}

// --- Selection.

void CSiteVisitorsModel::SetSelectedKey(const std::u16string& visitorKey) {
    // Choosing the same visitor again causes no notice. The key is not checked against the rows
    // here; SelectVisitorRow and SelectNextResponse do that before the call.
    if (m_selectedKey == visitorKey) {
        return;
    }
    m_selectedKey = visitorKey;
    if (m_pView != nullptr) {
        m_pView->OnSelectedVisitorChanged();
    }
}

void CSiteVisitorsModel::SelectVisitorRow(const std::u16string& visitorKey) {
    // A visitor without a row (gone, or never listed) leaves the agent's choice as it is.
    if (visitorKey.empty() || FindRowByKey(visitorKey) < 0) {
        return;
    }
    SetSelectedKey(visitorKey);
}

// The position is looked up from the key at each call, so the selection stays with the visitor
// when rows above hers are removed.
std::optional<size_t> CSiteVisitorsModel::SelectedRow() const {
    if (m_selectedKey.empty()) {
        return std::nullopt;
    }
    const int row = FindRowByKey(m_selectedKey);
    return row < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(row));
}

// No row, or a position past the end, clears the selection.
void CSiteVisitorsModel::Select(std::optional<size_t> row) {
    SetSelectedKey(row && *row < m_rows.size() ? m_rows[*row]->key : std::u16string());
}

void CSiteVisitorsModel::ShowSelectedVisitor() {
    if (CVisitor* visitor = SelectedVisitor()) {
        m_services.SelectChatByKey(U8(visitor->m_strChatId));
    }
    m_services.RefreshVisitorPanes();
}

// Needs both a row and a record, so a key whose row is gone counts as no selection.
CVisitor* CSiteVisitorsModel::SelectedVisitor() {
    return m_selectedKey.empty() || !SelectedRow() ? nullptr : FindVisitor(m_selectedKey);
}

// Sorts states into the kinds that the selection queries use: 1 is a visitor who can be invited, 2
// one who is asking for a chat. Kind 8 is provisional, as SelectionKind turns it into 5 when the
// chat is open here. -1 marks an unknown state.
int CSiteVisitorsModel::TaskKindOfState(int state) {
    switch (state) {
        case 0:
            return 0;
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 7:
        case 9:
        case 10:
        case 14:
            return 1;
        case 8:
            return 2;
        case 12:
            return 5;
        case 6:
        case 11:
            return 8;
        default:
            return -1;
    }
}

// 6 means that no visitor is selected. State 6 gives kind 8, or 5 if the services have her chat
// open; state 12 gives 5 directly; an unknown state such as 13 gives 0.
int CSiteVisitorsModel::SelectionKind() {
    Lock lock(m_csVisitors);
    CVisitor* visitor = SelectedVisitor();
    if (visitor == nullptr) {
        return 6;
    }
    const int kind = TaskKindOfState(visitor->m_nState);
    if (kind == 8) {
        return m_services.HasOpenChat(U8(visitor->m_strChatId)) ? 5 : 8;
    }
    return kind < 0 ? 0 : kind;
}

std::string CSiteVisitorsModel::GetSelectedChatId() {
    Lock lock(m_csVisitors);
    CVisitor* visitor = SelectedVisitor();
    return visitor != nullptr ? U8(visitor->m_strChatId) : std::string();
}

std::string CSiteVisitorsModel::GetSelectedHostName() {
    Lock lock(m_csVisitors);
    CVisitor* visitor = SelectedVisitor();
    return visitor != nullptr ? visitor->GetServerVariable("REMOTE_HOST") : std::string();
}

std::string CSiteVisitorsModel::GetSelectedIPAddress() {
    Lock lock(m_csVisitors);
    CVisitor* visitor = SelectedVisitor();
    return visitor != nullptr ? visitor->GetIPAddress() : std::string();
}

std::string CSiteVisitorsModel::GetSelectedReferrer() {
    Lock lock(m_csVisitors);
    CVisitor* visitor = SelectedVisitor();
    // The page the visitor entered the site by.
    if (visitor == nullptr || !visitor->m_pPages || visitor->m_pPages->empty()) {
        return std::string();
    }
    return U8(visitor->m_pPages->front()->referrer);
}

std::string CSiteVisitorsModel::GetSelectedVisitorKey() {
    // The key is given out while its row exists, so callers do not act on a visitor who has left
    // the list.
    return SelectedRow() ? U8(m_selectedKey) : std::string();
}

bool CSiteVisitorsModel::IsInvitableSelected() {
    return SelectionKind() == 1;
}

bool CSiteVisitorsModel::IsRequestingChatSelected() {
    return SelectionKind() == 2;
}

// True for a selected visitor in state 6 or 8 whose chat id is still among those entered by
// OnNewChatRequest.
bool CSiteVisitorsModel::IsOwnChatSelected() {
    Lock lock(m_csVisitors);
    CVisitor* visitor = SelectedVisitor();
    return visitor != nullptr && (visitor->m_nState == 6 || visitor->m_nState == 8) &&
           !visitor->m_strKey.empty() && IsOwnChat(U8(visitor->m_strChatId));
}

// Finds the earliest wait start among visitors in a chat who await an answer. The fixed origin is
// the same for all of them and does not affect their order: of starts at 1000 and 1060, the one at
// 1000 wins. Empty when nobody is waiting.
std::u16string CSiteVisitorsModel::FindVisitorWaitingLongest() {
    // Wait starts are measured from this time; one beyond the bound never qualifies.
    std::tm base = {};
    // tm_year counts from 1900 and tm_mon from 0, so this is 11 January 1977, 12:15 local time; -1
    // lets mktime work out daylight saving time.
    base.tm_year = 77;
    base.tm_mon = 0;
    base.tm_mday = 11;
    base.tm_hour = 12;
    base.tm_min = 15;
    base.tm_isdst = -1;
    const time_t origin = std::mktime(&base);
    // 36500 days, about a hundred years, in seconds.
    double best = 36500.0 * 24 * 60 * 60;
    std::u16string found;
    Lock lock(m_csVisitors);
    for (auto& [key, record] : m_mapVisitors) {
        const CVisitor& visitor = *record;
        if (!visitor.IsInChat() || !visitor.m_bAwaitingResponse ||
            CVisitor::IsNotSet(visitor.m_timeWaitStart)) {
            continue;
        }
        const double since = std::difftime(visitor.m_timeWaitStart, origin);
        // The strict comparison leaves the first visitor in key order when two started waiting in
        // the same second.
        if (since < best) {
            best = since;
            found = key;
        }
    }
    return found;
}

void CSiteVisitorsModel::SelectNextResponse() {
    const std::u16string key = FindVisitorWaitingLongest();
    // A waiting visitor without a row cannot be selected, so she is treated as nobody waiting, and
    // the present selection stays.
    if (key.empty() || FindRowByKey(key) < 0) {
        m_services.ShowInformation("No visitors are waiting for a response");
        return;
    }
    SetSelectedKey(key);
    RowsChanged();
    // As a selection by the user: her chat tab (or the details page) shows her.
    ShowSelectedVisitor();
}

// Repeats the selection notice although the selection is the same, which SetSelectedKey would
// suppress.
void CSiteVisitorsModel::UpdateTaskPanel() {
    if (m_pView != nullptr) {
        m_pView->OnSelectedVisitorChanged();
    }
}

bool CSiteVisitorsModel::IsOwnChat(const std::string& chatId) const {
    return std::find(m_listOwnChatIds.begin(), m_listOwnChatIds.end(), chatId) !=
           m_listOwnChatIds.end();
}

}  // namespace chat

namespace chat {

// Accepts the chat of the visitor in a given row. A position past the end, a row without a record
// or a visitor without a chat id does nothing; her state is neither checked nor changed here.
void CSiteVisitorsModel::AcceptChatAt(size_t row) {
    if (row >= m_rows.size() || m_rows[row]->key.empty()) {
        return;
    }
    const CVisitor* visitor = FindVisitor(m_rows[row]->key);
    if (visitor == nullptr || visitor->m_strChatId.empty()) {
        return;
    }
    m_services.AcceptCall(qm::ToUtf8(visitor->m_strChatId));
}

}  // namespace chat
