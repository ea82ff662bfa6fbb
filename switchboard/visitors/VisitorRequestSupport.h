#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>

#include "common/ParamMap.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/VisitAnalytics.h"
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

// The longest visitor name a record keeps or a console is told, in characters.
inline constexpr size_t kMaxDisplayName = 256;

// A visitor's name as the server keeps it: one line, and not longer than kMaxDisplayName.
inline std::string VisitorName(const std::string& name) {
    return CutText(OneLine(name), kMaxDisplayName);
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

// How a request's argument list is written.
enum class ArgumentForm { UrlEncoded, Raw };

// Parses a request's argument list; false when one of the required arguments is missing or
// empty.
inline bool ParseArguments(const std::string& list, std::initializer_list<const char*> required,
                           CParamMap& arguments, ArgumentForm form = ArgumentForm::UrlEncoded) {
    arguments.Parse(list, form == ArgumentForm::UrlEncoded);
    for (const char* name : required) {
        if (arguments.Get(name) == nullptr) {
            return false;
        }
    }
    return true;
}

// A record of another site than the request's: to the request it does not exist. A record that
// no site has claimed yet is any request's to take.
inline bool OfOtherSite(const VisitorRecord& record, const std::string& site) {
    return !BelongsToSite(record, site, SiteScope::Claimable);
}

}  // namespace switchboard::visitor_requests
