/*
 * Builds what the console's visitor panes show: tab captions, column widths, task panels, context
 * menu entries, site path rows and the visitor information HTML. Most of it is plain functions
 * that turn a visitor from CSiteVisitorsModel into data for a view to draw. The models of the
 * calls and agents tabs keep rows and a selection stored by key, and call a change callback after
 * their rows change. CVisitorDetailsLogic refreshes the tab on show for the selected visitor. Its
 * map and geolocation answers may come late, so they are checked against the current selection or
 * pending address before they are used.
 */
#include "console/chat/VisitorPanes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/ParamMap.h"
#include "common/StringUtil.h"
#include "console/chat/AddressHelpers.h"
#include "console/core/GeolocationCache.h"
#include "console/core/TextHelpers.h"

namespace chat {

namespace {

std::string U8(const std::u16string& text) {
    return qm::ToUtf8(text);
}

// Works byte by byte, which suits ids, schemes and captions. The cast to unsigned char is needed
// because toupper is undefined for negative values other than EOF.
std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// An address that cannot be split into parts counts as not being a web address. The scheme is
// compared without regard to case.
bool IsHttpAddress(const std::string& address) {
    const std::optional<console::UrlParts> parts = console::CrackUrl(address);
    if (!parts) {
        return false;
    }
    const std::string scheme = Upper(parts->scheme);
    return scheme == "HTTP" || scheme == "HTTPS";
}

int KindOfState(int state) {
    return CSiteVisitorsModel::TaskKindOfState(state);
}

TaskItem Link(int id, const std::string& text, int image) {
    return TaskItem{id, text, image, true, false};
}
// Plain text has no image (-1) and no link; its id is 0 unless the caller gives one, as the status
// line does.
TaskItem Text(const std::string& text, bool bold = false, int id = 0) {
    return TaskItem{id, text, -1, false, bold};
}

}  // namespace

// --- Tab captions.

std::string CountedCaption(const std::string& word, int count) {
    // A count of 0 or less gives the bare word: "Calls" with 3 becomes "Calls (3)", with 0 it
    // stays "Calls".
    return count > 0 ? word + " (" + std::to_string(count) + ")" : word;
}

// Tests for a prefix, so a tab is recognised with or without its count: "Calls (3)" is a caption
// of "Calls". A longer word with the same beginning matches too, so the words in use must not be
// prefixes of one another.
bool IsCaptionOf(const std::string& caption, const std::string& word) {
    return caption.size() >= word.size() && Upper(caption.substr(0, word.size())) == Upper(word);
}

// --- Report lists.

std::string FormatColumnWidths(const std::vector<int>& widths) {
    // Each width is followed by a comma, the last one too: {120, 80} becomes "120,80,".
    // ParseColumnWidths stops at the end of the text, so the final comma adds no empty field.
    std::string text;
    for (int width : widths) {
        text += std::to_string(width) + ",";
    }
    return text;
}

// Lays the stored widths over the defaults, so the result has one width per default column
// whatever the text holds. With defaults {100, 50, 60, 70}, "120,x,80," gives {120, 50, 80, 70}:
// the unreadable second field and the absent fourth keep their defaults.
std::vector<int> ParseColumnWidths(const std::string& text, const std::vector<int>& defaults) {
    std::vector<int> widths = defaults;
    std::vector<int> stored;
    size_t start = 0;
    // Fields beyond the number of columns are ignored, which also keeps the index into widths
    // below within range.
    while (start < text.size() && stored.size() < defaults.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string field = text.substr(start, end - start);
        char* rest = nullptr;
        const long value = std::strtol(field.c_str(), &rest, 10);
        // The whole field must be a number from 1 to 9999; anything else is stored as 0, meaning
        // "use the default", so that the later fields keep their columns. A number too large for
        // long is clamped by strtol and fails the upper limit.
        stored.push_back(!field.empty() && rest != nullptr && *rest == '\0' && value > 0 &&
                                 value < 10000
                             ? static_cast<int>(value)
                             : 0);
        start = end + 1;
    }
    // An unusable first width discards the whole text, even when later fields are good.
    if (stored.empty() || stored[0] == 0) {
        return widths;
    }
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] > 0) {
            widths[i] = stored[i];
        }
    }
    return widths;
}

int CompareCellsNoCase(const std::string& first, const std::string& second) {
    return console::CompareMapKeys(first, second);
}

// --- Task panels.

std::string PageTextFromUrl(const std::string& address) {
    // Shortens an address to its path without the leading slash, query or fragment: the path
    // "/shop/cart?id=5" gives "shop/cart". If nothing is left, as for "/", or the address cannot
    // be split, the whole address is returned so the line is not blank.
    const std::optional<console::UrlParts> parts = console::CrackUrl(address);
    if (!parts || parts->path.empty()) {
        return address;
    }
    std::string path = parts->path;
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.empty() && path[0] == '/') {
        path.erase(0, 1);
    }
    return path.empty() ? address : path;
}

