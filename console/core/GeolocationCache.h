#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "console/core/ConsoleUi.h"

// The geolocation answers and tables of the visitors' addresses, kept for the run: one per main
// frame. An entry with empty text counts as absent.
class CGeolocationCache {
public:
    // Fetches an address; nullopt when no response arrived (an error page counts as one).
    using Fetcher = std::function<std::optional<std::string>(const std::string& address)>;
    static constexpr size_t kMaxTables = 1000;

    // By default the console's HTTP client.
    CGeolocationCache();
    explicit CGeolocationCache(Fetcher fetcher) : m_fetch(std::move(fetcher)) {}

    std::map<std::string, std::string> tables;
    std::map<std::string, std::string> answers;

    // The gateway's answer for the visitor's address: "?t=geo&ip=<address>&gid=<site>" under the
    // gateway base.
    std::string FetchGeolocation(const std::string& gatewayBase, const std::string& siteId,
                                 const std::string& address);

private:
    Fetcher m_fetch;
};

namespace console {

// The fields of a line split at commas, where a comma inside double quotes does not split;
// leading blanks, tabs and vertical tabs of each field go.
std::vector<std::string> SplitGeolocationFields(const std::string& answer);

}  // namespace console

// The HTML table of the address's geolocation (empty without one), with every field escaped.
std::string BuildGeolocationTable(CGeolocationCache& cache, const std::string& gatewayBase,
                                  const std::string& siteId,
                                  const std::optional<std::string>& address);
