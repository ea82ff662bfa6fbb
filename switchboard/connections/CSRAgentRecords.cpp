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
#include "switchboard/connections/AgentIds.h"
#include "switchboard/connections/CSRAgent.h"
#include "switchboard/connections/HistoryPage.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/VisitorLookups.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

namespace {

// Holds for one or more digits and nothing else: "12" passes, while "", "-1" and "1.5" fail.
bool IsDecimal(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        // The cast is needed because isdigit is undefined for negative values, which a char above
        // 127 can become where char is signed.
        if (!isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Finds the visitor's address, has BuildHistoryPage turn the stored chats into HTML and sends that
// back under the same key. A request without a VisitorKey gets no reply.
void CCSRAgent::OnVisitorHistory(CProtocolMessage& message) {
    const std::string visitorKey = message.GetHeader("VisitorKey");
    if (visitorKey.empty()) {
        return;
    }
    const std::string site = GetSiteName();
    std::string address;
    std::string currentPage;
    // The fields are copied out inside the callback, so the database read further down works on
    // local strings and not on the live record.
    UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
        address = record.IpAddress;
        currentPage = record.CurrentPage;
    });
    if (address.empty()) {
        CParamMap page(currentPage);
        // Second source for the address. If it is still empty after this, BuildHistoryPage
        // searches by the visitor key alone.
        address = page.GetString("REMOTE_ADDR");
    }
    const std::string html = BuildHistoryPage(site, address, visitorKey);
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-get-visitor-history_r");
    reply.SetHeader("VisitorKey", visitorKey);
    // Counts the bytes of the page before compression, so it differs from the length of the body
    // that is sent.
    reply.SetHeader("DataLen", std::to_string(html.size()));
    reply.SetBody(qm::CompressBase64(html));
    SendFrame(reply);
}

// Stores a block on a single address for the agent's own site and reports the outcome in
// Succeeded: 1 for a new block, 2 for an address already covered, 3 for everything else. The 3 is
// set first, so a step that fails needs no handling of its own.
void CCSRAgent::OnBlockVisitor(CProtocolMessage& message) {
    const std::string uid = message.GetHeader("UID");
    const std::string blockType = message.GetHeader("Type");
    const std::string ip = message.GetHeader("IP");
    const std::string site = GetSiteName();
    std::string result = "3";
    DataLibPtr db;
    if (!uid.empty() && !blockType.empty()) {
        // The connection is made only when both headers are there; otherwise db stays null and the
        // result stays 3.
        db = NewDataLib();
    }
    const uint32_t value = AddressBlockNumber(ip);
    // An address that does not parse, or a type that is no number, is an error, not a block.
    if (db && value != 0 && value != 0xFFFFFFFFu && IsDecimal(blockType)) {
        const std::u16string number = SqlNumber(value);
        std::u16string id;
        qm::SqlRows rows;
        // Looks for a stored range around the address, not just an equal entry: a range from 100
        // to 200 already covers 150, so no second row is written.
        if (db->Query(u"SELECT ID FROM BlockedIPs WHERE SiteID = (SELECT ID FROM Sites WHERE "
                      u"Name = ?) AND IPStart <= ? AND ? <= IPEnd LIMIT 1",
                      {qm::FromUtf8(site), number, number}, rows) &&
            !rows.empty()) {
            result = "2";
        } else if (db->QueryValue(u"SELECT ID FROM Sites WHERE Name = ?", {qm::FromUtf8(site)},
                                  id) &&
                   !id.empty() &&
                   db->Query(
                       u"INSERT INTO BlockedIPs (IPStart, IPEnd, Description, SiteID, "
                       u"BlockType) VALUES (?, ?, ?, ?, ?) RETURNING ID",
                       {number, number, qm::FromUtf8("Blocked by user " + AgentUser(GetUserName())),
                        id, qm::FromUtf8(blockType)},
                       rows) &&
                   !rows.empty() && !rows[0].empty()) {
            // New visitors from the address meet the block at once.
            ServerVisitorLookups().NoteBlock(site, ParseSqlId(rows[0][0]), value, value, blockType);
            // Reached only after the insert has returned the new row's ID, which NoteBlock needs.
            result = "1";
        }
    }
    CProtocolMessage reply;
    reply.SetHeader("Content-Type", "application/x-block-visitor-rep");
    reply.SetHeader("Succeeded", result);
    reply.SetTarget(uid);
    SendFrame(reply);
}

}  // namespace switchboard
