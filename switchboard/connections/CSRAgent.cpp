/*
 * Runs the command lines of an agent console's connection, from the first challenge to the removal
 * of its entries at the end. OnCommand splits a line and hands it on. The USR steps build on each
 * other: the challenge starts TLS, the digest sets the identity and the credentials set
 * m_bSignedIn, without which presence, session keys and visit states are refused. The first CHG
 * then enters the connection in RegisteredConnections and the site map, and OnClose takes it out
 * again. The agent's shared entries change under the registry mutex, its identity fields under
 * m_fieldsMutex.
 */
#include "switchboard/connections/CSRAgent.h"

#include <poll.h>

#include <chrono>
#include <ctime>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "common/Encoding.h"
#include "common/Log.h"
#include "common/MD5.h"
#include "common/PasswordHash.h"
#include "common/ProtocolMessage.h"
#include "common/QMDataLib.h"
#include "common/StringUtil.h"
#include "switchboard/connections/AgentClientThread.h"
#include "switchboard/connections/AgentCredentials.h"
#include "switchboard/connections/AgentIds.h"
#include "switchboard/connections/SessionGrants.h"
#include "switchboard/connections/SignInThrottle.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/persistence/SiteData.h"
#include "switchboard/process/ServerSettings.h"
#include "switchboard/process/Shutdown.h"
#include "switchboard/registry/AppletRegistry.h"
#include "switchboard/registry/ConnectionRegistry.h"
#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/AgentChatActions.h"
#include "switchboard/visitors/VisitorChat.h"

