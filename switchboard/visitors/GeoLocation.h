#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "switchboard/process/ServerSettings.h"

// Where a visitor's address lies: the local city database (libGeoIP) and, when a key is
// configured, the geolocation web service. The answer to the consoles is always one CSV line.
namespace switchboard {

// The database file, in the program folder.
inline constexpr const char* kGeoLocationFile = "GeoLiteCity.dat";

// "country", "state", "city", "zip", "latitude", "longitude", "dmacode", "areacode" (and, from
// the web service's line only, "isp" and "organization"); a name is present only with a value.
using LocationMap = std::map<std::string, std::string>;

struct GeoLocationSettings {
    std::string Key;   // GeoLocationKey; empty: only the local database is asked
    std::string Host;  // GeoLocationHost; empty: no web lookup either
    uint16_t Port = 80;
    // Bounds on the web lookup, so that a silent service cannot hold a visitor request.
    int ConnectTimeoutMs = 5000;
    int ReadTimeoutMs = 30000;   // one read without data
    int TotalTimeoutMs = 30000;  // the whole exchange
    size_t MaxAnswerBytes = 64 * 1024;
};

GeoLocationSettings GeoLocationSettingsFrom(const ServerSettings& settings);

// Closes a database already open and opens the file in index-cache mode; on failure writes
// "Error opening geolocation database\n" to stderr and answers false. A file that is not a city
// database counts as a failure.
bool OpenGeoLocation(const std::string& path);
// Opens kGeoLocationFile in the program folder.
bool OpenGeoLocation();
void CloseGeoLocation();
bool IsGeoLocationOpen();

// Fills the map from the city record of the address; with no open database, an invalid
// address or no record, the map stays as it was.
void LookupLocation(const std::string& address, LocationMap& location);

// country,state,city,zip,latitude,longitude,dmacode,areacode,"isp","organization" CR LF;
// absent names give empty fields.
std::string FormatLocationLine(const LocationMap& location);

// The service's request target for an address: "http://" host ":8010/f?l=" key "&i=" address.
std::string GeoWebTarget(const GeoLocationSettings& settings, const std::string& address);

// One HTTP/1.0 GET of the target from Host:Port; the body of a 200 answer (everything after
// the first empty line), else empty. A target holding blanks or control characters is not sent.
std::string GeoWebLookup(const GeoLocationSettings& settings, const std::string& target);

// The GEOCSV reply for an address: the web service's line when a key and host are set, the
// address is valid and the service answers something; else the local database's line.
std::string GeoCsv(const GeoLocationSettings& settings, const std::string& address);

}  // namespace switchboard
