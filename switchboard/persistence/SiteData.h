#pragma once

#include <map>
#include <string>

#include "common/QMDataLib.h"
#include "common/SiteSettings.h"
#include "common/Thread.h"
#include "switchboard/registry/Mutexes.h"

// Per-site data kept in the SiteData table: the site settings (with their cache), the offline
// mail settings read by the gateway, and the shared and personal quick-text lists.
namespace switchboard {

enum SiteDataType : int {
    kSiteSettingsData = 1,
    kOfflineMailSettingsData = 2,
    kSharedQuickTextsData = 3,
    kAgentQuickTextsData = 4,  // one row per agent id (the sub-id)
};

using qm::SiteSettings;

inline constexpr const char16_t* kSettingChatRefused = u"Chat refused";
inline constexpr const char16_t* kSettingCallAccepted = u"Call is accepted";
inline constexpr const char16_t* kSettingUrlPushText = u"URLPushText";
inline constexpr const char16_t* kSettingTransferText = u"TransferText";
inline constexpr const char16_t* kSettingChatLeftText = u"ChatLeftText";
inline constexpr const char16_t* kSettingWelcomeMessage = u"Welcome message";
inline constexpr const char16_t* kSettingTyping = u"Typing";

struct SiteSettingDefault {
    const char16_t* Key;
    const char16_t* Value;  // HTML; "%NAME%" is the agent's display name, "%URL%" the address
};

// What a server setting is when the site's value is absent or empty.
inline constexpr SiteSettingDefault kSiteSettingDefaults[] = {
    {kSettingChatRefused, u"Your call cannot be handled at this time.  Try your call again later."},
    {kSettingCallAccepted, u"%NAME% has joined the conversation"},
    {kSettingUrlPushText, u"Opened %URL%"},
    {kSettingTransferText, u"You have been transferred to %NAME%"},
    {kSettingChatLeftText, u"%NAME% has left the conversation"},
    {kSettingWelcomeMessage, u"An agent will be with you momentarily"},
    {kSettingTyping, u"%NAME% is typing"},
};

// The default of a server setting; empty for any other key.
std::u16string DefaultSiteSetting(const std::u16string& key);
// The value of the key in the map, or its default when absent or empty.
std::u16string SettingOrDefault(const SiteSettings& settings, const std::u16string& key);

using qm::ParseSiteSettings;

// Reads the site's settings row with a data-access object of its own and parses it into the map.
// A site without settings, or a database that cannot be read, leaves the map as it was.
void LoadSiteSettings(const std::string& site, SiteSettings& settings);

// A copy of the site's cached settings; loaded (outside the mutex) and cached on first use.
SiteSettings GetSiteSettings(const std::string& site);
// GetSiteSettings, then SettingOrDefault.
std::u16string GetSiteSetting(const std::string& site, const std::u16string& key);
// Loads the site's settings afresh and replaces its cache entry (at every agent sign-in).
void ReloadSiteSettings(const std::string& site);
// Empties the cache (when the server stops).
void ClearSiteSettingsCache();

// The Data (or, with digestWanted, the Digest) of the site's row of that type: with a non-empty
// subId the row of that agent id, otherwise the row without a sub-id. Empty when there is none.
// With db null a data-access object is made for the call; when none can be made, or it cannot
// read the database, throws std::runtime_error("Error accessing database").
std::u16string LoadSiteData(const std::string& subId, int type, const std::string& site,
                            CQMDataLib* db, bool digestWanted);

// Replaces the site's row of that type (with a non-empty subId that agent's row, otherwise the
// row without a sub-id) by one row holding data and digest, in one transaction: true when it was
// committed; on any failure the previous row stays. With db null a data-access object is made
// for the call; when none can be made, throws std::runtime_error("Error accessing database").
bool SaveSiteData(const std::string& subId, const std::string& site, int type,
                  const std::u16string& data, const std::string& digest, CQMDataLib* db);

}  // namespace switchboard
