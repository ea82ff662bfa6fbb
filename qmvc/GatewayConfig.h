#pragma once

#include <map>
#include <string>

// The deployment's settings from "qmvc.config" in the gateway library's own folder: an XML file
// whose "appSettings" elements hold one child per setting with the attributes "key" and "value".
// The file is read once, when the library attaches, before any request; afterwards the map is
// only read, by every request thread, without a lock.
namespace qmvc {

using ConfigMap = std::map<std::string, std::string>;

inline constexpr const char* kConfigFileName = "qmvc.config";

// Keys (compared with case).
inline constexpr const char* kConnectionStringKey = "ConnectionString";
inline constexpr const char* kSmtpServerKey = "SMTPServer";
inline constexpr const char* kDisableVersionInfoKey = "DisableVersionInfo";
inline constexpr const char* kKnowledgeBaseUrlKey = "kburl";
inline constexpr const char* kPipePathKey = "PipePath";
inline constexpr const char* kDigestSaltKey = "DigestSalt";
inline constexpr const char* kServerNameKey = "ServerName";
inline constexpr const char* kKnowledgeBasePathKey = "KnowledgeBasePath";
inline constexpr const char* kMapScriptUrlKey = "MapScriptUrl";
inline constexpr const char* kChartScriptUrlKey = "ChartScriptUrl";
inline constexpr const char* kAnalyticsScriptUrlKey = "AnalyticsScriptUrl";
inline constexpr const char* kAnalyticsSecureScriptUrlKey = "AnalyticsSecureScriptUrl";
inline constexpr const char* kAnalyticsNewScriptUrlKey = "AnalyticsNewScriptUrl";
inline constexpr const char* kAnalyticsNewSecureScriptUrlKey = "AnalyticsNewSecureScriptUrl";

// Where a key of the redirect table goes by default; each key's target is the setting named here.
struct RedirectTarget {
    const char* Request;  // the "rq" value, lower case
    const char* Setting;
};
extern const RedirectTarget kRedirectTargets[];
extern const size_t kRedirectTargetCount;

// Sets the log level to INFO (the gateway's lines carry no tabs), then reads the file into the
// map in use. True when the file was read and holds at least one setting.
bool LoadGatewayConfig();
// The attach step: LoadGatewayConfig, then the shared digest salt from DigestSalt when it is set.
void AttachGateway();
// Reads and parses the file into the given map (emptied first) without touching the map in use.
bool ReadGatewayConfig(ConfigMap& map);
// Parses the XML text into the map; false when it is not XML.
bool ParseGatewayConfig(const std::string& text, ConfigMap& map);

// The configured value; for a key the file leaves out, its default (keys added on this platform
// have one), else "".
std::string GetConfigValue(const std::string& key);
// The map in use, for tests that set it directly.
ConfigMap& GatewayConfig();

// "ConnectionString" as UTF-16; empty when absent.
std::u16string GetGatewayConnectionString();
// The folder of the gateway library, ending with "/".
std::string GetLibraryFolder();
// The whole file; up to five attempts, 100 ms apart, while it is locked or busy.
bool ReadTextFile(const std::string& path, std::string& text);

}  // namespace qmvc
