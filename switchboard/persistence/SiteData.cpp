/*
 * Builds parameterised statements for single rows of the SiteData table and keeps a process-wide
 * cache of parsed settings above them. Reads and writes pass through ReadSiteData and
 * WriteSiteData, which report failure as false; the public functions turn that into a log line, a
 * result or an exception. GetSiteSettings answers from the cache and otherwise goes through
 * LoadSiteSettings and StoreSiteSettings. SaveSiteData leaves the cache alone, so settings already
 * cached stay as they are until ReloadSiteSettings or ClearSiteSettingsCache runs.
 */
#include "switchboard/persistence/SiteData.h"

#include <memory>
#include <stdexcept>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "switchboard/persistence/Database.h"

namespace switchboard {

namespace {

constexpr const char* kDatabaseError = "Error accessing database";

// The statement's row key: type, site and the sub-id. Rows without a sub-id are matched in both
// forms, as the unique key treats them alike.
std::u16string SiteDataStatement(const char16_t* head, bool withSubId, const char16_t* tail = u"") {
    // Callers push type, then site, and the sub-id as a third value only when withSubId is true;
    // the other form has just two placeholders.
    return std::u16string(head) + u" FROM SiteData WHERE DataType = ? AND SiteName = ? AND " +
           (withSubId ? u"SubID = ?" : u"(SubID IS NULL OR SubID = '')") + tail;
}

// The order here is site, data, type, digest, sub-id, unlike the key of SiteDataStatement, which
// starts with the type.
const std::u16string kInsertData =
    u"INSERT INTO SiteData (SiteName, Data, DataType, Digest, SubID) VALUES (?, ?, ?, ?, ?)";

// Guarded by SettingsCacheMutex.
std::map<std::string, SiteSettings>& SiteSettingsCache() {
    static std::map<std::string, SiteSettings> cache;
    return cache;
}

// Reads the row into value; false when the database could not be read. No row leaves value empty.
bool ReadSiteData(CQMDataLib& db, const std::string& subId, int type, const std::string& site,
                  bool digestWanted, std::u16string& value) {
    // Cleared first, so that neither a failed read nor a missing row leaves the caller's old text
    // in place.
    value.clear();
    qm::SqlParams params = {SqlNumber(type), qm::FromUtf8(site)};
    if (!subId.empty()) {
        params.push_back(qm::FromUtf8(subId));
    }
    const std::u16string statement = SiteDataStatement(
        digestWanted ? u"SELECT Digest" : u"SELECT Data", !subId.empty(), u" LIMIT 1");
    qm::SqlRows rows;
    if (!db.Query(statement, params, rows)) {
        return false;
    }
    if (!rows.empty() && !rows[0].empty()) {
        value = rows[0][0];
    }
    return true;
}

bool WriteSiteData(CQMDataLib& db, const std::string& subId, const std::string& site, int type,
                   const std::u16string& data, const std::string& digest) {
    // Delete and insert commit together: a failed insert must not lose the stored row.
    if (!db.BeginTransaction()) {
        return false;
    }
    qm::SqlParams key = {SqlNumber(type), qm::FromUtf8(site)};
    if (!subId.empty()) {
        key.push_back(qm::FromUtf8(subId));
    }
    // A missing sub-id is stored as NULL, while the delete also matches the empty string, so a row
    // of either form gives way to one with NULL.
    const qm::SqlParam subIdValue = subId.empty() ? qm::SqlNull : qm::SqlParam(qm::FromUtf8(subId));
    if (db.Execute(SiteDataStatement(u"DELETE", !subId.empty()), key) &&
        db.Execute(kInsertData,
                   {qm::FromUtf8(site), data, SqlNumber(type), qm::FromUtf8(digest), subIdValue}) &&
        db.CommitTransaction()) {
        return true;
    }
    // Reached when the delete, the insert or the commit fails. Ending the transaction matters
    // because db may belong to the caller, who goes on using it.
    db.AbortTransaction();
    return false;
}

void StoreSiteSettings(const std::string& site, SiteSettings settings) {
    CMutexLock lock(&SettingsCacheMutex);
    SiteSettingsCache()[site] = std::move(settings);
}

}  // namespace

std::u16string DefaultSiteSetting(const std::u16string& key) {
    for (const SiteSettingDefault& entry : kSiteSettingDefaults) {
        if (key == entry.Key) {
            return entry.Value;
        }
    }
    return std::u16string();
}

std::u16string SettingOrDefault(const SiteSettings& settings, const std::u16string& key) {
    auto it = settings.find(key);
    // An empty stored value counts as absent, so a site cannot blank a text that has a default:
    // "Typing" stored as "" still gives "%NAME% is typing".
    if (it != settings.end() && !it->second.empty()) {
        return it->second;
    }
    return DefaultSiteSetting(key);
}

void LoadSiteSettings(const std::string& site, SiteSettings& settings) {
    DataLibPtr db = NewDataLib();
    if (!db) {
        return;
    }
    std::u16string text;
    if (!ReadSiteData(*db, std::string(), kSiteSettingsData, site, false, text)) {
        FILE_LOG(logWARNING) << "The settings of site " << site << " could not be read";
        return;
    }
    ParseSiteSettings(text, settings);
}

SiteSettings GetSiteSettings(const std::string& site) {
    {
        // The inner block drops the lock before the database is read, so a slow load does not hold
        // up threads whose site is cached. The result is a copy, as the map entry may be replaced
        // once the lock is gone.
        CMutexLock lock(&SettingsCacheMutex);
        auto it = SiteSettingsCache().find(site);
        if (it != SiteSettingsCache().end()) {
            return it->second;
        }
    }
    // Loaded outside the mutex: two threads may load the same site, the last one is kept.
    SiteSettings settings;
    LoadSiteSettings(site, settings);
    StoreSiteSettings(site, settings);
    return settings;
}

std::u16string GetSiteSetting(const std::string& site, const std::u16string& key) {
    return SettingOrDefault(GetSiteSettings(site), key);
}

void ReloadSiteSettings(const std::string& site) {
    // Starts from an empty map, so keys that have gone from the stored row vanish from the cache
    // entry too.
    SiteSettings settings;
    LoadSiteSettings(site, settings);
    StoreSiteSettings(site, std::move(settings));
}

void ClearSiteSettingsCache() {
    CMutexLock lock(&SettingsCacheMutex);
    SiteSettingsCache().clear();
}

std::u16string LoadSiteData(const std::string& subId, int type, const std::string& site,
                            CQMDataLib* db, bool digestWanted) {
    std::u16string value;
    // With the caller's object a failed read is logged and gives empty text, the same result as no
    // row; with an object made here it throws.
    if (db != nullptr) {
        if (!ReadSiteData(*db, subId, type, site, digestWanted, value)) {
            FILE_LOG(logWARNING) << "Site data " << type << " of site " << site
                                 << " could not be read";
        }
        return value;
    }
    DataLibPtr own = NewDataLib();
    if (!own || !ReadSiteData(*own, subId, type, site, digestWanted, value)) {
        throw std::runtime_error(kDatabaseError);
    }
    return value;
}

bool SaveSiteData(const std::string& subId, const std::string& site, int type,
                  const std::u16string& data, const std::string& digest, CQMDataLib* db) {
    // Must live as long as db is used, since db may point to the object it holds.
    DataLibPtr own;
    db = UseOrMakeDataLib(db, own);
    if (db == nullptr) {
        throw std::runtime_error(kDatabaseError);
    }
    if (!WriteSiteData(*db, subId, site, type, data, digest)) {
        FILE_LOG(logERROR) << "Site data " << type << " of site " << site
                           << " could not be saved; the stored data is kept";
        return false;
    }
    return true;
}

}  // namespace switchboard
