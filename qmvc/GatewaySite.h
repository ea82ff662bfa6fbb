#pragma once

#include <cstdint>
#include <string>

#include "common/QMDataLib.h"
#include "common/SiteSettings.h"

class CGatewayRequest;

// Per-site data the gateway reads from the database, and the request-independent services that
// several handlers share: the gateway's own addresses and new session ids.
namespace qmvc {

enum SiteDataType : int {
    kSiteSettingsType = 1,
    kOfflineMailSettingsType = 2,
};

// Reads the site's row of the type afresh (no cache) into the map; a null site, a missing row or
// a database that cannot be read leaves the map as it was.
void LoadGatewaySiteData(const char* site, qm::SiteSettings& map, int type);

// The site setting as UTF-8 when present and not empty, else its default. Defaults that are image
// paths in the gateway's folder get imageBase in front (the monitoring script, which runs inside
// the site's pages, passes the gateway's absolute folder address; pages served from the gateway
// pass nothing and keep them relative). Keys without a default give "".
std::string GetSiteSetting(const qm::SiteSettings& settings, const std::u16string& key,
                           const std::string& imageBase = std::string());

// True for a client on this host or in a private network: IPv4 127/8, 10/8, 172.16/12,
// 192.168/16 and 169.254/16; IPv6 ::1, fc00::/7 and fe80::/10.
bool IsLocalNetworkAddress(const std::string& address);

// True when the first BlockedIPs range of the site that holds the address has BlockType 1 or 2.
// False for a null site or data access, an address that is not dotted IPv4, or a failed query.
bool IsGatewayAddressBlocked(CQMDataLib* db, const char* site, const std::string& address);

// Whether the site has a department of that name (compared as the database compares names).
// False without data access or for a name longer than any department's.
bool IsSiteDepartment(const char* site, const std::string& department);

// One EventLog row of type 10 (a missed chat) for the site with the data (or NULL); the time is
// the database's default. Nothing without a data-access object.
void WriteMissedChatEvent(const char* site, const char* data, CQMDataLib* db);

// The server variable HTTPS, lower-cased, is "on".
bool IsHttps(const CGatewayRequest& request);
// SERVER_NAME when it is a host name or address; otherwise (it comes from the Host header and is
// copied into pages) the configured ServerName.
std::string GetServerName(const CGatewayRequest& request);
// Scheme, server name and, on a port other than the scheme's default, ":" and the port, then "/".
std::string GetSiteRoot(const CGatewayRequest& request);
// The same up to the port, then SCRIPT_NAME: the address every link and form of the gateway's
// pages points at.
std::string GetScriptUrl(const CGatewayRequest& request);
// The folder of GetScriptUrl, ending with "/": where the gateway's static files are.
std::string GetGatewayFolderUrl(const CGatewayRequest& request);
// The address of a script or file that a setting names: as it is when it has a scheme ("http:",
// "https:") or starts with "/", otherwise in the gateway's folder, made absolute because some
// pages are shown without a base address.
std::string AbsoluteGatewayAddress(const CGatewayRequest& request, const std::string& address);

// A random (version 4) UUID as 32 lower-case hexadecimal digits, from a cryptographic source.
std::string NewSessionId();

}  // namespace qmvc