std::string FormatVisitTime(time_t time) {
    return console::FormatTimeStamp("%I:%M:%S %p", time);
}

// Works out the panel's kind without building the panel. It cannot tell whether this console has
// the chat open, so it may report 8 where BuildVisitorTaskPanel settled on 5;
// VisitorTaskKindChanged allows for that.
int ComputeVisitorTaskKind(CSiteVisitorsModel& model, bool agentAvailable) {
    if (!model.SelectedRow()) {
        return agentAvailable ? 6 : 7;
    }
    CVisitor* visitor = model.FindVisitor(model.GetSelectedKey());
    if (visitor == nullptr) {
        return 6;
    }
    // A state without a task kind gives 0 here, while BuildVisitorTaskPanel keeps the stored kind.
    const int kind = KindOfState(visitor->m_nState);
    return kind < 0 ? 0 : kind;
}

// A computed 8 against a stored 5 is no change: the panel turned 8 into 5 because the chat is open
// here. Without this exception such a visitor would count as changed at every comparison.
bool VisitorTaskKindChanged(int computed, int stored) {
    return computed != stored && !(computed == 8 && stored == 5);
}

// Gives two lines per page, the time in bold and then the page. A live item takes its text from
// the title alone, shortened if it is an address; a stored one shows the title as it is and falls
// back to the shortened address.
std::vector<TaskItem> SitePathTaskItems(const tagVISITORTRACKING& page, bool live) {
    const std::string title = U8(page.title);
    return {Text(FormatVisitTime(static_cast<time_t>(page.time)), true),
            Text(live             ? PageTextFromUrl(title)
                 : !title.empty() ? title
                                  : PageTextFromUrl(U8(page.url)))};
}

// Collects the groups in the order they appear: tasks, keywords, details, site path. A group
// without data is left out. The kind in the result is the one to pass back as storedKind next
// time; it starts as the old value, so it survives when the selected visitor can no longer be
// found.
VisitorTaskPanel BuildVisitorTaskPanel(CSiteVisitorsModel& model, bool agentAvailable,
                                       int storedKind,
                                       const std::function<bool(const std::string&)>& hasOpenChat) {
    VisitorTaskPanel panel;
    panel.kind = storedKind;
    if (!model.SelectedRow()) {
        panel.kind = agentAvailable ? 6 : 7;
        panel.groups.push_back(
            {kTaskGroupVisitor,
             "Visitor Tasks",
             {agentAvailable ? Link(kTaskNotSelected, "A visitor is not currently selected", 0)
                             : Link(kTaskNotAvailable,
                                    "New calls will not be accepted because your status is not "
                                    "set to 'Available'",
                                    0)}});
        return panel;
    }
    CVisitor* visitor = model.FindVisitor(model.GetSelectedKey());
    if (visitor == nullptr) {
        return panel;
    }
    int kind = KindOfState(visitor->m_nState);
    if (kind < 0) {
        kind = storedKind;
    }
    // When the chat is already open in this console, the panel says the visitor is chatting
    // instead of offering to monitor or join. The callback may be empty; kind 8 then stays.
    if (kind == 8 && hasOpenChat && hasOpenChat(U8(visitor->m_strChatId))) {
        kind = 5;
    }
    panel.kind = kind;
    TaskGroup tasks{kTaskGroupVisitor, "Visitor Tasks", {}};
    switch (kind) {
        case 1:
            tasks.items = {Link(kTaskInvite, "Invite visitor to chat", 0),
                           Link(kTaskOpenChat, "Open a chat window", 3)};
            break;
        case 2:
            tasks.items = {Link(kTaskAccept, "Accept chat request", 3)};
            break;
        case 5:
            tasks.items = {Link(kTaskChatting, "The visitor is currently chatting", 3)};
            break;
        case 8:
            tasks.items = {Link(kTaskMonitor, "Monitor the call", 0),
                           Link(kTaskJoin, "Join the call", 3)};
            break;
        // Other kinds offer no task, and the empty group is dropped below, but the details and the
        // site path still follow.
        default:
            break;
    }
    if (!tasks.items.empty()) {
        panel.groups.push_back(std::move(tasks));
    }

    if (visitor->m_pServerVars) {
        const std::string referrer = visitor->GetServerVariable("referrer");
        bool keywords = false;
        if (!referrer.empty()) {
            const std::string root = console::GetUrlSiteRoot(referrer);
            std::vector<std::string> words;
            console::ParseReferrerUrl(referrer, words);
            // Words found in the referrer get a group of their own, closed by a blank line and a
            // link to the site's root. The same root goes into referrerSite, so that the link's
            // address is at hand when it is clicked.
            if (!words.empty()) {
                TaskGroup group{kTaskGroupKeywords, "Keywords", {}};
                for (const std::string& word : words) {
                    group.items.push_back(Text(word, true));
                }
                group.items.push_back(Text(" "));
                group.items.push_back(Link(kTaskReferrerSite, root, 2));
                panel.groups.push_back(std::move(group));
                panel.referrerSite = root;
                keywords = true;
            }
        }
        TaskGroup details{kTaskGroupDetails, "Details", {}};
        details.items.push_back(Text(visitor->GetDisplayName(), true));
        details.items.push_back(
            Text(std::string("Status: ") + CSiteVisitorsModel::VisitorStateText(visitor->m_nState),
                 false, kTaskStatus));
        // The raw referrer is listed just when no keywords came out of it, so the source is not
        // shown twice.
        if (!referrer.empty() && !keywords) {
            details.items.push_back(Text("Referrer:"));
            details.items.push_back(Text(referrer));
        }
        panel.groups.push_back(std::move(details));
    }
    if (visitor->m_pPages) {
        TaskGroup path{kTaskGroupSitePath, "Site Path", {}};
        // Pages appear in stored order here, while BuildSitePathRows lists them from the last to
        // the first.
        for (const auto& page : *visitor->m_pPages) {
            for (TaskItem& item : SitePathTaskItems(*page, false)) {
                path.items.push_back(std::move(item));
            }
        }
        panel.groups.push_back(std::move(path));
    }
    return panel;
}

