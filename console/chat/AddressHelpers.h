#pragma once

// The console's helpers for addresses and the texts that carry them: whether a visitor's name
// is really an address, splitting a URL, the search words of a referrer, query texts and URL
// decoding. The escaping the credentials line uses, EscapeUrlText, is the core's
// (console/core/WorkspaceServices.h).

#include <optional>
#include <string>
#include <vector>

#include "console/core/MapNoCaseStrings.h"

namespace console {

// Whether a display name looks like a network address: exactly two non-empty parts between
// colons (an address with a port, or any text with one inner colon); or only digits in its
// non-empty parts between dots (a dotted address, a bare number). An empty text and a dotted
// name with letters are none.
bool IsIpAddressText(const std::string& text);
// Three or more non-empty parts between dots.
bool LooksLikeHostName(const std::string& text);

// The parts of an absolute address "scheme://[user@]host[:port]/path?query#fragment".
struct UrlParts {
    std::string scheme;  // as written, without "://"
    std::string host;    // without brackets around an IPv6 address
    int port = 0;        // 0 when the address names none
    std::string path;    // from the first "/", "?" or "#" after the host to the end
};
// None for a text that is no absolute address with a host.
std::optional<UrlParts> CrackUrl(const std::string& address);

// The address with its path and everything after it removed; unchanged when it has none (or is
// no absolute address).
std::string GetUrlSiteRoot(const std::string& address);

// Appends the search words of a referrer address to the list: the values of the search keys of
// its query ("q", "p", "ask", "searchfor", ... in that order, case not minded, empty ones left
// out); an address without a query counts its path after the first "/" as "q", unless the path
// ends in a file name with a three- or four-letter extension.
void ParseReferrerUrl(const std::string& address, std::vector<std::string>& words);

// The pairs of a query text: split at "&" into non-empty pairs; in each, the first and second
// non-empty runs between "=" are the name and the value (empty when there is none). Names and
// values are form-decoded, values then unescaped once more; a later pair replaces an earlier
// one of the same name (names compare without case).
CMapNoCaseStrings ParseQuery(const std::string& query);

// Form decoding: "+" is a blank, "%" with two hexadecimal digits is that byte; any other "%"
// stays as it is.
std::string UrlDecodeForm(const std::string& text);
// URL unescaping: "%" with two hexadecimal digits is that byte; everything else stays.
std::string UnescapeUrlText(const std::string& text);

// Titles compared without regard to case (ASCII letters): negative, zero or positive as the
// first sorts before, equal to or after the second.
int CompareMapKeys(const std::string& first, const std::string& second);

}  // namespace console
