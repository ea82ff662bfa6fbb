#include "switchboard/persistence/VisitorLookups.h"

#include <ctime>

#include "common/AddressBlocks.h"
#include "common/StringUtil.h"

namespace switchboard {

namespace {

std::u16string LastChatStatement(const char16_t* visitor) {
    return std::u16string(u"SELECT TimeCalled FROM ChatSessions WHERE ") + visitor +
           u" AND SiteName = ? AND TimeCalled IS NOT NULL ORDER BY TimeCalled DESC LIMIT 1";
}

// A stored local date-time "%Y-%m-%d %H:%M:%S" as seconds since 1970, with the offset of that
// date rather than today's (they differ across a daylight-saving change); 0 when it does not parse.
int64_t LocalDateTimeToEpoch(const std::string& text) {
    struct tm parsed = {};
    const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parsed);
    if (end == nullptr) {
        return 0;
    }
    parsed.tm_isdst = -1;
    const time_t t = mktime(&parsed);
    return t == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

}  // namespace

uint32_t AddressBlockNumber(const std::string& address) {
    uint32_t number = 0;
    return qm::AddressBlockNumber(address, number) ? number : 0xFFFFFFFFu;
}

bool IsAddressBlocked(CQMDataLib& db, const std::string& site, const std::string& address) {
    return qm::FirstBlockType(db, site, AddressBlockNumber(address)) == u"2";
}

int64_t GetLastChatTime(CQMDataLib& db, const std::string& site, const std::string& address,
                        const std::string& visitorKey) {
    // An empty address or key would match every other visitor's chat that lacks one.
    std::u16string value;
    bool found = false;
    if (!visitorKey.empty() && !address.empty()) {
        found = db.QueryValue(LastChatStatement(u"(VisitorKey = ? OR IPAddress = ?)"),
                              {qm::FromUtf8(visitorKey), qm::FromUtf8(address), qm::FromUtf8(site)},
                              value);
    } else if (!visitorKey.empty() || !address.empty()) {
        const bool byKey = !visitorKey.empty();
        found =
            db.QueryValue(LastChatStatement(byKey ? u"VisitorKey = ?" : u"IPAddress = ?"),
                          {qm::FromUtf8(byKey ? visitorKey : address), qm::FromUtf8(site)}, value);
    }
    return found ? LocalDateTimeToEpoch(qm::ToUtf8(value)) : 0;
}

}  // namespace switchboard