// --- The visitor list's context menu.

std::vector<MenuEntry> BuildVisitorContextMenu(bool chatActive, std::vector<VisitorTool> tools) {
    // An entry with command 0 and no text is a separator. The commands depend on whether a chat is
    // active; the visitor tools follow in either case.
    std::vector<MenuEntry> menu;
    if (chatActive) {
        menu = {{32782, "Accept Call"},
                {32783, "Reject Call"},
                {0, ""},
                {32785, "Transfer"},
                {0, ""},
                {32905, "Push Page..."},
                {32786, "Push Current Page"},
                {32787, "Send Current Page as Link..."},
                {0, ""},
                {32788, "Next Response"}};
    } else {
        menu = {{32860, "Invite Visitor to Chat"},
                {32861, "Open a Chat Window"},
                {0, ""},
                {32907, "Block Visitor..."},
                {0, ""},
                {32788, "Next Response"}};
    }
    // The stable sort keeps tools with equal titles in the order they were given, so the menu does
    // not change between openings.
    std::stable_sort(tools.begin(), tools.end(), [](const VisitorTool& a, const VisitorTool& b) {
        return console::CompareMapKeys(a.title, b.title) < 0;
    });
    // The separator is added just when tools follow, so the menu does not end in one.
    if (!tools.empty()) {
        menu.push_back({0, ""});
    }
    for (const VisitorTool& tool : tools) {
        menu.push_back({tool.command, tool.title});
    }
    return menu;
}

// --- The incoming-calls and agents tabs.

namespace {

TaskPanelContent OneGroup(int group, const char* caption, TaskItem item) {
    TaskGroup only{group, caption, {std::move(item)}, true};
    return {std::move(only)};
}

}  // namespace

// A selection takes precedence; the empty flag matters just without one, to choose between
// "nothing there" and "please select". BuildAgentsTaskPanel follows the same rule.
TaskPanelContent BuildCallsTaskPanel(bool selected, bool empty) {
    if (selected) {
        return OneGroup(kCallsGroup, "Incoming Call Tasks", Link(kCallsAccept, "Accept call", 3));
    }
    return empty ? OneGroup(kCallsGroup, "Incoming Call Tasks",
                            Link(kCallsEmpty, "There are no incoming calls", 0))
                 : OneGroup(kCallsGroup, "Incoming Call Tasks",
                            Link(kCallsNotSelected, "Please select an incoming call", 0));
}

TaskPanelContent BuildAgentsTaskPanel(bool selected, bool empty) {
    if (selected) {
        return OneGroup(kAgentsGroup, "Agent Tasks", Link(kAgentsChat, "Chat with agent", 4));
    }
    return empty
               ? OneGroup(kAgentsGroup, "Agent Tasks", Link(kAgentsEmpty, kNoOtherAgentsOnline, 1))
               : OneGroup(kAgentsGroup, "Agent Tasks",
                          Link(kAgentsNotSelected, "An agent is not selected", 1));
}

