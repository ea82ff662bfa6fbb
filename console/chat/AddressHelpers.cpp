/*
 * Takes web addresses apart and finds the search words in a referrer. CrackUrl does the splitting;
 * GetUrlSiteRoot and ParseReferrerUrl build on its result, and the latter hands the query to
 * ParseQuery, which cuts it with Pieces and decodes the parts through DecodePercent. The two
 * yes-or-no checks on plain text also work from the number of non-empty pieces. Nothing is kept
 * between calls, and an address that can't be split is reported by an empty optional, not an
 * exception.
 */
#include "console/chat/AddressHelpers.h"

#include <strings.h>

#include <cstdlib>

#include "common/Encoding.h"
#include "common/StringUtil.h"

namespace console {

namespace {

// The non-empty pieces of the text between the separator.
std::vector<std::string> Pieces(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            pieces.push_back(text.substr(start, end - start));
        }
        // Steps over the separator. After the last piece this is one past the length, which ends
        // the loop. For "a&&b" the starts are 0, 2, 3 and 5, and the empty piece at 2 is skipped.
        start = end + 1;
    }
    return pieces;
}

// The first character must be a letter; digits, plus, minus and dot may follow. Plain range checks
// keep the answer independent of the locale.
bool IsSchemeChar(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

std::string DecodePercent(const std::string& text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            out += ' ';
            continue;
        }
        // Both digits must lie inside the text, so "%4" at the end is copied as it stands, as is a
        // percent sign followed by something that isn't hex.
        if (c == '%' && i + 2 < text.size()) {
            const int high = qm::HexDigitValue(text[i + 1]);
            const int low = qm::HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%C3" gives 12 * 16 + 3 = 195. The decoded byte isn't looked at again, so
                // "%2541" becomes "%41" in one pass.
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace

bool IsIpAddressText(const std::string& text) {
    const size_t colonParts = Pieces(text, ':').size();
    if (colonParts == 2) {
        return true;
    }
    const std::vector<std::string> dotted = Pieces(text, '.');
    for (const std::string& part : dotted) {
        for (char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
    }
    return colonParts + dotted.size() + 1 > 2;
}

bool LooksLikeHostName(const std::string& text) {
    return Pieces(text, '.').size() >= 3;
}

std::optional<UrlParts> CrackUrl(const std::string& address) {
    size_t i = 0;
    while (i < address.size() && IsSchemeChar(address[i], i == 0)) {
        ++i;
    }
    if (i == 0 || address.compare(i, 3, "://") != 0) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = address.substr(0, i);
    const size_t authorityStart = i + 3;
    // Cutting here first keeps a colon or "@" in the path or query from being taken for a port or
    // user name.
    size_t authorityEnd = address.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) {
        authorityEnd = address.size();
    }
    std::string authority = address.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    std::string portText;
    // A bracketed host contains colons itself, so the port is looked for after the bracket:
    // "[::1]:80" gives "::1" and 80.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        parts.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            portText = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.rfind(':');
        // Without a colon the count is npos, and substr then takes the whole text.
        parts.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (parts.host.empty()) {
        return std::nullopt;
    }
    // With no digits after the colon, as in "host:", the port keeps its default value.
    if (!portText.empty()) {
        char* end = nullptr;
        const long port = std::strtol(portText.c_str(), &end, 10);
        // Trailing characters leave end short of the terminator, so "80x" is refused. A number too
        // big for long is clamped by strtol and fails the upper limit.
        if (*end != '\0' || port <= 0 || port > 65535) {
            return std::nullopt;
        }
        parts.port = static_cast<int>(port);
    }
    parts.path = address.substr(authorityEnd);
    return parts;
}

std::string GetUrlSiteRoot(const std::string& address) {
    const std::optional<UrlParts> parts = CrackUrl(address);
    if (!parts || parts->path.empty()) {
        return address;
    }
    return address.substr(0, address.size() - parts->path.size());
}

// Appends to words without clearing it. The words come in the order of the key table, not in that
// of the query.
void ParseReferrerUrl(const std::string& address, std::vector<std::string>& words) {
    static const char* const kSearchKeys[] = {
        "q",         "p",           "ask",         "searchfor", "key",        "query",
        "search",    "keyword",     "keywords",    "qry",       "searchitem", "kwd",
        "recherche", "search_text", "search_term", "term",      "terms",      "qq",
        "qry_str",   "qu",          "s",           "k",         "t",          "va"};
    const std::optional<UrlParts> parts = CrackUrl(address);
    if (!parts) {
        return;
    }
    const std::string& path = parts->path;
    CMapNoCaseStrings values;
    const size_t question = path.find('?');
    if (question != std::string::npos) {
        values = ParseQuery(path.substr(question + 1));
    } else if (path.find('/') != std::string::npos) {
        const size_t dot = path.find('.');
        // The distance from the first dot to the end tells a file name with a three or four letter
        // extension: "/index.html" gives 11 - 6 = 5 and yields no words.
        if (dot != std::string::npos && (path.size() - dot == 4 || path.size() - dot == 5)) {
            return;
        }
        // Without a query the path itself is treated as the search text, so "/red+shoes" yields
        // "red shoes".
        values = ParseQuery("q=" + path.substr(path.find('/') + 1));
    }
    for (const char* key : kSearchKeys) {
        std::string value;
        if (values.Lookup(key, value) && !value.empty()) {
            words.push_back(value);
        }
    }
}

CMapNoCaseStrings ParseQuery(const std::string& query) {
    CMapNoCaseStrings map;
    for (const std::string& pair : Pieces(query, '&')) {
        const std::vector<std::string> runs = Pieces(pair, '=');
        // A pair made of nothing but "=" has no runs, and runs[0] below would not exist.
        if (runs.empty()) {
            continue;
        }
        const std::string name = UrlDecodeForm(runs[0]);
        // The value is decoded twice, so "%2541" ends up as "A". The second pass leaves plus signs
        // alone, which keeps a "+" that was sent as "%2B". For "q=" there is one run and the value
        // is empty.
        const std::string value = runs.size() > 1 ? UnescapeUrlText(UrlDecodeForm(runs[1])) : "";
        map.SetAt(name, value);
    }
    return map;
}

std::string UrlDecodeForm(const std::string& text) {
    return DecodePercent(text, true);
}

std::string UnescapeUrlText(const std::string& text) {
    return DecodePercent(text, false);
}

int CompareMapKeys(const std::string& first, const std::string& second) {
    // Gives a negative, zero or positive result like strcmp, ignoring case. The comparison ends at
    // the first zero byte, even if a string goes on after it.
    return strcasecmp(first.c_str(), second.c_str());
}

}  // namespace console