namespace switchboard {

namespace {

// How much of a peer-chosen id a log line shows.
constexpr size_t kLoggedIdLength = 128;

// While a sign-in waits, shut-down is noticed within this time; a peer that hangs up at once.
constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace

CCSRAgent::CCSRAgent() = default;

CCSRAgent::~CCSRAgent() = default;

// Like the other getters, returns a copy made under the mutex, so the caller may keep the string
// while the connection's thread writes the field. Empty until HandleDigest has accepted an
// identity.
std::string CCSRAgent::GetUserName() {
    CMutexLock lock(&m_fieldsMutex);
    return m_strAgentId;
}

std::string CCSRAgent::GetSiteName() {
    CMutexLock lock(&m_fieldsMutex);
    return m_strSite;
}

std::string CCSRAgent::GetDisplayName() {
    CMutexLock lock(&m_fieldsMutex);
    return m_strDisplayName;
}

bool CCSRAgent::HasIssuedKey(const std::string& key) {
    CMutexLock lock(&m_fieldsMutex);
    return m_issuedKeys.count(key) > 0;
}

void CCSRAgent::SendReply(const std::string& code, const std::string& transactionId) {
    SendTokens({code, transactionId});
}

// False reports a blank or refused line, true one that was handled or ignored. Unknown words and
// commands that throw both end in true, so a failed database call does not count as a refusal.
bool CCSRAgent::OnCommand(const std::string& line) {
    const std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(line));
    if (tokens.empty()) {
        return false;
    }
    const std::string& word = tokens[0];
    try {
        if (word == "PNG") {
            SendLine("QNG\r\n");
            return true;
        }
        if (word == "QNG") {
            // One answer forgives all earlier unanswered PNGs; OnIdle counts from zero again.
            m_nMissedPings = 0;
            return true;
        }
        if (word == "USR") {
            // The flag is read after the handler, because this very line may be the one that
            // completes the sign-in.
            const bool keep = HandleUsr(tokens);
            if (m_bSignedIn) {
                // A console that proved who it is may send whole transcripts and site data.
                AllowFullFrames();
            }
            return keep;
        }
        if (word == "CVR") {
            if (tokens.size() < 2) {
                return false;
            }
            std::string version = Settings().AgentVersion;
            SendTokens({"CVR", tokens[1], "AGENT", version.empty() ? "3.5.0.0" : version});
            return true;
        }
        if (word == "EXT" || word == "CHG" || word == "XFR" || word == "VSC") {
            // Only a signed-in connection acts for its agent.
            if (!m_bSignedIn) {
                return false;
            }
            if (word == "EXT") {
                return HandleExtraInfo(tokens);
            }
            if (word == "CHG") {
                return HandleChange(tokens);
            }
            if (word == "XFR") {
                HandleTransfer(tokens);
                return true;
            }
            // HandleVisitState reads tokens 2 and 3 without a check of its own, so shorter lines
            // must stop here; they are ignored.
            if (tokens.size() >= 4) {
                HandleVisitState(tokens);
            }
            return true;
        }
    } catch (const std::exception& e) {
        FILE_LOG(logERROR) << "Agent command " << word << " failed: " << e.what();
    } catch (...) {
        FILE_LOG(logERROR) << "Agent command " << word << " failed";
    }
    return true;
}

// Picks the sign-in step by tokens 2 and 3: "USR 1 RSH GET" asks for the challenge, "RSH REC"
// brings the digest and "QMA S" the credentials. Token 1 is the transaction id that the replies
// repeat. Any other pair is refused.
bool CCSRAgent::HandleUsr(const std::vector<std::string>& tokens) {
    if (tokens.size() < 4) {
        return false;
    }
    if (tokens[2] == "RSH" && tokens[3] == "GET") {
        return HandleChallenge(tokens);
    }
    if (tokens[2] == "RSH" && tokens[3] == "REC") {
        return HandleDigest(tokens);
    }
    if (tokens[2] == "QMA" && tokens[3] == "S") {
        return HandleCredentials(tokens);
    }
    return false;
}

bool CCSRAgent::HandleChallenge(const std::vector<std::string>& tokens) {
    // One challenge and one switch per connection.
    if (!m_strChallenge.empty() || IsSecure()) {
        return false;
    }
    std::string challenge = qm::NewGuidString();
    if (challenge.empty()) {
        return false;
    }
    m_strChallenge = challenge;
    // Held over both the reply and the start of TLS, so that a line from another thread cannot get
    // between them and reach the console in plain text when it already expects the handshake.
    CMutexLock lock(&GetSendMutex());
    if (!SendTokens({"USR", tokens[1], "RSH", "QMA", challenge})) {
        return false;
    }
    return StartTls(nullptr, true);
}

// Tokens 4 to 6 are the digest, the agent id and the display name. The expected digest is computed
// from the challenge that HandleChallenge stored on this connection.
bool CCSRAgent::HandleDigest(const std::vector<std::string>& tokens) {
    if (tokens.size() < 7) {
        return false;
    }
    // A digest counts only for a challenge that went out in plain text before TLS came up, and
    // never changes the identity of a signed-in connection.
    if (m_strChallenge.empty() || !IsSecure() || m_bSignedIn) {
        return false;
    }
    std::string expected = qm::SaltedMd5Hex(m_strChallenge);
    // Without a digest of its own the server has nothing to compare with, so the step is refused.
    if (expected.empty()) {
        return false;
    }
    if (tokens[4] == expected) {
        std::string site = AgentSite(tokens[5]);
        // An id that yields no site is refused before the first field is written, so the three
        // identity fields are set together or not at all.
        if (site.empty()) {
            return false;
        }
        CMutexLock lock(&m_fieldsMutex);
        m_strAgentId = tokens[5];
        m_strDisplayName = tokens[6];
        m_strSite = site;
    }
    return SendTokens({"USR", tokens[1], "REG", "OK"});
}

// Once Begin has opened an attempt, each return has to be preceded by one Finish: not admitted,
// hung up while waiting, or checked. A new early return after Begin needs its own. Failures return
// false, and a checked one sends its code first.
bool CCSRAgent::HandleCredentials(const std::vector<std::string>& tokens) {
    if (tokens.size() != 6) {
        return false;
    }
    // Credentials travel only inside TLS.
    if (!IsSecure()) {
        return false;
    }
    const std::string& lineId = tokens[4];
    const std::string ownId = GetUserName();
    const std::string site = GetSiteName();
    // The account the attempt is for: the line's user on the identified site.
    const std::string target = AgentUser(lineId) + "@" + (site.empty() ? AgentSite(lineId) : site);
    const std::string peer = GetConn() != nullptr ? GetConn()->GetPeerAddress() : std::string();
    SignInThrottle& throttle = SignInThrottle::Instance();
    const SignInThrottle::Attempt attempt = throttle.Begin(target, peer);
    if (!attempt.admitted) {
        LogFailedSignIn(target, peer, throttle.Finish(attempt, false),
                        ": too many attempts at once");
        return false;
    }
    // A delay of zero goes straight to the check. Otherwise the wait comes before the password is
    // looked at, so right and wrong passwords are slowed alike.
    if (attempt.delay.count() > 0 && !WaitBeforeAnswer(attempt.delay)) {
        LogFailedSignIn(target, peer, throttle.Finish(attempt, false), ": closed while waiting");
        return false;
    }
    std::string code;
    std::u16string displayName;
    try {
        // An empty code means that the credentials were accepted; only then is displayName used.
        code = CheckAgentCredentials(ownId, site, lineId, DecodeSignInPassword(tokens[5]),
                                     displayName);
    } catch (...) {
        // An exception becomes a failure code instead of leaving the method, so that Finish below
        // still runs and the console gets an answer.
        code = "912";
    }
    const SignInThrottle::Failure failure = throttle.Finish(attempt, code.empty());
    if (!code.empty()) {
        LogFailedSignIn(target, peer, failure,
                        attempt.delay.count() > 0
                            ? " after a wait of " + std::to_string(attempt.delay.count()) + " ms"
                            : std::string());
        SendReply(code, tokens[1]);
        return false;
    }
    {
        CMutexLock lock(&m_fieldsMutex);
        // Base64 keeps a name with blanks in one token of a protocol line. This name replaces the
        // one the console sent in the digest step.
        m_strDisplayName = qm::Base64EncodeWide(displayName);
    }
    m_bSignedIn = true;
    // No longer one of the connections waiting for their sign-in.
    CAgentClientThread::SignedIn(this);
    ReloadSiteSettings(site);
    return SendTokens({"USR", tokens[1], "AUTHED", GetDisplayName()});
}

// The throttle decides in Finish whether a failure is logged. Those it held back appear in a later
// logged line as a count with names, so they still leave a trace.
void CCSRAgent::LogFailedSignIn(const std::string& agentId, const std::string& peer,
                                const SignInThrottle::Failure& failure, const std::string& how) {
    if (!failure.log) {
        return;
    }
    FILE_LOG(logWARNING) << "Failed sign-in of " << agentId.substr(0, kLoggedIdLength) << " from "
                         << (peer.empty() ? "an unknown address" : peer) << how
                         << (failure.unlogged > 0 ? "; " + std::to_string(failure.unlogged) +
                                                        " more failed sign-ins were not logged: " +
                                                        failure.unloggedNames
                                                  : std::string());
}

// The delay is spent in slices so that closing is noticed: 250 ms becomes waits of about 100, 100
// and 50 ms, after which nothing is left and the result is true. The steady clock keeps a change
// of the system time from stretching or cutting the wait.
bool CCSRAgent::WaitBeforeAnswer(std::chrono::milliseconds delay) {
    const auto end = std::chrono::steady_clock::now() + delay;
    while (!IsClosing() && !IsShuttingDown()) {
        // Rounded down to whole milliseconds, so a rest of less than 1 ms counts as over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return true;
        }
        CQMSocketConn* conn = GetConn();
        // A peer that hangs up, or a close from another thread, ends the wait at once.
        if (conn == nullptr ||
            conn->WaitFor(POLLRDHUP, static_cast<int>(std::min(left, kWaitSlice).count())) != 0) {
            return false;
        }
    }
    return false;
}