// The callback is optional. It runs after the rows have been updated, so a listener may read the
// model from it.
void CSiteCallsModel::Changed() {
    if (m_changed) {
        m_changed();
    }
}

// Returns -1 when the visitor has no row. The index holds until rows are next removed, which is
// why the selection is kept as a key.
int CSiteCallsModel::FindRow(const std::u16string& visitorKey) const {
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].key == visitorKey) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Adds at most one row per visitor: a repeated request changes nothing, not even the highlight. An
// unknown visitor is ignored, because the cells are filled from the visitor's data. The wait
// column stays blank until SetWaitTime fills it.
void CSiteCallsModel::AddRequest(const std::u16string& visitorKey, bool highlight) {
    CVisitor* visitor = m_visitors.FindVisitor(visitorKey);
    if (visitor == nullptr || FindRow(visitorKey) >= 0) {
        return;
    }
    Row row;
    row.key = visitorKey;
    row.highlight = highlight;
    row.text[kColVisitor] = visitor->GetDisplayName();
    if (const tagVISITORTRACKING* last = visitor->GetLastPage()) {
        row.text[kColTitle] = U8(last->title);
    }
    row.text[kColPage] = m_visitors.GetCurrentPageUrl(U8(visitorKey), true);
    m_rows.push_back(std::move(row));
    Changed();
}

void CSiteCallsModel::RemoveRequest(const std::string& chatId) {
    // An empty id names no chat, so it is not looked up at all.
    CVisitor* visitor = chatId.empty() ? nullptr : m_visitors.FindVisitorByChatId(chatId);
    if (visitor == nullptr) {
        return;
    }
    RemoveRequestsOfVisitor(visitor->m_strKey);
}

void CSiteCallsModel::RemoveRequestsOfVisitor(const std::u16string& visitorKey) {
    const auto gone = std::remove_if(m_rows.begin(), m_rows.end(),
                                     [&](const Row& row) { return row.key == visitorKey; });
    if (gone == m_rows.end()) {
        return;
    }
    m_rows.erase(gone, m_rows.end());
    // The selection is a key, so it has to be cleared with its row; otherwise a later request of
    // the same visitor would appear already selected.
    if (m_selectedKey == visitorKey) {
        m_selectedKey.clear();
    }
    Changed();
}

void CSiteCallsModel::SetWaitTime(const std::u16string& visitorKey, const std::string& text) {
    const int row = FindRow(visitorKey);
    // The change is reported just when the text differs, so setting the same wait time again does
    // not redraw the list.
    if (row >= 0 && m_rows[static_cast<size_t>(row)].text[kColWait] != text) {
        m_rows[static_cast<size_t>(row)].text[kColWait] = text;
        Changed();
    }
}

void CSiteCallsModel::ClearAll() {
    m_rows.clear();
    m_selectedKey.clear();
    Changed();
}

// Stores the row's key, not its index, so the selection follows the row when others are removed.
// An absent or out-of-range row clears it. The change callback is not called for a selection.
void CSiteCallsModel::Select(std::optional<size_t> row) {
    m_selectedKey = row && *row < m_rows.size() ? m_rows[*row].key : std::u16string();
}

// Finds the row again from the key. With rows A, B, C and row 2 selected, the key is C; once A is
// removed, the result is 1.
std::optional<size_t> CSiteCallsModel::Selected() const {
    const int row = m_selectedKey.empty() ? -1 : FindRow(m_selectedKey);
    return row >= 0 ? std::optional<size_t>(static_cast<size_t>(row)) : std::nullopt;
}

// The chat id is read from the visitor at the time of the call, not kept in the row. A bad index
// or a visitor that is gone gives an empty string.
std::string CSiteCallsModel::GetChatIdAt(int row) {
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) {
        return std::string();
    }
    CVisitor* visitor = m_visitors.FindVisitor(m_rows[static_cast<size_t>(row)].key);
    return visitor != nullptr ? U8(visitor->m_strChatId) : std::string();
}

std::string CSiteCallsModel::GetSelectedChatId() {
    const std::optional<size_t> row = Selected();
    return row ? GetChatIdAt(static_cast<int>(*row)) : std::string();
}

void CSiteAgentsModel::Changed() {
    if (m_changed) {
        m_changed();
    }
}

// Ids are upper-cased here and wherever they are put into the list, so agents are found whatever
// the case of the id passed in.
int CSiteAgentsModel::FindRow(const std::string& agentId) const {
    return m_list.FindAgentItem(Upper(agentId));
}

void CSiteAgentsModel::AddAgent(const std::string& agentId, const std::string& displayName,
                                console::EOnlineStatus status) {
    m_list.AddAgent(Upper(agentId), displayName, status);
    Changed();
}

