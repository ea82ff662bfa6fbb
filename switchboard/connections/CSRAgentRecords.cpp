// What an agent console reads from and writes to the database about a visitor: the chat history
// page and blocking the visitor's address.
#include <cctype>
#include <memory>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/ParamMap.h"
#include "common/ProtocolMessage.h"
#include "common/QMDataLib.h"
#include "common/StringUtil.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/VisitorLookups.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/VisitorChat.h"

using namespace switchboard;

namespace {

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

bool IsDecimal(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace switchboard {

std::string BuildHistoryPage(const std::string& site, const std::string& address,
                             const std::string& visitorKey) {
    std::unique_ptr<CQMDataLib> db = NewDataLib();
    if (!db) {
        return std::string();
    }
    qm::SqlRows rows;
    // Chats of the address or of the key; an empty address matches no other visitor's chats.
    const std::u16string columns =
        u"SELECT ID, TimeCalled, TimeEnded, HostName, IPAddress, Agents, Transcript "
        u"FROM ChatSessions WHERE SiteName = ? AND ";
    const std::u16string order = u" ORDER BY TimeCalled DESC LIMIT 5";
    bool read = true;
    if (!address.empty() && !visitorKey.empty()) {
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
    if (!read) {
        FILE_LOG(logERROR) << "Reading the chat history of " << site << " failed";
    }
    std::string page = kHistoryHead;
    bool any = false;
    int count = 0;
    for (const qm::SqlRow& row : rows) {
        ++count;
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
        // Last, so that nothing in a transcript is taken for a placeholder.
        qm::ReplaceAll("%TRANSCRIPT%", block, qm::ToUtf8(row[6]));
        page += block;
        any = true;
    }
    if (!any) {
        page += "<br /><center><p>No history information was found</p></center>";
    }
    page += "</body></html>";
    return page;
}

}  // namespace switchboard

void CCSRAgent::OnVisitorHistory(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    if (visitorKey.empty()) {
        return;
    }
    const std::string site = GetSiteName();
    std::string address;
    std::string currentPage;
    {
        CMutexLock lock(&VisitorMapMutex);
        lock.Lock();
        if (const VisitorRecord* record = FindSiteVisitorLocked(visitorKey, site)) {
            address = record->IpAddress;
            currentPage = record->CurrentPage;
        }
    }
    if (address.empty()) {
        CParamMap page(currentPage);
        address = page.GetString("REMOTE_ADDR");
    }
    const std::string html = BuildHistoryPage(site, address, visitorKey);
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-get-visitor-history_r");
    reply.SetHeader("VisitorKey", visitorKey);
    reply.SetHeader("DataLen", std::to_string(html.size()));
    reply.SetBody(qm::CompressBase64(html));
    reply.Send(*this);
}

void CCSRAgent::OnBlockVisitor(CProtocolMessage& message) {
    const std::string uid = message.GetHeader("UID");
    const std::string blockType = message.GetHeader("Type");
    const std::string ip = message.GetHeader("IP");
    const std::string site = GetSiteName();
    std::string result = "3";
    std::unique_ptr<CQMDataLib> db;
    if (!uid.empty() && !blockType.empty()) {
        db = NewDataLib();
    }
    const uint32_t value = AddressBlockNumber(ip);
    // An address that does not parse, or a type that is no number, is an error, not a block.
    if (db && value != 0 && value != 0xFFFFFFFFu && IsDecimal(blockType)) {
        const std::u16string number = SqlNumber(value);
        std::u16string id;
        qm::SqlRows rows;
        if (db->Query(u"SELECT ID FROM BlockedIPs WHERE SiteID = (SELECT ID FROM Sites WHERE "
                      u"Name = ?) AND IPStart <= ? AND ? <= IPEnd LIMIT 1",
                      {qm::FromUtf8(site), number, number}, rows) &&
            !rows.empty()) {
            result = "2";
        } else if (db->QueryValue(u"SELECT ID FROM Sites WHERE Name = ?", {qm::FromUtf8(site)},
                                  id) &&
                   !id.empty() &&
                   db->Execute(
                       u"INSERT INTO BlockedIPs (IPStart, IPEnd, Description, SiteID, "
                       u"BlockType) VALUES (?, ?, ?, ?, ?)",
                       {number, number, qm::FromUtf8("Blocked by user " + AgentUser(GetUserName())),
                        id, qm::FromUtf8(blockType)})) {
            result = "1";
        }
    }
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-block-visitor-rep");
    reply.SetHeader("Succeeded", result);
    reply.SetTarget(uid);
    reply.Send(*this);
}