// Answers with one frame that holds the departments, the quick text digests and some server
// settings. A line about another user is refused, but a database error is only logged: the console
// then gets no frame and the result is still true.
bool CCSRAgent::HandleExtraInfo(const std::vector<std::string>& tokens) {
    if (tokens.size() != 3) {
        return false;
    }
    const std::string& lineId = tokens[2];
    const std::string user = AgentUser(lineId);
    if (user.empty() || user != AgentUser(GetUserName())) {
        return false;
    }
    const std::string site = GetSiteName();
    try {
        DataLibPtr db = NewDataLib();
        qm::SqlRows rows;
        if (!db || !db->Query(u"SELECT d.Name FROM Departments d JOIN UserDepartments ud "
                              u"ON d.ID = ud.DepartmentID JOIN Users u ON ud.UserID = u.ID "
                              u"WHERE u.UserName = ? AND u.SiteID = "
                              u"(SELECT ID FROM Sites WHERE Name = ?) ORDER BY d.Name",
                              {qm::FromUtf8(user), qm::FromUtf8(site)}, rows)) {
            throw std::runtime_error("Error accessing database");
        }
        std::vector<std::string> departments;
        std::string list;
        for (const qm::SqlRow& row : rows) {
            if (row.empty() || row[0].empty()) {
                continue;
            }
            // Each name is encoded by itself, because Base64 has no comma: "Sales, EU" and "Help"
            // become two entries with a single comma between them.
            departments.push_back(qm::Base64EncodeWide(row[0]));
            if (!list.empty()) {
                list += ",";
            }
            list += departments.back();
        }
        {
            CMutexLock lock(&m_fieldsMutex);
            m_strDepartmentList = list;
            m_bHasDepartments = true;
        }
        // Before the first "CHG" the list waits on the connection (RegisterAgent writes it): an
        // entry in the site map counts as one of the site's agents.
        SetOwnSiteProperty("Departments", list);
        // With true as the last argument LoadSiteData gives the digest, so only hashes travel
        // here; OnGetData passes false to get the texts themselves. Both calls reuse the open
        // database connection.
        const std::u16string sharedDigest =
            LoadSiteData(std::string(), kSharedQuickTextsData, site, db.get(), true);
        const std::u16string ownDigest =
            LoadSiteData(lineId, kAgentQuickTextsData, site, db.get(), true);
        CProtocolMessage message;
        message.SetHeader("Content-Type", "application/x-extrainfo");
        message.SetHeader("UID", lineId);
        message.SetHeader("GeoIPKey", Settings().GeoLocationKey);
        message.SetHeader("KBURL", Settings().KBUrl);
        message.SetHeader("QTSharedHash", qm::ToUtf8(sharedDigest));
        message.SetHeader("QTHash", qm::ToUtf8(ownDigest));
        message.SetBody(list);
        SendFrame(message);
    } catch (const std::exception& e) {
        FILE_LOG(logERROR) << "Extra information for " << lineId << ": " << e.what();
    }
    return true;
}