void CSiteAgentsModel::RemoveAgent(const std::string& agentId) {
    const int row = FindRow(agentId);
    // An agent not in the list causes no change report.
    if (row < 0) {
        return;
    }
    m_list.RemoveAgent(Upper(agentId));
    if (m_selectedId == Upper(agentId)) {
        m_selectedId.clear();
    }
    Changed();
}

void CSiteAgentsModel::SetAgentStatus(const std::string& agentId, console::EOnlineStatus status) {
    const int row = FindRow(agentId);
    // The same status again is ignored, so repeated notices do not redraw the list.
    if (row >= 0 && RowAt(static_cast<size_t>(row)).status != status) {
        m_list.SetAgentStatus(Upper(agentId), status);
        Changed();
    }
}

void CSiteAgentsModel::ClearAll() {
    m_list.Clear();
    m_selectedId.clear();
    Changed();
}

// Keeps the agent's id rather than the row, as the calls model does with its key, so the selection
// holds when the list's order or length changes.
void CSiteAgentsModel::Select(std::optional<size_t> row) {
    m_selectedId = row && *row < RowCount() ? RowAt(*row).agentId : std::string();
}

std::optional<size_t> CSiteAgentsModel::Selected() const {
    const int row = m_selectedId.empty() ? -1 : FindRow(m_selectedId);
    return row >= 0 ? std::optional<size_t>(static_cast<size_t>(row)) : std::nullopt;
}

std::string CSiteAgentsModel::GetSelectedAgentId() const {
    const std::optional<size_t> row = Selected();
    return row ? RowAt(*row).agentId : std::string();
}

// --- The site path.

std::vector<SitePathRow> BuildSitePathRows(
    const std::vector<std::unique_ptr<tagVISITORTRACKING>>* pages, const std::string& timeFormat) {
    std::vector<SitePathRow> rows;
    if (pages == nullptr) {
        return rows;
    }
    // Runs from the last page to the first. Testing before the decrement keeps the unsigned index
    // from wrapping: three pages give 2, 1, 0, and an empty list gives nothing. Each row carries
    // its index in the stored list, since its place on show is reversed.
    for (size_t i = pages->size(); i-- > 0;) {
        const tagVISITORTRACKING& page = *(*pages)[i];
        rows.push_back(
            SitePathRow{i, U8(page.url), U8(page.title), U8(page.referrer),
                        console::FormatTimeStamp(timeFormat.empty() ? "%#I:%M:%S %p" : timeFormat,
                                                 static_cast<time_t>(page.time))});
    }
    return rows;
}

// --- The visitor information table.

namespace {

constexpr const char* kTableStart =
    "<TABLE class='qmTable' cellSpacing=0 cellPadding=0 width='100%' border='0'>";
constexpr const char* kTableEnd = "</TABLE><DIV class=qmTableBottomMargin></DIV>";
// Searched for as exact text in the geolocation table, so it must match that table character for
// character. If it does not, the table is shown with its own header.
constexpr const char* kOldGeolocationHeader =
    "<TD colSpan=2 class=qmTblHeader style='PADDING-LEFT: 10px'><SPAN style='FONT-WEIGHT: bold; "
    "FONT-SIZE: 13px; COLOR: #ffffff'>Geolocation</SPAN><br><SPAN style='FONT-WEIGHT: bold; "
    "FONT-SIZE: 10px; COLOR: #ffffff'>Note: This information may be inaccurate</SPAN></TD>";

// The title goes into the HTML as it is; both callers pass fixed text.
std::string HeaderRow(const InfoColours& colours, const std::string& title) {
    return "<tr><TD style='PADDING-LEFT: 10px; background-color:" + colours.header +
           "; color:" + colours.headerText + ";FONT-WEIGHT: bold; FONT-SIZE: 13px;' colSpan=2>" +
           title + "</TD></tr>";
}

// Rows alternate, the first one the alternate form, across the tables.
class RowWriter {
public:
    // Label and value are inserted as HTML, which lets labels and blank cells use "&nbsp;".
    // Callers must therefore escape whatever comes from the visitor.
    std::string Row(const std::string& label, const std::string& value) {
        const char* kind = m_nRows++ % 2 == 0 ? "qmRowAlt" : "qmRow";
        return std::string("<TR class=") + kind + " vAlign=top><TD width='20%'><P class=qmCell>" +
               label + "</P></TD><TD style='BORDER-RIGHT: #cccccc 1px solid'><P class=qmCell>" +
               value + "</P></TD></TR>";
    }

private:
    int m_nRows = 0;
};

std::string Escaped(const std::string& text) {
    return qm::HtmlEscape(text);
}

}  // namespace

