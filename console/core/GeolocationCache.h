#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The geolocation answers and tables of the visitors' addresses, kept for the run: one per main
// frame. An entry with empty text counts as absent. Fetching is asynchronous: the answer comes
// later, on the user-interface thread (or at once, from a fetcher that has it).
class CGeolocationCache {
public:
    // What a fetch hands back: the response, or nullopt when none arrived (an error page counts
    // as one).
    using Answer = std::function<void(std::optional<std::string> response)>;
    using Fetcher = std::function<void(const std::string& address, Answer answer)>;
    static constexpr size_t kMaxTables = 1000;

    explicit CGeolocationCache(Fetcher fetcher) : m_fetch(std::move(fetcher)) {}

    std::map<std::string, std::string> tables;
    std::map<std::string, std::string> answers;

    // The gateway's answer for the visitor's address: "?t=geo&ip=<address>&gid=<site>" under the
    // gateway base; done gets it (empty for none). Asked once while an answer is on its way.
    void FetchGeolocation(const std::string& gatewayBase, const std::string& siteId,
                          const std::string& address, std::function<void(const std::string&)> done);

private:
    Fetcher m_fetch;
    // The callers waiting for an address's answer.
    std::map<std::string, std::vector<std::function<void(const std::string&)>>> m_waiting;
};

namespace console {

// The fields of a line split at commas, where a comma inside double quotes does not split;
// leading blanks, tabs and vertical tabs of each field go.
std::vector<std::string> SplitGeolocationFields(const std::string& answer);

}  // namespace console

// The HTML table of the address's geolocation (empty without one), with every field escaped;
// done gets it once it is known (at once when it was built before).
void BuildGeolocationTable(CGeolocationCache& cache, const std::string& gatewayBase,
                           const std::string& siteId, const std::optional<std::string>& address,
                           std::function<void(const std::string& html)> done);
