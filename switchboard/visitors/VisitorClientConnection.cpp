/*
 * Takes one visitor request line, splits it into tokens and picks a handler by the first one. The
 * handlers here work on visitor records shared with other requests, so they copy what they need
 * out of a record and build the reply afterwards. Replies pass through ReplyLine and end up on the
 * socket or in m_replyText, depending on the reply target. A handler that answers false has
 * refused the request. Tracking does the most: it creates or updates the record, then does the
 * database work and announces the change to the site once the record is released.
 */
#include "switchboard/visitors/VisitorClientConnection.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/ParamMap.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/AnalyticsWriter.h"
#include "switchboard/persistence/ChatPersistence.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/VisitAnalytics.h"
#include "switchboard/persistence/VisitorLookups.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/GeoLocation.h"
#include "switchboard/visitors/VisitorChat.h"
#include "switchboard/visitors/VisitorRequestSupport.h"

namespace switchboard {

using namespace visitor_requests;

namespace {

// A visit records at most this many pages, and as many page ids of at most kMaxPageIdLength.
constexpr size_t kMaxVisitedPages = 50;
constexpr size_t kMaxPageIdLength = 64;
// While an agent of the site signed in this recently, every report is announced, so that the
// new console learns of every active visitor.
constexpr int64_t kFreshSignInSeconds = 90;
// An invitation counts as engaging the visitor for this long.
constexpr int64_t kEngagedSeconds = 30;
// Visit states that the consoles set with invitations and the page takes up.
constexpr int32_t kVisitImageInvitation = 2;
constexpr int32_t kVisitInvitationTaken = 4;
// Tracking sets this state while it answers kShowInvitationImage, so the next report does not
// deliver the same invitation again. kVisitTextShown does the same for kFetchInvitationText. Only
// from these two states can a report lead to kVisitInvitationTaken.
constexpr int32_t kVisitImageShown = 5;
constexpr int32_t kVisitTextShown = 7;
// Tracking reply codes.
constexpr int kShowInvitationImage = 1;
constexpr int kNothingToDo = 2;
constexpr int kFetchInvitationText = 4;

// Stands in for an empty agent or agent list, so that the reply line still carries a value.
const char* const kNoValue = "[QM_NULL]";

// The minimum token count includes the command word. A null handler marks the two presence
// requests, whose handler takes an extra argument and so does not fit this pointer type.
struct Command {
    size_t minTokens;
    bool (CVisitorClientConnection::*handler)(const std::vector<std::string>&);
};

}  // namespace

CVisitorClientConnection::CVisitorClientConnection(ReplyTarget target) : m_target(target) {}

// In capture mode the full length is reported as sent, even when there was nothing to append, so
// callers see the same result as from a complete socket send.
int CVisitorClientConnection::Send(const char* bytes, int length) {
    if (m_target == ReplyTarget::Socket) {
        return CQMClientSocket::Send(bytes, length);
    }
    if (bytes != nullptr && length > 0) {
        m_replyText.append(bytes, static_cast<size_t>(length));
    }
    return length;
}

bool CVisitorClientConnection::OnMessage(const std::string&, const std::string&) {
    return false;
}

bool CVisitorClientConnection::OnCommand(const std::string& line) {
    using Self = CVisitorClientConnection;
    // The fewest tokens each request needs.
    static const std::map<std::string, Command> commands = {
        {"VER", {3, &Self::OnVersion}},
        {"VTCC", {4, &Self::OnTrackVisitor}},
        {"SOL", {3, nullptr}},
        {"SOL2", {3, nullptr}},
        {"GEOCSV", {4, &Self::OnGeoLocation}},
        {"AENG", {4, &Self::OnInvitingAgent}},
        {"AOC", {4, &Self::OnChatAgents}},
        {"VNAME", {3, &Self::OnVisitorName}},
        {"ENG", {3, &Self::OnEngaged}},
        {"CCS", {4, &Self::OnChatClose}},
        {"TXP", {4, &Self::OnOpenChat}},
        {"SVY", {5, &Self::OnSurvey}},
        {"CE", {4, &Self::OnChatExit}},
        {"VMSG", {5, &Self::OnVisitorMessage}},
        {"TYPING", {4, &Self::OnVisitorTyping}},
        {"WHOSTYPING", {4, &Self::OnWhosTyping}},
        {"ENGAGEMSG", {4, &Self::OnInvitationText}},
        {"VCCSTATUS", {4, &Self::OnChatStatus}},
        {"VCCCTRL", {4, &Self::OnChatControl}},
    };
    const std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(line));
    if (tokens.empty()) {
        return false;
    }
    auto it = commands.find(tokens[0]);
    if (it == commands.end()) {
        FILE_LOG(logDEBUG) << "Unknown visitor request " << tokens[0];
        return false;
    }
    // Handlers index their tokens without checking, relying on this test. VTCC, for example, needs
    // 4 tokens because its handler reads tokens[3]. Raise the minimum in the table when a handler
    // starts to read a further token.
    if (tokens.size() < it->second.minTokens) {
        FILE_LOG(logDEBUG) << "Visitor request " << tokens[0] << " with too few tokens";
        return false;
    }
    // Must come before the call below, which would otherwise go through a null member pointer.
    if (it->second.handler == nullptr) {
        return OnSiteOnline(
            tokens, tokens[0] == "SOL2" ? DepartmentForm::UrlEncoded : DepartmentForm::Plain);
    }
    return (this->*(it->second.handler))(tokens);
}