// Puts together up to three tables: survey, visitor information and geolocation. One RowWriter
// serves the first two, so the row count runs on from one to the other. Without server variables
// just the survey is returned, and the geolocation is left out even if it was passed in.
std::string BuildVisitorInfoHtml(const CVisitor& visitor, const std::string& geolocationHtml,
                                 const InfoColours& colours) {
    std::string html;
    RowWriter rows;
    if (!visitor.m_strSurvey.empty()) {
        CParamMap survey;
        survey.SetUpperCaseNames(false);
        survey.Parse(U8(visitor.m_strSurvey), true);
        std::vector<std::string> made;
        for (const auto& [name, value] : survey.Entries()) {
            // The names keep their case, so these entries are matched in exactly the spellings
            // listed; any other spelling is shown as an ordinary row.
            if (name == "QMVVID" || name == "qmvVID" || name == "qmvDEPT" || name == "QMVDEPT") {
                continue;
            }
            // The name is first decoded from its URL form and then escaped for HTML. The other
            // order would let decoded markup characters into the page.
            made.push_back(rows.Row(Escaped(console::UnescapeUrlText(name)),
                                    value.empty() ? "&nbsp;" : Escaped(value)));
        }
        html += kTableStart + HeaderRow(colours, "Survey");
        // The rows are written in the reverse of the parsed order. Their shading was fixed when
        // they were made, so the last one shown has the alternate form.
        for (auto row = made.rbegin(); row != made.rend(); ++row) {
            html += *row;
        }
        html += kTableEnd;
    }
    if (!visitor.m_pServerVars) {
        return html;
    }
    html += kTableStart + HeaderRow(colours, "Visitor Information");
    // Empty values make no row. They do not advance the row count either, so the shading still
    // alternates over the gaps.
    auto add = [&](const char* label, const std::string& value) {
        if (!value.empty()) {
            html += rows.Row(label, Escaped(value));
        }
    };
    add("IP&nbsp;Address", visitor.GetServerVariable("REMOTE_ADDR"));
    add("Host&nbsp;Name", visitor.GetServerVariable("REMOTE_HOST"));
    if (const tagVISITORTRACKING* first = visitor.GetFirstPage()) {
        add("Landing&nbsp;Page&nbsp;Title", U8(first->title));
        add("Landing&nbsp;Page", U8(first->url));
        add("Referrer", U8(first->referrer));
    }
    if (const tagVISITORTRACKING* last = visitor.GetLastPage()) {
        add("Current&nbsp;Page&nbsp;Title", U8(last->title));
        add("Current&nbsp;Page", U8(last->url));
    }
    const std::string appName = visitor.GetServerVariable("appname");
    if (!appName.empty()) {
        const std::string agent = visitor.GetServerVariable("userAgent");
        add("Browser", agent.empty() ? appName : appName + " (" + agent + ")");
    }
    if (visitor.m_pPages) {
        html += rows.Row("Pages&nbsp;Visited", std::to_string(visitor.GetPageCount()));
    }
    if (!visitor.m_strLastChat.empty()) {
        const std::string text = U8(visitor.m_strLastChat);
        char* rest = nullptr;
        const long long seconds = std::strtoll(text.c_str(), &rest, 10);
        // The text must be a whole positive number of seconds. "0" or "12x" leaves the time empty,
        // and the row then shows a blank cell instead of a wrong date.
        const std::string when = rest != nullptr && *rest == '\0' && seconds > 0
                                     ? console::FormatTimeStamp("%A, %B %#d, %Y %#I:%M:%S %p",
                                                                static_cast<time_t>(seconds))
                                     : std::string();
        html += rows.Row("Last&nbsp;Chat", when.empty() ? "&nbsp;" : Escaped(when));
    }
    html += kTableEnd;
    if (!geolocationHtml.empty()) {
        std::string table = geolocationHtml;
        const size_t at = table.find(kOldGeolocationHeader);
        if (at != std::string::npos) {
            // Swaps the table's fixed header for one in the page's own colours, so it matches the
            // headers above it.
            table.replace(at, std::string(kOldGeolocationHeader).size(),
                          "<TD colSpan=2 style='PADDING-LEFT: 10px; background-color:" +
                              colours.header + "; color:" + colours.headerText +
                              ";FONT-WEIGHT: bold; FONT-SIZE: 13px;'>Geolocation<br><SPAN "
                              "style='FONT-WEIGHT: bold; FONT-SIZE: 10px;'>Note: This "
                              "information may be inaccurate</SPAN></TD>");
        }
        html += table;
    }
    return html;
}