// The first CHG is also what brings the agent online. It registers the connection before the
// status is announced, so colleagues get JOI before the first NLN.
bool CCSRAgent::HandleChange(const std::vector<std::string>& tokens) {
    if (tokens.size() < 4) {
        return false;
    }
    // An unknown word leaves the number as it was. Before any known word that is kStatusOther,
    // which the site map holds as "OLN".
    m_nStatus = StatusFromWord(tokens[2], m_nStatus);
    const std::string agentId = GetUserName();
    const std::string site = GetSiteName();
    if (!m_bRegistered) {
        RegisterAgent(tokens[1]);
        // Still unregistered means that the connection ended meanwhile.
        if (!m_bRegistered) {
            return false;
        }
    }
    SetOwnSiteProperty("Status", WordFromStatus(m_nStatus));
    BroadcastToSite(qm::JoinTokens({"NLN", tokens[2], agentId}), site, agentId);
    return true;
}

// Enters the connection under the registry mutex and sends only after releasing it: OUT to a
// replaced connection, then one ILN per colleague to this console, then JOI to the colleagues.
void CCSRAgent::RegisterAgent(const std::string& transactionId) {
    const std::string agentId = GetUserName();
    const std::string site = GetSiteName();
    const std::string displayName = GetDisplayName();
    std::shared_ptr<CQMClientSocket> older;
    {
        // Let go after the hold.
        NamedConnections::Entry removed;
        NamedConnections::Entry replaced;
        // Taking over from an older connection and entering this one stay together, so that the
        // older one's end, running meanwhile, cannot remove what this one enters.
        CMutexLock lock(&RegisteredConnections.Mutex());
        // A connection that has ended stays out, or its entries would outlive it.
        if (m_bEnded) {
            return;
        }
        if (const NamedConnections::Entry* current = RegisteredConnections.FindLocked(agentId)) {
            older = current->Connection;
        }
        if (older.get() == this) {
            older.reset();
        } else if (older) {
            // Marked before the mutex is released, so that the older connection's OnClose, which
            // tests the mark under the same mutex, leaves the new entries in place.
            older->SetReplaced(true);
            RegisteredConnections.RemoveLocked(agentId, older.get(), removed);
        }
        // shared_from_this needs an object that a shared_ptr already owns, so a connection held in
        // any other way must not get here.
        replaced = RegisteredConnections.PutLocked(agentId, {shared_from_this(), std::string()});
        SetSiteConnectionProperty(site, agentId, "Address", Settings().Address);
        SetSiteConnectionProperty(site, agentId, "Base64DisplayName", displayName);
        {
            // The fields mutex is taken inside the registry mutex here. Code that holds the fields
            // mutex must not ask for the registry mutex, or two threads could wait for each other.
            CMutexLock fields(&m_fieldsMutex);
            if (m_bHasDepartments) {
                SetSiteConnectionProperty(site, agentId, "Departments", m_strDepartmentList);
            }
        }
        // One login time per site, kept apart from the agents' entries; OnClose drops it with the
        // last agent.
        SetSiteConnectionProperty(SiteTimeEntry(site), "LastLogin", "Time",
                                  std::to_string(static_cast<long>(time(nullptr))));
        m_bRegistered = true;
        lock.Unlock();
    }
    // Done outside the mutex, because sending may take time and the older connection's OnClose
    // needs that mutex.
    if (older) {
        // Replaced, so its end leaves the registry and the site as they are now. Its own loop
        // writes the line before it closes.
        older->SendLine("OUT OTH\r\n");
        older->Close();
        older.reset();
    }
    for (const auto& [name, properties] : CopySiteConnections(site)) {
        if (name == agentId) {
            continue;
        }
        // The init-capture is there because C++17 does not let a lambda capture a structured
        // binding directly. A missing property reads as an empty string.
        auto value = [&properties = properties](const char* key) {
            auto found = properties.find(key);
            return found != properties.end() ? found->second : std::string();
        };
        SendTokens({"ILN", transactionId, value("Status"), name, "1", value("Base64DisplayName")});
    }
    BroadcastToSite(qm::JoinTokens({"JOI", agentId, displayName}), site, agentId);
}

