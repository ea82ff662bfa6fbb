/*
 * Builds a self-contained HTML page of a visitor's latest chats at one site. BuildHistoryPage
 * reads the rows, fills one copy of the block template for each usable row and puts the result
 * between a fixed head and the closing tags. Details are escaped as plain text, while transcripts
 * go through a sanitizer that keeps chat markup. The styles and the script in the head serve the
 * blocks, so class names and ShowHideDiv must match in both templates.
 */
#include "switchboard/connections/HistoryPage.h"

#include <memory>

#include "common/ChatMarkup.h"
#include "common/Log.h"
#include "common/QMDataLib.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

namespace {

// ShowHideDiv reads the element's inline style, so the blocks set display:none inline; with the
// rule in the style sheet instead, the first click would see an empty value and hide what is
// already hidden.
constexpr const char* kHistoryHead =
    "<html><head><title>History</title>"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
    "<style type=\"text/css\">"
    "body{font-family:Tahoma,Verdana,Arial;font-size:8pt;margin:4px}"
    ".SystemMsg{color:#808080}"
    ".AgentMsg{color:#000080}"
    ".VisitorMsg{color:#000000}"
    ".Agent{color:#000080;font-weight:bold}"
    ".Visitor{color:#800000;font-weight:bold}"
    ".mainitem{font-size:8pt}"
    ".MainHeader{background-color:#d8e4f8;font-weight:bold;font-size:8pt}"
    ".CartListItem{font-size:8pt;background-color:#ffffff}"
    ".CartListHead{font-size:8pt;font-weight:bold;background-color:#eeeeee}"
    ".DetailsTable2{border:1px solid #c0c0c0;width:100%}"
    "</style>"
    "<script type=\"text/javascript\">"
    "function ShowHideDiv(id){var e=document.getElementById(id);"
    "if(e){e.style.display=(e.style.display=='none')?'block':'none';}}"
    "</script></head><body>";

// One chat, folded up at first. %COUNT% makes the ids unique in the page: the second chat gets
// divSession2, divSessionDetails2 and divTranscript2, and its links open only those.
constexpr const char* kHistoryBlock =
    "<table class=\"DetailsTable2\" cellspacing=\"0\" cellpadding=\"2\">"
    "<tr><td class=\"MainHeader\">%DATE% "
    "<a href=\"#\" onclick=\"ShowHideDiv('divSession%COUNT%');return false;\">Show/Hide</a>"
    "</td></tr>"
    "<tr><td><div id=\"divSession%COUNT%\" style=\"display:none\">"
    "<a href=\"#\" onclick=\"ShowHideDiv('divSessionDetails%COUNT%');return false;\">"
    "Show/Hide</a> Session Information"
    "<div id=\"divSessionDetails%COUNT%\" style=\"display:none\">"
    "<table class=\"DetailsTable2\">"
    "<tr><td class=\"CartListHead\">Time Called</td>"
    "<td class=\"CartListItem\">%TIME_CALLED%</td></tr>"
    "<tr><td class=\"CartListHead\">Time Ended</td>"
    "<td class=\"CartListItem\">%TIME_ENDED%</td></tr>"
    "<tr><td class=\"CartListHead\">Host Name</td>"
    "<td class=\"CartListItem\">%HOSTNAME%</td></tr>"
    "<tr><td class=\"CartListHead\">IP Address</td>"
    "<td class=\"CartListItem\">%IPADDRESS%</td></tr>"
    "<tr><td class=\"CartListHead\">Agents</td>"
    "<td class=\"CartListItem\">%AGENTS%</td></tr>"
    "</table></div><br />"
    "<a href=\"#\" onclick=\"ShowHideDiv('divTranscript%COUNT%');return false;\">Show/Hide</a>"
    " Transcript"
    "<div id=\"divTranscript%COUNT%\" style=\"display:none\">"
    "<div class=\"mainitem\"><b>Transcript</b></div>%TRANSCRIPT%</div>"
    "</div></td></tr></table><br />";

std::string Escaped(const std::u16string& text) {
    return qm::ToUtf8(EscapeChatText(text));
}

}  // namespace