// Fetches the geolocation first and then builds the HTML, handing it to done. The callback may run
// before this returns or later, depending on the source; an empty string means there is nothing to
// show.
void BuildVisitorInfoHtml(CSiteVisitorsModel& visitors, const std::string& keyOrChatId, bool byKey,
                          const InfoColours& colours, const GeolocationTableSource& geolocation,
                          std::function<void(const std::string& html)> done) {
    // Looks the visitor up by key or chat id instead of holding a pointer, because the visitor may
    // be gone when the geolocation arrives. The model is held by reference and has to outlive the
    // request.
    auto find = [&visitors, keyOrChatId, byKey]() -> CVisitor* {
        return byKey ? visitors.FindVisitor(qm::FromUtf8(keyOrChatId))
                     : visitors.FindVisitorByChatId(keyOrChatId);
    };
    const CVisitor* visitor = find();
    if (visitor == nullptr) {
        done(std::string());
        return;
    }
    const std::string ip = visitor->m_pServerVars ? visitor->GetIPAddress() : "";
    auto show = [find, colours, done = std::move(done)](const std::string& table) {
        const CVisitor* now = find();
        done(now != nullptr ? BuildVisitorInfoHtml(*now, table, colours) : std::string());
    };
    // Without an address or a source there is nothing to wait for, so done runs at once and the
    // page has no geolocation table.
    if (ip.empty() || !geolocation) {
        show(std::string());
    } else {
        geolocation(ip, std::move(show));
    }
}

// --- The details view.

std::string CVisitorDetailsLogic::MapAddress(const std::string& gatewayBase,
                                             const std::string& answer, const std::string& siteId) {
    // Needs at least nine fields; a shorter answer gives an empty address, which RefreshMap treats
    // as a failure. Fields 4 and 5, counted from 0, are the latitude and longitude. A slash is
    // added to the base just when it lacks one.
    const std::vector<std::string> fields = console::SplitGeolocationFields(answer);
    if (fields.size() <= 8) {
        return std::string();
    }
    std::string address = gatewayBase;
    if (address.empty() || address.back() != '/') {
        address += "/";
    }
    return address + "?t=map&lat=" + fields[4] + "&long=" + fields[5] + "&gid=" + siteId;
}

void CVisitorDetailsLogic::RefreshPages() {
    const std::string key = m_visitors.GetSelectedVisitorKey();
    // Without a selection all tabs are reset, not just the one on show. Clearing m_pendingMap
    // makes a map answer still under way be ignored, and clearing m_historyKey and m_shownPage
    // lets the same visitor load again when selected next.
    if (key.empty()) {
        m_mapAddress.clear();
        m_pendingMap.clear();
        m_historyKey.clear();
        m_pages.LoadHtml(kPageDetails, kNotSelectedHtml);
        m_pages.LoadHtml(kPageMap, kNotSelectedHtml);
        m_pages.LoadHtml(kPageHistory, kNotSelectedHtml);
        m_pages.Navigate(kPageCurrent, m_notSelectedPage);
        m_shownPage.clear();
        m_pages.ShowSitePath({});
        return;
    }
    const std::u16string visitorKey = qm::FromUtf8(key);
    // With a visitor selected, just the tab on show is refreshed; the others keep their content
    // until they are refreshed in turn.
    switch (m_page) {
        case kPageDetails: {
            if (m_detailsTemplate.empty()) {
                return;
            }
            // The answer may arrive after this object is gone. The lambda holds a weak pointer to
            // m_alive and must test it before it touches any member, so the order of the two
            // conditions below matters. The second one drops an answer for a visitor no longer
            // selected.
            std::weak_ptr<bool> alive = m_alive;
            auto show = [this, alive, key](const std::string& table) {
                if (alive.expired() || m_visitors.GetSelectedVisitorKey() != key) {
                    return;
                }
                // Empty when the visitor has gone or has neither a survey nor server variables.
                if (table.empty()) {
                    m_pages.LoadHtml(kPageDetails, kNoDetailsHtml);
                    return;
                }
                std::string page = m_detailsTemplate;
                // The first "%TABLE%" is replaced; 7 is its length. A template without the mark is
                // shown unchanged.
                const size_t at = page.find("%TABLE%");
                if (at != std::string::npos) {
                    page.replace(at, 7, table);
                }
                m_pages.LoadHtml(kPageDetails, page);
            };
            BuildVisitorInfoHtml(
                m_visitors, key, true, m_colours,
                [this](const std::string& address, std::function<void(const std::string&)> done) {
                    m_services.GeolocationTable(address, std::move(done));
                },
                std::move(show));
            return;
        }
        case kPageCurrent: {
            const std::string address = m_visitors.GetCurrentPageUrl(key, true);
            // The page is loaded again just when the visitor has moved on, so a refresh does not
            // disturb the agent's view of it.
            if (!address.empty() && address != m_shownPage) {
                // Only web pages: the address is the visitor's to choose.
                m_pages.Navigate(kPageCurrent, IsHttpAddress(address) ? address : "about:blank");
                // Keeps the visitor's address even when "about:blank" was loaded in its place;
                // otherwise each refresh would navigate to the blank page again.
                m_shownPage = address;
            }
            return;
        }
        case kPageSitePath: {
            CVisitor* visitor = m_visitors.FindVisitor(visitorKey);
            m_pages.ShowSitePath(BuildSitePathRows(
                visitor != nullptr ? visitor->m_pPages.get() : nullptr, m_services.TimeFormat()));
            return;
        }
        case kPageMap:
            RefreshMap(visitorKey);
            return;
        case kPageHistory:
            // False means there is no stored history to show, so the page for retrieving it
            // appears instead.
            if (!ShowHistoryPage(false)) {
                m_pages.Navigate(kPageHistory, m_retrievePage);
            }
            return;
    }
}

