#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>

#include "common/ParamMap.h"
#include "common/StringUtil.h"
#include "switchboard/registry/LiveRegistry.h"

// Small steps that the visitor request handlers share.
namespace switchboard::visitor_requests {

inline int64_t Now() {
    return static_cast<int64_t>(time(nullptr));
}

// The text without carriage returns and line feeds, for values that replies and one-line
// fields carry: no value can end a reply early or start a line of its own.
inline std::string OneLine(std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

// A site name as it enters with a request: upper-cased, so that visitors meet the agents of
// their site in the maps.
inline std::string SiteName(std::string site) {
    return qm::ToUpper(std::move(site));
}

// The request's site from its "GID" argument.
inline std::string SiteArgument(CParamMap& arguments) {
    return SiteName(arguments.GetString("GID"));
}

// Parses a request's argument list (URL-decoded unless told otherwise); false when one of the
// required arguments is missing or empty.
inline bool ParseArguments(const std::string& list, std::initializer_list<const char*> required,
                           CParamMap& arguments, bool decode = true) {
    arguments.Parse(list, decode);
    for (const char* name : required) {
        if (arguments.Get(name) == nullptr) {
            return false;
        }
    }
    return true;
}

// A record of another site than the request's: to the request it does not exist.
inline bool OfOtherSite(const VisitorRecord& record, const std::string& site) {
    return !site.empty() && !record.SiteName.empty() && record.SiteName != site;
}

// The stored record of the key when it belongs to the site; the caller holds VisitorMapMutex.
inline VisitorRecord* FindRecordLocked(const std::string& visitorKey, const std::string& site) {
    auto it = VisitorMap().find(visitorKey);
    if (it == VisitorMap().end() || OfOtherSite(*it->second, site)) {
        return nullptr;
    }
    return it->second.get();
}

}  // namespace switchboard::visitor_requests
