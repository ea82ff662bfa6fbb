#pragma once

// The visitor panes without their windows: the counted tab captions, the report lists' kept
// column widths, the task panels' contents, the incoming-calls and agents tabs' rows, the site
// path's rows, the visitor information table, the details view's choices and the width of the
// shortcut-bar column. The wx views (console/ui) show what these decide.

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/chat/SiteVisitorsModel.h"
#include "console/core/AgentListModel.h"
#include "console/core/ChatServices.h"
#include "console/core/Presence.h"

namespace chat {

// --- Tab captions.

// "Word (n)", or the bare word when n is 0.
std::string CountedCaption(const std::string& word, int count);
// Whether a tab's caption belongs to the word: at least as long and beginning with it, case
// not minded.
bool IsCaptionOf(const std::string& caption, const std::string& word);

// --- Report lists.

// Widths in column order, each in decimal followed by a comma: "23,20,90,".
std::string FormatColumnWidths(const std::vector<int>& widths);
// The kept widths over the defaults: a missing, zero or unreadable width keeps its default.
// Nothing is kept when the text holds no width for the first column.
std::vector<int> ParseColumnWidths(const std::string& text, const std::vector<int>& defaults);
// Case-free comparison of two cells (ASCII letters), as the lists sort.
int CompareCellsNoCase(const std::string& first, const std::string& second);

// --- Task panels.

struct TaskItem {
    int id = 0;  // 0 for a plain text item
    std::string text;
    int image = -1;
    bool link = false;
    bool bold = false;
};
struct TaskGroup {
    int id = 0;
    std::string caption;
    std::vector<TaskItem> items;
    bool special = false;
};
using TaskPanelContent = std::vector<TaskGroup>;

// Item and group ids of the visitor list's panel.
enum VisitorTaskId : int {
    kTaskGroupVisitor = 114,
    kTaskInvite = 115,
    kTaskOpenChat = 116,
    kTaskGroupDetails = 117,
    kTaskGroupKeywords = 120,
    kTaskNotSelected = 123,
    kTaskNotAvailable = 124,
    kTaskGroupSitePath = 127,
    kTaskAccept = 129,
    kTaskChatting = 134,
    kTaskJoin = 135,
    kTaskMonitor = 136,
    kTaskReferrerSite = 146,
    kTaskStatus = 147,
};

// The visitor list's task panel for its selection, and the kind it shows.
struct VisitorTaskPanel {
    TaskPanelContent groups;
    int kind = 0;
    // The referrer's site root while the Keywords group shows it.
    std::string referrerSite;
};

// The page text of an address: its path without the leading "/" and the query; the address
// itself when it has no path or that leaves nothing.
std::string PageTextFromUrl(const std::string& address);
// "%I:%M:%S %p" in local time.
std::string FormatVisitTime(time_t time);

// The site path's two items of a page: its time (bold) and its title, or, in a built panel, the
// address's page text when the title is empty (a live item keeps the empty title).
std::vector<TaskItem> SitePathTaskItems(const tagVISITORTRACKING& page, bool live);

// Builds the panel for the model's selection. storedKind is the kind the panel showed before;
// a selected visitor in a state without a kind of its own (13, above 14) keeps it.
VisitorTaskPanel BuildVisitorTaskPanel(CSiteVisitorsModel& model, bool agentAvailable,
                                       int storedKind,
                                       const std::function<bool(const std::string&)>& hasOpenChat);
// The kind the panel would show, without the open-chat check: the panel is built again when it
// differs from the stored one, unless it is 8 and the stored one 5.
int ComputeVisitorTaskKind(CSiteVisitorsModel& model, bool agentAvailable);
bool VisitorTaskKindChanged(int computed, int stored);

// --- The visitor list's context menu.

struct MenuEntry {
    unsigned command = 0;  // 0 for a separator
    std::string text;
};
struct VisitorTool {
    unsigned command = 0;
    std::string title;
};
// The popup of a visitor: the chat commands for a visitor chatting or requesting a chat, else
// the invitation commands; then the tools offered on visitors in title order (case not
// minded) after one separator.
std::vector<MenuEntry> BuildVisitorContextMenu(bool chatActive, std::vector<VisitorTool> tools);

// --- The incoming-calls tab.

enum CallsTaskId : int {
    kCallsGroup = 130,
    kCallsAccept = 131,
    kCallsNotSelected = 132,
    kCallsEmpty = 133,
};
enum AgentsTaskId : int {
    kAgentsGroup = 118,
    kAgentsChat = 119,
    kAgentsNotSelected = 125,
    kAgentsEmpty = 126,
};

// What the agents' tab and pane say when no other agent of the site is online.
inline constexpr const char* kNoOtherAgentsOnline = "There are no other agents online";

// One group with the action, the not-selected notice or the empty notice; the group special.
TaskPanelContent BuildCallsTaskPanel(bool selected, bool empty);
TaskPanelContent BuildAgentsTaskPanel(bool selected, bool empty);

// The waiting chat requests. A row holds its visitor's key, never the record: a record that
// goes cannot leave a row pointing at it.
class CSiteCallsModel {
public:
    enum Column { kColPicture = 0, kColHighlight = 1, kColVisitor, kColWait, kColTitle, kColPage };
    static constexpr int kColumns = 6;
    static constexpr int kHighlightImage = 3;

