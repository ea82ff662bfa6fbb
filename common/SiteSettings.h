#pragma once

#include <map>
#include <string>

// The settings texts of the SiteData table, which the server and the gateway both read.
namespace qm {

// Setting name to value, as parsed from a settings text.
using SiteSettings = std::map<std::u16string, std::u16string>;

// Adds the settings of a text to the map: lines "key: value" ended by CR LF (the key ends at the
// first colon followed by a blank and may hold blanks); a line without such a colon is skipped;
// the first empty line ends the settings; a later line wins over an earlier one.
void ParseSiteSettings(const std::u16string& text, SiteSettings& settings);

// The settings text that ParseSiteSettings reads back as the same map: one "key: value" line
// ended by CR LF per entry, in the map's order. Entries with an empty value are left out.
std::u16string FormatSiteSettings(const SiteSettings& settings);

// Whether ParseSiteSettings reads the pair back unchanged from FormatSiteSettings' text: a key
// that is not empty and holds no ": " and no line break, a value without a line break.
bool IsStorableSiteSetting(const std::u16string& key, const std::u16string& value);

}  // namespace qm