bool CVisitorClientConnection::ReplyLine(const std::string& value) {
    return SendLine(OneLine(value) + "\r\n");
}

bool CVisitorClientConnection::ReplyTokens(const Tokens& tokens) {
    return ReplyLine(qm::JoinTokens(tokens));
}

bool CVisitorClientConnection::OnVersion(const Tokens& tokens) {
    ReplyTokens({"VER", tokens[1], tokens[1]});
    return true;
}

// Applies one page report to the visitor's record. The report callback changes a stored record; if
// there is none, a new record is built and offered for storing, and the callback is used after all
// if another request stored one first. Both ways fill the same local variables, from which the
// steps after the hold decide on events, analytics, the announcement and the reply code.
bool CVisitorClientConnection::OnTrackVisitor(const Tokens& tokens) {
    const std::string& visitorKey = tokens[2];
    const std::string& page = tokens[3];
    CParamMap arguments;
    arguments.Parse(page, true);
    const std::string site = SiteArgument(arguments);
    if (site.empty()) {
        return false;
    }
    int code = kNothingToDo;
    bool changed = false;
    bool blocked = false;
    const int64_t now = Now();
    const std::string url = arguments.GetString("url");
    // Only the list of visited pages gets the shortened address. PageUrl keeps the full one, and
    // the comparison for a new page uses the full one too.
    const std::string visitedUrl = CutText(url, kMaxUrlLength);
    // Null means that the argument was not sent, which differs from an empty value: a report
    // without DisplayName leaves the stored name alone.
    const char* persistentId = arguments.Get("qmvPID");
    const char* givenName = arguments.Get("DisplayName");
    const std::string displayName = givenName != nullptr ? VisitorName(givenName) : std::string();

    // The report applied to a known visitor's record in one hold; the database work it calls for
    // is noted and done after the hold.
    bool otherSite = false;
    std::string storedSite;
    int eventType = 0;
    bool trackPageView = false;
    bool trackVisit = false;
    std::string stateKey;
    auto report = [&](VisitorRecord& record) {
        // Leaves before any write, so a record of another site stays exactly as it was. The
        // refusal itself follows after the hold.
        if (OfOtherSite(record, site)) {
            otherSite = true;
            storedSite = record.SiteName;
            return;
        }
        // The value 2 marks a blocked visitor, as set below for a blocked address. Such a
        // visitor's record is still kept current, but no new page view is noted and nothing is
        // announced.
        blocked = record.BlockState == 2;
        // A waiting invitation goes first, and a qmvS in the same report is then ignored. For
        // example, state 2 answers code 1 and becomes 5; a next report with qmvS=1 turns 5 into 4,
        // notes the image event and answers code 2.
        if (record.VisitState == kVisitImageInvitation) {
            code = kShowInvitationImage;
            record.VisitState = kVisitImageShown;
            changed = true;
        } else if (record.VisitState == kVisitInvited) {
            code = kFetchInvitationText;
            record.VisitState = kVisitTextShown;
            changed = true;
        } else if (const char* shown = arguments.Get("qmvS"); shown != nullptr) {
            // Text that is not a number gives 0 and changes nothing, as does a step of 1 when no
            // invitation has been shown.
            long step = strtol(shown, nullptr, 10);
            if (step == 1 && record.VisitState == kVisitImageShown) {
                eventType = kEventImageInvitationTaken;
                record.VisitState = kVisitInvitationTaken;
                changed = true;
            } else if (step == 1 && record.VisitState == kVisitTextShown) {
                eventType = kEventTextInvitationTaken;
                record.VisitState = kVisitInvitationTaken;
                changed = true;
            }
        }
        // Compares the whole argument list, not just the address, so a change in any argument
        // starts a new page time. A report identical to the last one does not count as a page
        // change.
        if (record.CurrentPage != page) {
            if (persistentId != nullptr) {
                auto& ids = record.PersistentVisitorIds;
                if (ids.size() < kMaxVisitedPages &&
                    std::find(ids.begin(), ids.end(), persistentId) == ids.end()) {
                    ids.push_back(CutText(persistentId, kMaxPageIdLength));
                }
            }
            record.CurrentPage = page;
            record.PageEnteredTime = now;
            changed = true;
            // Other arguments may have changed while the address stayed the same; that is no new
            // page view. Once the visited list is full, new addresses still reach analytics but
            // are no longer listed.
            if (!url.empty() && !blocked && record.PageUrl != url) {
                record.PageUrl = url;
                trackPageView = Settings().AnalyticsEnabled;
                if (record.VisitedPages.size() < kMaxVisitedPages) {
                    record.VisitedPages.emplace_back(now, visitedUrl);
                }
            }
        }
        // Computed after the state and page fields are set, so that the key reflects their new
        // values. Without a change the record keeps its key.
        if (changed) {
            record.StateKey = ComputeStateKey(record);
        }
        record.SiteName = site;
        record.LastRequestTime = now;
        if (givenName != nullptr) {
            record.DisplayName = displayName;
        }
        // Copied out because the announcement is sent after the hold, when the record may no
        // longer be read.
        stateKey = record.StateKey;
    };

    if (!UpdateVisitorRecord(visitorKey, report)) {
        VisitorRecord record;
        const std::string address = arguments.GetString("REMOTE_ADDR");
        bool addressBlocked = false;
        int64_t lastChat = 0;
        // The lookup has three outcomes. A blocked address gives a record with only the block
        // noted, an unblocked one also gets its last chat time and a visit for analytics, and a
        // failed lookup still tracks the visitor but without either.
        if (LookUpNewVisitor(site, address, visitorKey, addressBlocked, lastChat)) {
            if (addressBlocked) {
                record.BlockState = 2;
                blocked = true;
            } else {
                record.LastChatTime = lastChat;
                record.IpAddress = address;
                record.HostName = arguments.GetString("REMOTE_HOST");
                trackVisit = Settings().AnalyticsEnabled;
            }
        } else {
            record.IpAddress = address;
            record.HostName = arguments.GetString("REMOTE_HOST");
        }
        record.ChatState = kChatWaiting;
        record.VisitState = kVisitBrowsing;
        record.SiteName = site;
        record.LastRequestTime = now;
        record.VisitStartTime = now;
        record.PageUrl = url;
        record.CurrentPage = page;
        record.PageEnteredTime = now;
        record.VisitedPages.emplace_back(now, visitedUrl);
        if (persistentId != nullptr) {
            record.PersistentVisitorIds.push_back(CutText(persistentId, kMaxPageIdLength));
        }
        record.DisplayName = displayName;
        record.StateKey = ComputeStateKey(record);
        stateKey = record.StateKey;
        // Stored meanwhile by another first request of the visitor: this report goes onto that
        // record like any later one.
        // The visit is written after the hold (by the analytics writer when it runs), and its id
        // set in the record.
        switch (AddVisitorRecord(visitorKey, record, report)) {
            case VisitorAdded::Added:
                break;
            case VisitorAdded::Existing:
                // The visit belongs to the request that stored the record first. The record built
                // here is dropped, and the callback has put the stored record's state key into
                // stateKey.
                trackVisit = false;
                break;
            case VisitorAdded::Refused:
                return false;
        }
        changed = true;
    }
    // Tested after both ways, since the callback may have met the other site's record in either.
    // Nothing has been written to the database or announced for this report yet, and no reply is
    // sent.
    if (otherSite) {
        FILE_LOG(logWARNING) << "Visitor " << visitorKey << " of site " << storedSite
                             << " reported for site " << site << "; refused";
        return false;
    }
    if (eventType != 0) {
        WriteEventLog(nullptr, site, eventType);
    }
    if (trackVisit) {
        RecordVisit(site, page, visitorKey, now);
    }
    if (trackPageView) {
        RecordPageView(url, site, visitorKey);
    }

    const std::string lastSignIn = GetLastLoginTime(SiteTimeEntry(site));
    // With a sign-in 60 seconds ago even an unchanged report is announced; from 90 seconds on only
    // real changes are. An announcement made for this reason carries the record's existing state
    // key.
    if (!lastSignIn.empty() &&
        now - strtoll(lastSignIn.c_str(), nullptr, 10) < kFreshSignInSeconds) {
        changed = true;
    }
    if (!blocked && changed) {
        MessageHeaders headers = {
            {"Content-Type", "application/x-qmvtnf"}, {"Key", visitorKey}, {"StateKey", stateKey}};
        if (const char* department = arguments.Get("qmDept"); department != nullptr) {
            headers.emplace_back("Department", department);
        }
        SendSiteVisitorUpdate(site, visitorKey, headers);
    }
    // The token after the command word comes back unchanged: a report with 7 there and an image
    // invitation waiting is answered "VTU_R 7 1".
    ReplyTokens({"VTU_R", tokens[1], std::to_string(code)});
    return true;
}