// Returns an empty string only when there is no data-access object; a visitor without chats still
// gets a full page that says so.
std::string BuildHistoryPage(const std::string& site, const std::string& address,
                             const std::string& visitorKey) {
    DataLibPtr db = NewDataLib();
    if (!db) {
        return std::string();
    }
    qm::SqlRows rows;
    // Chats of the address or of the key; an empty address matches no other visitor's chats.
    const std::u16string columns =
        u"SELECT ID, TimeCalled, TimeEnded, HostName, IPAddress, Agents, Transcript "
        u"FROM ChatSessions WHERE SiteName = ? AND ";
    // Newest first before the limit, so the five rows kept are the latest ones.
    const std::u16string order = u" ORDER BY TimeCalled DESC LIMIT 5";
    bool read = true;
    // Picks the condition by what is known of the visitor. With neither address nor key no query
    // runs, rows stays empty and the page reports no history.
    if (!address.empty() && !visitorKey.empty()) {
        // The brackets around the OR are needed: AND binds tighter in SQL, so without them a
        // matching key would bring in chats of other sites.
        read =
            db->Query(columns + u"(IPAddress = ? OR VisitorKey = ?)" + order,
                      {qm::FromUtf8(site), qm::FromUtf8(address), qm::FromUtf8(visitorKey)}, rows);
    } else if (!address.empty()) {
        read = db->Query(columns + u"IPAddress = ?" + order,
                         {qm::FromUtf8(site), qm::FromUtf8(address)}, rows);
    } else if (!visitorKey.empty()) {
        read = db->Query(columns + u"VisitorKey = ?" + order,
                         {qm::FromUtf8(site), qm::FromUtf8(visitorKey)}, rows);
    }
    // A failed read is only logged; the page is still built from whatever is in rows.
    if (!read) {
        FILE_LOG(logERROR) << "Reading the chat history of " << site << " failed";
    }
    std::string page = kHistoryHead;
    bool any = false;
    int count = 0;
    for (const qm::SqlRow& row : rows) {
        // Counted before the check below, so a skipped row leaves a gap: if the second of three is
        // skipped, the blocks are numbered 1 and 3. The ids stay unique either way.
        ++count;
        // The indices below follow the order of the selected columns, from ID at 0 to Transcript
        // at 6, so a row needs seven values. A change to the column list must change them too.
        if (row.size() < 7 || row[0].empty()) {
            continue;
        }
        std::string block = kHistoryBlock;
        qm::ReplaceAll("%DATE%", block, Escaped(row[1]));
        qm::ReplaceAll("%TIME_CALLED%", block, Escaped(row[1]));
        qm::ReplaceAll("%TIME_ENDED%", block, Escaped(row[2]));
        qm::ReplaceAll("%HOSTNAME%", block, Escaped(row[3]));
        qm::ReplaceAll("%IPADDRESS%", block, Escaped(row[4]));
        qm::ReplaceAll("%AGENTS%", block, Escaped(row[5]));
        qm::ReplaceAll("%COUNT%", block, std::to_string(count));
        // Last, so that nothing in a transcript is taken for a placeholder. Only the markup of
        // chat lines stays: a stored line can run no script in the agents' history view.
        qm::ReplaceAll("%TRANSCRIPT%", block,
                       qm::SanitizeChatHtml(qm::ToUtf8(row[6]), qm::ChatMarkup::Transcript));
        page += block;
        any = true;
    }
    // Tests for blocks written, not rows read, so rows that were all skipped also give the
    // message.
    if (!any) {
        page += "<br /><center><p>No history information was found</p></center>";
    }
    page += "</body></html>";
    return page;
}

}  // namespace switchboard
