/*
 * Answers requests for site settings and site data with empty values. Functions that take a
 * SiteSettings to fill leave it untouched, and SaveSiteData reports false.
 */
#include "switchboard/SiteData.h"

namespace switchboard {

msdk::Mutex SettingsCacheMutex;

std::u16string DefaultSiteSetting(const std::u16string&) {
    return {};
}
std::u16string SettingOrDefault(const SiteSettings&, const std::u16string&) {
    return {};
}
void ParseSiteSettings(const std::u16string&, SiteSettings&) {}
void LoadSiteSettings(const std::string&, SiteSettings&) {}
SiteSettings GetSiteSettings(const std::string&) {
    return {};
}
// Empty for any site and name, so OnCallAnswer has no template text in which to replace the
// agent's name.
std::u16string GetSiteSetting(const std::string&, const std::u16string&) {
    return {};
}
void ReloadSiteSettings(const std::string&) {}
void ClearSiteSettingsCache() {}
std::u16string LoadSiteData(const std::string&, int, const std::string&, CQMDataLib*, bool) {
    return {};
}
bool SaveSiteData(const std::string&, const std::string&, int, const std::u16string&,
                  const std::string&, CQMDataLib*) {
    return false;
}

}  // namespace switchboard
