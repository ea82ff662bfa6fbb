#pragma once

#include <string>

#include "common/QMDataLib.h"
#include "switchboard/registry/VisitorRecord.h"

// Finished chats go to ChatSessions with the pages of the visit (VisitorTracks), and events to
// EventLog.
namespace switchboard {

// EventLog types.
enum : int {
    kEventMissedCall = 10,            // written by the gateway
    kEventImageInvitationTaken = 16,  // the visitor's page took up an image invitation
    kEventChatSaved = 17,
    kEventTextInvitationTaken = 18,  // the visitor's page took up an invitation text
};

// Inserts one EventLog row (site, type, no data; the time by the database's default). Nothing
// for an empty site; with db null a data-access object is made for the call. False, with a
// WARNING, when it could not be written.
bool WriteEventLog(CQMDataLib* db, const std::string& site, int eventType);

// Saves a finished chat from a copy of the visitor's record, taken before its chat fields were
// cleared. Needs SiteName, Transcript and ChatKey. Under its stripe of VisitorMapMutex the chat is
// claimed: the stored record's ChatKey is cleared, and when the stored record holds another (or
// no) chat key the chat was saved already and nothing more happens. Chats without an answering
// agent are not written. Otherwise one ChatSessions row, one VisitorTracks row per visited page and
// the EventLog entry of type 17, in one transaction: when one of them cannot be written none is,
// and the failed save is logged at ERROR with the site and the chat key.
void SaveChatSession(const VisitorRecord& record, const std::string& visitorKey);

}  // namespace switchboard