    struct Row {
        std::u16string key;
        std::array<std::string, kColumns> text;
        bool highlight = false;
    };

    explicit CSiteCallsModel(CSiteVisitorsModel& visitors) : m_visitors(visitors) {}

    // Told after every change of the rows.
    void SetOnChanged(std::function<void()> changed) { m_changed = std::move(changed); }

    // A request of a known visitor, listed once.
    void AddRequest(const std::u16string& visitorKey, bool highlight);
    // The row of the visitor whose chat id this is; nothing for an unknown one.
    void RemoveRequest(const std::string& chatId);
    // Every row of the visitor.
    void RemoveRequestsOfVisitor(const std::u16string& visitorKey);
    void SetWaitTime(const std::u16string& visitorKey, const std::string& text);
    void ClearAll();

    size_t RowCount() const { return m_rows.size(); }
    const Row& RowAt(size_t index) const { return m_rows.at(index); }
    // The row of the visitor; -1 for none.
    int FindRow(const std::u16string& visitorKey) const;
    // The chat id of the row's visitor; empty for -1, a row beyond the list or a gone visitor.
    std::string GetChatIdAt(int row);

    // The selection is kept by the row's visitor: it stays with her while other rows come and
    // go, and goes with her row.
    void Select(std::optional<size_t> row);
    std::optional<size_t> Selected() const;
    std::string GetSelectedChatId();

    std::string Caption() const { return CountedCaption("Incoming Calls", int(m_rows.size())); }
    TaskPanelContent TaskPanel() const {
        return BuildCallsTaskPanel(Selected().has_value(), m_rows.empty());
    }

private:
    void Changed();

    CSiteVisitorsModel& m_visitors;
    std::vector<Row> m_rows;
    std::u16string m_selectedKey;
    std::function<void()> m_changed;
};

// The site's other online agents: the agent list's rows (console::CAgentListModel) under
// upper-cased ids, so a presence change finds the row whatever case the server wrote the id in,
// and the one selection that the views of the list share.
class CSiteAgentsModel {
public:
    using Row = console::CAgentListModel::Row;

    void SetOnChanged(std::function<void()> changed) { m_changed = std::move(changed); }

    void AddAgent(const std::string& agentId, const std::string& displayName,
                  console::EOnlineStatus status);
    void RemoveAgent(const std::string& agentId);
    void SetAgentStatus(const std::string& agentId, console::EOnlineStatus status);
    void ClearAll();

    size_t RowCount() const { return m_list.Rows().size(); }
    const Row& RowAt(size_t index) const { return m_list.Rows().at(index); }
    int FindRow(const std::string& agentId) const;
    const console::CAgentListModel& List() const { return m_list; }
    // The row's agent id, or "" for a row that is none.
    std::string GetAgentIdAt(int row) const { return m_list.GetAgentIdAt(row); }
    // Kept by the row's agent id, as the calls' selection is by visitor.
    void Select(std::optional<size_t> row);
    std::optional<size_t> Selected() const;
    std::string GetSelectedAgentId() const;

    std::string Caption() const { return CountedCaption("Agents", int(RowCount())); }
    TaskPanelContent TaskPanel() const {
        return BuildAgentsTaskPanel(Selected().has_value(), RowCount() == 0);
    }

private:
    void Changed();