// A call before the first CHG or after the end is dropped without notice, so a value that must not
// get lost also has to be kept on the connection, as HandleExtraInfo does with the departments.
void CCSRAgent::SetOwnSiteProperty(const std::string& property, const std::string& value) {
    CMutexLock lock(&RegisteredConnections.Mutex());
    // Only while this connection holds the agent's entry; its end removes the entry under the
    // same mutex, so nothing written here outlives it.
    if (m_bRegistered && !IsReplaced() && !m_bEnded) {
        SetSiteConnectionProperty(GetSiteName(), GetUserName(), property, value);
    }
}

void CCSRAgent::HandleTransfer(const std::vector<std::string>& tokens) {
    if (tokens.size() < 3 || tokens[2] != "RS") {
        return;
    }
    std::string key = qm::MakeUniqueKey();
    {
        CMutexLock lock(&m_fieldsMutex);
        // Stored before it is sent: the console may come back with the key on another connection
        // at once, and HasIssuedKey must know it by then.
        m_issuedKeys.insert(key);
    }
    SendTokens({"XFR", tokens[1], "RS", Settings().Address, "V1", key});
}

// Hands the state on to SetVisitState; "9" first tells the visitor that the chat was refused. When
// either check fails, nothing changes and no reply is sent.
void CCSRAgent::HandleVisitState(const std::vector<std::string>& tokens) {
    const std::string& visitorKey = tokens[2];
    const std::string& state = tokens[3];
    const std::string site = GetSiteName();
    // Another site's visitor is none of this agent's business.
    if (IsOtherSiteVisitor(visitorKey, site)) {
        return;
    }
    if (state == "9") {
        // Refusing a chat is for an agent it rang for, not for a colleague's running chat.
        if (!MayRefuseChat(visitorKey, site, GetUserName())) {
            return;
        }
        const std::u16string message =
            SystemMessageLine(NameInto(GetSiteSetting(site, kSettingChatRefused), GetDisplayName()),
                              LineKind::EndsChat);
        // The message is appended to the text for the visitor but replaces the transcript. The
        // record changes before NotifyApplet, so that the applet finds both text and state when it
        // looks.
        UpdateSiteVisitor(visitorKey, site, SiteScope::OwnSite, [&](VisitorRecord& record) {
            record.ToVisitorText += message;
            record.ChatState = kChatRefused;
            record.Transcript = message;
        });
        NotifyApplet(visitorKey, kChatRefused);
    }
    SetVisitState(visitorKey, site, state);
}