// The reply gives available agents, then all agents, then those available in the department. With
// 2 of 3 agents available and no department asked for, "SOL 1 SITE" gives "SOL_R 1 2 3 0".
bool CVisitorClientConnection::OnSiteOnline(const Tokens& tokens, DepartmentForm form) {
    const std::string site = SiteName(tokens[2]);
    int total = 0;
    int available = 0;
    int availableInDepartment = 0;
    if (tokens.size() == 4) {
        const std::string department =
            form == DepartmentForm::UrlEncoded ? qm::UrlDecode(tokens[3]) : tokens[3];
        CountSiteAgents(site, total, available, &department, &availableInDepartment);
    } else {
        CountSiteAgents(site, total, available, nullptr, nullptr);
    }
    ReplyTokens({"SOL_R", tokens[1], std::to_string(available), std::to_string(total),
                 std::to_string(availableInDepartment)});
    return true;
}

bool CVisitorClientConnection::OnGeoLocation(const Tokens& tokens) {
    ReplyLine(GeoCsv(GeoLocationSettingsFrom(Settings()), tokens[3]));
    return true;
}

// An unknown visitor, one of another site and one without an invitation all leave the agent empty,
// so they get the same reply.
bool CVisitorClientConnection::OnInvitingAgent(const Tokens& tokens) {
    const std::string site = SiteName(tokens[2]);
    std::string agent;
    UpdateSiteVisitor(tokens[3], site, SiteScope::Claimable,
                      [&](VisitorRecord& record) { agent = record.InvitingAgent; });
    ReplyLine(agent.empty() ? kNoValue : agent);
    return true;
}