    console::CAgentListModel m_list;
    std::string m_selectedId;
    std::function<void()> m_changed;
};

// --- The site path.

struct SitePathRow {
    size_t position = 0;  // of the page in the visitor's list, 0 for the oldest
    std::string page, title, referrer, time;
};
// Newest first; times in the settings' time format.
std::vector<SitePathRow> BuildSitePathRows(
    const std::vector<std::unique_ptr<tagVISITORTRACKING>>* pages, const std::string& timeFormat);

// --- The visitor information table.

struct InfoColours {
    std::string header = "#0A246A";      // the active caption
    std::string headerText = "#FFFFFF";  // its text
};
// The visitor's survey, information and geolocation tables as HTML. Everything the visitor
// sent is escaped; server variables are shown decoded. geolocationHtml is the address's table
// (empty for none).
std::string BuildVisitorInfoHtml(const CVisitor& visitor, const std::string& geolocationHtml,
                                 const InfoColours& colours);
// The geolocation table of an address, handed to done on the user-interface thread (empty for
// none).
using GeolocationTableSource = std::function<void(
    const std::string& address, std::function<void(const std::string& html)> done)>;
// The table of the visitor found by key (byKey) or by chat id, with its address's geolocation;
// done gets it once the geolocation is known, empty for an unknown visitor. The visitor is
// looked up again then, as it may have gone; the model outlives the answer.
void BuildVisitorInfoHtml(CSiteVisitorsModel& visitors, const std::string& keyOrChatId, bool byKey,
                          const InfoColours& colours, const GeolocationTableSource& geolocation,
                          std::function<void(const std::string& html)> done);

// --- The details view.

enum DetailsPage : int {
    kPageDetails = 0,
    kPageCurrent = 1,
    kPageSitePath = 3,
    kPageMap = 4,
    kPageHistory = 5,
};

// What the details view's pages show; the view carries it out.
class IDetailsPages {
public:
    virtual ~IDetailsPages() = default;
    virtual void LoadHtml(DetailsPage page, const std::string& html) = 0;
    // The current page and the history's button page.
    virtual void Navigate(DetailsPage page, const std::string& address) = 0;
    virtual void ShowSitePath(const std::vector<SitePathRow>& rows) = 0;
};

// What the details view asks of the console. The fetches answer later, on the user-interface
// thread.
class IDetailsServices {
public:
    virtual ~IDetailsServices() = default;
    virtual std::string TimeFormat() = 0;
    virtual std::string GatewayBase() = 0;
    virtual std::string SiteId() = 0;
    // The geolocation answer of the address (empty for none).
    virtual void FetchGeolocation(const std::string& address,
                                  std::function<void(const std::string& answer)> done) = 0;
    // The geolocation table of the address (empty for none).
    virtual void GeolocationTable(const std::string& address,
                                  std::function<void(const std::string& html)> done) = 0;
    // A GET of the address; nullopt when no answer came (in time).
    virtual void FetchPage(const std::string& address,
                           std::function<void(std::optional<std::string> body)> done) = 0;
};

// The details view's refresh: only the selected page is brought up to date for the selected
// visitor. A new selection never leaves the previous visitor's table or map on show.
class CVisitorDetailsLogic {
public:
    static constexpr const char* kNotSelectedHtml =
        "<HTML><BODY><font face='Arial,Verdana' size='-1'><center>A visitor is not "
        "selected</center></font></BODY></HTML>";
    static constexpr const char* kNoDetailsHtml =
        "<HTML><BODY><font face='Arial,Verdana' size='-1'><center>No details are available for "
        "this visitor</center></font></BODY></HTML>";
    static constexpr const char* kNoMapHtml =
        "<HTML><BODY><font face='Arial,Verdana' size='-1'><center>No map is available for this "
        "visitor</center></font></BODY></HTML>";

    CVisitorDetailsLogic(CSiteVisitorsModel& visitors, IDetailsPages& pages,
                         IDetailsServices& services, std::string detailsTemplate,
                         std::string notSelectedPage, std::string retrieveHistoryPage)
        : m_visitors(visitors),
          m_pages(pages),
          m_services(services),
          m_detailsTemplate(std::move(detailsTemplate)),
          m_notSelectedPage(std::move(notSelectedPage)),
          m_retrievePage(std::move(retrieveHistoryPage)) {}

    void SetColours(InfoColours colours) { m_colours = std::move(colours); }
    void SetSelectedPage(DetailsPage page) { m_page = page; }
    DetailsPage SelectedPage() const { return m_page; }
    void RefreshPages();
    // The stored history of the selected visitor; false when it has none. force reloads it.
    bool ShowHistoryPage(bool force);

    // The gateway's map address of a geolocation answer; empty with 8 fields or fewer.
    static std::string MapAddress(const std::string& gatewayBase, const std::string& answer,
                                  const std::string& siteId);

private:
    void RefreshMap(const std::u16string& key);

    CSiteVisitorsModel& m_visitors;
    IDetailsPages& m_pages;
    IDetailsServices& m_services;
    std::string m_detailsTemplate, m_notSelectedPage, m_retrievePage;
    DetailsPage m_page = kPageDetails;
    std::string m_shownPage;
    std::string m_mapAddress;
    std::string m_historyKey;
    // The address whose map is on its way.
    std::string m_pendingMap;
    InfoColours m_colours;
    // Answers that come after the view went are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// --- The shortcut-bar column.

inline constexpr int kShortcutColumnMinimum = 50;
// The width the quick-text toggle gives the column: 0 when shown, else the saved width when it
// is at least the minimum (200 when not).
int ToggledShortcutWidth(int currentWidth, int savedWidth);

}  // namespace chat
