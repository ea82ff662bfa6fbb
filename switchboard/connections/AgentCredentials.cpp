/*
 * Verifies an agent's password against the hash stored in the database and yields a reply code or
 * the display name. CheckAgentCredentials compares the password exactly as given, so any decoding
 * with DecodeSignInPassword has to happen before the call. The check itself goes through a
 * replaceable function, the only state shared between threads here, guarded by its mutex.
 */
#include "switchboard/connections/AgentCredentials.h"

#include <memory>

#include "common/Encoding.h"
#include "common/PasswordHash.h"
#include "common/QMDataLib.h"
#include "common/StringUtil.h"
#include "common/Thread.h"
#include "switchboard/connections/AgentIds.h"
#include "switchboard/persistence/Database.h"
#include "switchboard/process/ServerSettings.h"

namespace switchboard {

namespace {

msdk::Mutex g_passwordCheckMutex;
PasswordCheck g_passwordCheck QM_GUARDED_BY(g_passwordCheckMutex);

bool CheckPassword(const std::string& password, const std::string& stored) {
    PasswordCheck check;
    {
        // Only the copy is made in this block; the check runs after it, so slow hashing never
        // holds up other sign-ins on the mutex.
        CMutexLock lock(&g_passwordCheckMutex);
        check = g_passwordCheck;
    }
    return check ? check(password, stored) : qm::VerifyPassword(password, stored);
}

}  // namespace

void SetPasswordCheckForTesting(PasswordCheck check) {
    CMutexLock lock(&g_passwordCheckMutex);
    g_passwordCheck = std::move(check);
}

std::string CheckAgentCredentials(const std::string& ownId, const std::string& site,
                                  const std::string& lineId, const std::string& password,
                                  std::u16string& displayName) {
    const std::string user = AgentUser(lineId);
    std::string code = "919";
    std::string stored;
    std::u16string name;
    // Only the user part of lineId is compared, and without case: "agent1@acme" and "AGENT1@acme"
    // agree. The lookup then uses site, not a site named in lineId.
    if (!ownId.empty() && !site.empty() && !user.empty() && user == AgentUser(ownId)) {
        DataLibPtr db = NewDataLib();
        qm::SqlRows rows;
        if (!db) {
            code = "911";
        } else if (db->Query(u"SELECT u.ID, u.DisplayName, u.Password FROM Users u JOIN Sites s "
                             u"ON u.SiteID = s.ID WHERE s.Name = ? AND u.UserName = ?",
                             {qm::FromUtf8(site), qm::FromUtf8(user)}, rows) &&
                   !rows.empty() && rows[0].size() >= 3 && ParseSqlId(rows[0][0]) > 0) {
            name = rows[0][1];
            stored = qm::ToUtf8(rows[0][2]);
        }
    }
    // One password check on every path, so that no way to fail is quicker than a wrong password.
    const bool usable = qm::IsPasswordHash(stored);
    const bool matches = CheckPassword(
        password, usable ? stored : qm::DummyPasswordHash(Settings().PasswordHashIterations));
    // Both are needed: a password that happened to match the dummy hash must still fail.
    // displayName stays untouched on failure.
    if (!usable || !matches) {
        return code;
    }
    displayName = name;
    return std::string();
}

std::string DecodeSignInPassword(const std::string& token) {
    std::string out;
    out.reserve(token.size());
    for (size_t i = 0; i < token.size(); ++i) {
        // A malformed or cut-off escape is kept literally. Output is not scanned again: "%41"
        // gives "A" (4 * 16 + 1 = 65), while "%2541" gives "%41".
        if (token[i] == '%' && i + 2 < token.size()) {
            int high = qm::HexDigitValue(token[i + 1]);
            int low = qm::HexDigitValue(token[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(token[i]);
    }
    return out;
}

}  // namespace switchboard