// Sends PNG at counts 0, 1 and 2. With no QNG in between, the fourth idle call finds 3 and closes
// the connection.
void CCSRAgent::OnIdle() {
    if (m_nMissedPings <= 2) {
        SendLine("PNG\r\n");
        ++m_nMissedPings;
        return;
    }
    FILE_LOG(logDEBUG) << "Closing due to timeout " << GetUserName() << " " << GetSiteName();
    Close();
}

void CCSRAgent::OnClose(int code) {
    // The exchange lets the removal run once, however often OnClose is called. The flag is set
    // before the mutex is taken: RegisterAgent either sees it and stays out, or has finished its
    // entries, which are then removed here.
    if (!m_bEnded.exchange(true)) {
        const std::string agentId = GetUserName();
        const std::string site = GetSiteName();
        bool removed = false;
        {
            NamedConnections::Entry entry;
            CMutexLock lock(&RegisteredConnections.Mutex());
            // A replaced connection fails this test, so neither the newer one's entries nor the
            // agent's grants are touched.
            if (m_bRegistered && !IsReplaced() &&
                RegisteredConnections.RemoveLocked(agentId, this, entry)) {
                RemoveSiteConnection(site, agentId);
                removed = true;
            } else if (!m_bRegistered && !agentId.empty() &&
                       RegisteredConnections.FindLocked(agentId) == nullptr) {
                // Never registered: nothing of it stays in the site map, though a live
                // connection of the same agent keeps its entry.
                RemoveSiteConnection(site, agentId);
            }
            lock.Unlock();
        }
        if (removed) {
            // Keys rung to this agent are no good once it has signed out.
            RevokeAgentGrants(agentId);
            // The agent's own entry is gone by now, so an empty result means it was the last of
            // its site: there is nobody to tell, and the site's login time goes too.
            if (!CopySiteConnections(site).empty()) {
                BroadcastToSite(qm::JoinTokens({"FLN", agentId}), site, agentId);
            } else {
                RemoveSiteEntry(SiteTimeEntry(site));
            }
        }
    }
    CQMClientSocket::OnClose(code);
}

}  // namespace switchboard
