/*
 * Moves a finished chat out of the live visitor registry into the database. SaveChatSession first
 * claims the chat in the stored record, then writes it over one connection from NewDataLib inside
 * a single transaction, and tells the visitor lookups only once that has committed. WriteEventLog
 * works alone or as the last step of that transaction, depending on whether the caller hands it a
 * connection.
 */
#include "switchboard/persistence/ChatPersistence.h"

#include <ctime>
#include <exception>
#include <memory>

#include "common/Log.h"
#include "common/ParamMap.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/VisitAnalytics.h"
#include "switchboard/persistence/VisitorLookups.h"
#include "switchboard/registry/LiveRegistry.h"

namespace switchboard {

namespace {

const std::u16string kInsertEvent =
    u"INSERT INTO EventLog (SiteName, EventType, EventData) VALUES (?, ?, NULL)";
// The thirteen placeholders are filled by position, so a change to the column order here needs the
// same change in the parameter list in WriteChat.
const std::u16string kInsertChat =
    u"INSERT INTO ChatSessions (Transcript, Agents, TimeCalled, TimeAnswered, TimeEnded, "
    u"SiteName, DepartmentName, IPAddress, HostName, DisplayName, VisitorKey, SessionData, "
    u"VisitorID) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const std::u16string kInsertTrack =
    u"INSERT INTO VisitorTracks (VisitorSessionID, TimeAccessed, PageID) VALUES (?, ?, ?)";

// Clears the stored record's chat key so that the chat is saved once. False when the stored
// record holds no or another chat key: the chat was claimed by an earlier save.
bool ClaimChat(const std::string& visitorKey, const std::string& chatKey) {
    bool claimed = true;  // removed meanwhile, the caller's copy is all that is left of the chat
    // Comparing and clearing happen in the same callback, so while the record exists a second save
    // of the same chat finds the key gone and gives up.
    UpdateVisitorRecord(visitorKey, [&](VisitorRecord& record) {
        claimed = record.ChatKey == chatKey;
        if (claimed) {
            record.ChatKey.clear();
        }
    });
    return claimed;
}

bool WriteChat(CQMDataLib& db, const VisitorRecord& record, const std::string& visitorKey) {
    CParamMap survey(record.PreChatSurvey);
    const std::string department = survey.GetString("qmvDEPT");
    const std::string displayName =
        record.PreChatSurvey.empty() ? std::string() : record.DisplayName;
    // TimeEnded is the moment of saving, not a time from the record. A visit without an id (-1) is
    // stored as NULL in VisitorID.
    if (!db.Execute(
            kInsertChat,
            {record.Transcript, qm::FromUtf8(record.AnsweringAgent),
             SqlDateTime(record.ChatCalledTime), SqlDateTime(record.ChatAnsweredTime),
             SqlDateTime(time(nullptr)), qm::FromUtf8(record.SiteName), qm::FromUtf8(department),
             qm::FromUtf8(record.IpAddress), qm::FromUtf8(record.HostName),
             qm::FromUtf8(displayName), qm::FromUtf8(visitorKey),
             qm::FromUtf8(record.PreChatSurvey), SqlIdOrNull(record.VisitorSessionId)})) {
        return false;
    }
    for (const auto& [entered, url] : record.VisitedPages) {
        // The page is looked up over the same db, which keeps this step on the connection that
        // holds the transaction.
        const int32_t pageId = GetOrCreatePage(record.SiteName, url, db);
        if (pageId == -1) {
            return false;
        }
        if (!db.Execute(kInsertTrack, {SqlNumber(record.VisitorSessionId), SqlDateTime(entered),
                                       SqlNumber(pageId)})) {
            return false;
        }
    }
    // The event counts as part of the chat: if it cannot be logged, the false returned here makes
    // WriteChatTogether roll back the rows above.
    return WriteEventLog(&db, record.SiteName, kEventChatSaved);
}

// The chat, its pages and its event in one transaction: all of them or none.
bool WriteChatTogether(CQMDataLib& db, const VisitorRecord& record, const std::string& visitorKey) {
    if (!db.BeginTransaction()) {
        return false;
    }
    if (!WriteChat(db, record, visitorKey)) {
        db.AbortTransaction();
        return false;
    }
    return db.CommitTransaction();
}

}  // namespace

bool WriteEventLog(CQMDataLib* db, const std::string& site, int eventType) {
    if (site.empty()) {
        return false;
    }
    DataLibPtr own;
    // With a connection passed in, own stays empty and the insert joins whatever transaction the
    // caller has open; otherwise own keeps the new connection until the return.
    db = UseOrMakeDataLib(db, own);
    if (db == nullptr || !db->Execute(kInsertEvent, {qm::FromUtf8(site), SqlNumber(eventType)})) {
        FILE_LOG(logWARNING) << "An event of type " << eventType << " of site " << site
                             << " could not be logged";
        return false;
    }
    return true;
}

void SaveChatSession(const VisitorRecord& record, const std::string& visitorKey) {
    if (record.SiteName.empty() || record.Transcript.empty() || record.ChatKey.empty()) {
        return;
    }
    // The claim comes before the check for an answer, so an unanswered chat loses its stored key
    // too. The record passed in must be a copy, since the key is still needed for the error
    // message below.
    if (!ClaimChat(visitorKey, record.ChatKey)) {
        return;
    }
    if (record.AnsweringAgent.empty() || record.ChatAnsweredTime == 0) {
        return;  // nobody answered: nothing worth keeping
    }
    bool saved = false;
    // An exception skips AbortTransaction, but unwinding destroys db, and DataLibReturn does not
    // put a connection with an open transaction back into the stock.
    try {
        DataLibPtr db = NewDataLib();
        saved = db && WriteChatTogether(*db, record, visitorKey);
    } catch (const std::exception& e) {
        FILE_LOG(logDEBUG) << "Saving a chat failed: " << e.what();
    }
    if (saved) {
        ServerVisitorLookups().NoteChat(record.SiteName, record.IpAddress, visitorKey,
                                        record.ChatCalledTime);
    } else {
        FILE_LOG(logERROR) << "The chat " << record.ChatKey << " of site " << record.SiteName
                           << " could not be saved";
    }
}

}  // namespace switchboard