bool CVisitorClientConnection::OnChatAgents(const Tokens& tokens) {
    CParamMap arguments;
    if (!ParseArguments(tokens[3], {"GID", "SID", "QMSUID"}, arguments)) {
        return false;
    }
    const std::string site = SiteArgument(arguments);
    std::string agents;
    VisitorRecord record;
    // The visitor key alone is not enough: the chat key made from QMSUID and the site must match
    // the record's. Otherwise the list stays empty and the reply is the same as for a chat without
    // agents.
    if (GetVisitorRecord(arguments.GetString("SID"), record) &&
        record.ChatKey == MakeChatKey(arguments.GetString("QMSUID"), site)) {
        for (const std::string& agent : record.ChatAgents) {
            agents += (agents.empty() ? "" : ",") + agent;
        }
    }
    ReplyLine(agents.empty() ? kNoValue : agents);
    return true;
}

bool CVisitorClientConnection::OnVisitorName(const Tokens& tokens) {
    std::string name;
    // A request that names no site sees every visitor.
    UpdateVisitorRecord(tokens[2], [&](VisitorRecord& record) { name = record.DisplayName; });
    ReplyLine(name.empty() ? "Visitor" : name);
    return true;
}

// An invitation made at 1000 still counts at 1029 and no longer at 1030. An unknown visitor, a
// missing agent or an invitation time of 0 gives "0".
bool CVisitorClientConnection::OnEngaged(const Tokens& tokens) {
    bool engaged = false;
    const int64_t now = Now();
    UpdateVisitorRecord(tokens[2], [&](VisitorRecord& record) {
        engaged = !record.InvitingAgent.empty() && record.InvitationTime != 0 &&
                  now - record.InvitationTime < kEngagedSeconds;
    });
    ReplyLine(engaged ? "1" : "0");
    return true;
}

bool CVisitorClientConnection::OnChatClose(const Tokens&) {
    ReplyLine("OK");
    return true;
}

}  // namespace switchboard