// Loads the map in two steps: the geolocation of the address, then the map page made from its
// coordinates. m_pendingMap holds the IP address being fetched and m_mapAddress the one on show;
// every late answer is checked against the first.
void CVisitorDetailsLogic::RefreshMap(const std::u16string& visitorKey) {
    const std::string ip = m_visitors.GetVisitorIPAddress(visitorKey);
    if (ip.empty()) {
        m_mapAddress.clear();
        m_pendingMap.clear();
        m_pages.LoadHtml(kPageMap, kNoMapHtml);
        return;
    }
    // The map is already shown or on its way, so repeated refreshes do not send further requests.
    if (ip == m_mapAddress || ip == m_pendingMap) {
        return;
    }
    // Another visitor's map never stays on show while this one's is fetched.
    if (!m_mapAddress.empty()) {
        m_mapAddress.clear();
        m_pages.LoadHtml(kPageMap, kNoMapHtml);
    }
    // Set before the request, because the callbacks accept an answer just while this still holds
    // their address. If the selection moves from A to B, B's address replaces A's here and A's
    // answer is dropped.
    m_pendingMap = ip;
    std::weak_ptr<bool> alive = m_alive;
    // Clearing the pending address lets the next refresh try again. It uses members, so the
    // callbacks call it after their test of m_alive.
    auto failed = [this, ip] {
        if (m_pendingMap == ip) {
            m_pendingMap.clear();
            m_pages.LoadHtml(kPageMap, kNoMapHtml);
        }
    };
    m_services.FetchGeolocation(ip, [this, alive, ip, failed](const std::string& answer) {
        if (alive.expired() || m_pendingMap != ip) {
            return;
        }
        const std::string address =
            MapAddress(m_services.GatewayBase(), answer, m_services.SiteId());
        if (address.empty()) {
            failed();
            return;
        }
        m_services.FetchPage(address, [this, alive, ip, failed](std::optional<std::string> body) {
            // Tested again, since the object may have gone or the selection changed during the
            // second request.
            if (alive.expired() || m_pendingMap != ip) {
                return;
            }
            if (!body || body->empty()) {
                failed();
                return;
            }
            // The address moves from pending to shown in the same step as the page is loaded, so
            // that RefreshMap recognises the map as present.
            m_pendingMap.clear();
            m_mapAddress = ip;
            m_pages.LoadHtml(kPageMap, *body);
        });
    });
}

// True means the history page needs nothing more, either because it was just loaded or because
// this visitor's is already there. Without force the history is loaded once per visitor; with
// force it is read and loaded again, and the remembered key is neither checked nor changed.
bool CVisitorDetailsLogic::ShowHistoryPage(bool force) {
    const std::string key = m_visitors.GetSelectedVisitorKey();
    if (key.empty()) {
        return false;
    }
    if (!force) {
        if (key == m_historyKey) {
            return true;
        }
        m_historyKey = key;
    }
    const std::string history = m_visitors.GetVisitorHistory(qm::FromUtf8(key));
    if (history.empty()) {
        // Forgetting the key lets a later refresh look again; otherwise the early return above
        // would report a history that was not loaded.
        if (!force) {
            m_historyKey.clear();
        }
        return false;
    }
    m_pages.LoadHtml(kPageHistory, history);
    return true;
}

// --- The shortcut-bar column.

int ToggledShortcutWidth(int currentWidth, int savedWidth) {
    // A column at least as wide as the minimum counts as open and is closed to 0. A narrower one
    // counts as closed and gets its saved width back, or 200 when the saved width is itself below
    // the minimum.
    if (currentWidth >= kShortcutColumnMinimum) {
        return 0;
    }
    return savedWidth >= kShortcutColumnMinimum ? savedWidth : 200;
}

}  // namespace chat
