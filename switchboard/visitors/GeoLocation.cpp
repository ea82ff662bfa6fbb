/*
 * Finds the location of an IPv4 address and returns it as one comma-separated line. GeoCsv joins
 * the two sources: with a key set it asks a web host, and without a key or a usable answer it
 * reads the local GeoIP city database. That database is one shared handle, which must be opened
 * before lookups find anything and which geoMutex guards during opening, closing and reading. The
 * web request runs over a non-blocking socket whose waits are limited by the settings, and its
 * failures come back as an empty string.
 */
#include "switchboard/visitors/GeoLocation.h"

#include <GeoIPCity.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "common/AddressBlocks.h"
#include "common/Log.h"
#include "common/StringUtil.h"
#include "common/Thread.h"

namespace switchboard {

namespace {

// The handle is opened at start-up and closed at the end, while lookups may run on any thread.
msdk::Mutex geoMutex;
GeoIP* geoDatabase QM_GUARDED_BY(geoMutex) = nullptr;

// Clearing the pointer makes a repeated close do nothing and lets IsGeoLocationOpen and
// LookupLocation see that no database is open.
void CloseLocked() QM_REQUIRES(geoMutex) {
    if (geoDatabase != nullptr) {
        GeoIP_delete(geoDatabase);
        geoDatabase = nullptr;
    }
}

// A missing or empty value makes no entry, and Field later turns the absent entry into an empty
// column.
void PutText(LocationMap& location, const char* name, const char* value) {
    if (value != nullptr && *value != '\0') {
        location[name] = value;
    }
}

// Zero is taken as no value, so a coordinate of exactly 0 gives an empty column. Other values get
// six decimals: 51.5 becomes "51.500000".
void PutFloat(LocationMap& location, const char* name, float value) {
    if (value != 0) {
        char text[64];
        snprintf(text, sizeof text, "%f", static_cast<double>(value));
        location[name] = text;
    }
}

void PutInt(LocationMap& location, const char* name, int value) {
    if (value != 0) {
        location[name] = std::to_string(value);
    }
}

std::string Field(const LocationMap& location, const char* name) {
    auto it = location.find(name);
    return it == location.end() ? std::string() : it->second;
}

// A blank would end the request's target early and a line break would begin a new line of the
// request. The unsigned type lets bytes from 0x80 up pass; as negative chars they would fail the
// comparison.
bool IsSafeTargetByte(unsigned char c) {
    return c > 0x20 && c != 0x7F;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as waiting without end.
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the events, retrying on signals; false on time-out or failure.
bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The remaining time is worked out anew in each round, so repeated signals cannot stretch
        // the wait.
        int rc = poll(&p, 1, RemainingMs(deadline));
        // poll also returns a positive count for an error or a hang-up; the caller learns of it
        // from the send, recv or getsockopt that follows.
        if (rc > 0) {
            return true;
        }
        if (rc == 0 || errno != EINTR) {
            return false;
        }
    }
}

class Socket {
public:
    // Owns the descriptor, so that GeoWebLookup can return early at any step without closing it;
    // -1 means that there is none.
    ~Socket() {
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
            close(fd);
        }
    }
    int fd = -1;
};

// A non-blocking IPv4 stream socket connected within the time-out, or -1 in s.fd.
bool Connect(Socket& s, const GeoLocationSettings& settings) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(settings.Port);
    if (getaddrinfo(settings.Host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
        FILE_LOG(logWARNING) << "Geolocation host " << settings.Host << " does not resolve";
        return false;
    }
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool connected = false;
    if (s.fd >= 0) {
        int rc = connect(s.fd, found->ai_addr, found->ai_addrlen);
        if (rc == 0) {
            connected = true;
        } else if (errno == EINPROGRESS && WaitFor(s.fd, POLLOUT, settings.ConnectTimeoutMs)) {
            // Writable means only that the connection attempt has ended. SO_ERROR holds its
            // outcome, and 0 means connected.
            int error = 0;
            socklen_t length = sizeof error;
            connected = getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    // Freed only here, since connect reads the address from this list. Only the first address
    // found is tried.
    freeaddrinfo(found);
    if (!connected) {
        FILE_LOG(logWARNING) << "Cannot connect to the geolocation host " << settings.Host << ":"
                             << settings.Port;
    }
    return connected;
}

bool SendAll(int fd, const std::string& data, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < data.size()) {
        if (!WaitFor(fd, POLLOUT, RemainingMs(deadline))) {
            return false;
        }
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
        // default ends the whole server.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        // An interrupted or not yet possible send goes round again; the deadline in WaitFor ends
        // the loop if nothing gets through.
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        if (n > 0) {
            sent += static_cast<size_t>(n);
        }
    }
    return true;
}

// Reads until the peer closes, a read fails, a read waits too long, the whole exchange takes
// too long or the answer reaches its size limit.
std::string ReceiveAll(int fd, const GeoLocationSettings& settings, Clock::time_point deadline) {
    std::string answer;
    char piece[254];
    while (answer.size() < settings.MaxAnswerBytes) {
        // The shorter limit wins: with a read time-out of 5000 ms and 1200 ms left of the whole
        // exchange, the wait is 1200 ms.
        int wait = std::min(settings.ReadTimeoutMs, RemainingMs(deadline));
        if (!WaitFor(fd, POLLIN, wait)) {
            break;
        }
        // The request is cut to the room that is left, so the answer cannot pass its limit. With a
        // limit of 1000 bytes and three full pieces (762 bytes) read, at most 238 more are asked
        // for.
        ssize_t n =
            recv(fd, piece, std::min(sizeof piece, settings.MaxAnswerBytes - answer.size()), 0);
        if (n > 0) {
            answer.append(piece, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    // What arrived before a time-out or failure is returned too; GeoWebLookup judges it by its
    // header.
    return answer;
}

// "HTTP/1.x 200 ..." on the first line.
bool IsSuccessStatus(const std::string& answer) {
    if (answer.compare(0, 7, "HTTP/1.") != 0) {
        return false;
    }
    // In "HTTP/1.0 200 OK" the blank is at 8, the code at 9 to 11, and the character at 12 must be
    // a blank or a carriage return, unless the text ends there. A longer number such as 2000 is
    // not taken for 200.
    size_t blank = answer.find(' ');
    return blank != std::string::npos && answer.compare(blank + 1, 3, "200") == 0 &&
           (answer.size() == blank + 4 || answer[blank + 4] == ' ' || answer[blank + 4] == '\r');
}

}  // namespace

GeoLocationSettings GeoLocationSettingsFrom(const ServerSettings& settings) {
    GeoLocationSettings geo;
    geo.Key = settings.GeoLocationKey;
    geo.Host = settings.GeoLocationHost;
    geo.Port = settings.GeoLocationPort;
    return geo;
}

bool OpenGeoLocation(const std::string& path) {
    CMutexLock lock(&geoMutex);
    // The old database is closed before the new one is tried, so after a failed opening none is
    // open.
    CloseLocked();
    // GEOIP_SILENCE: the library's own messages would repeat ours.
    GeoIP* database = GeoIP_open(path.c_str(), GEOIP_INDEX_CACHE | GEOIP_SILENCE);
    if (database != nullptr) {
        // LookupLocation reads city records, which only the two city editions hold; a file of
        // another kind is closed again and counts as not opened.
        int edition = GeoIP_database_edition(database);
        if (edition != GEOIP_CITY_EDITION_REV1 && edition != GEOIP_CITY_EDITION_REV0) {
            GeoIP_delete(database);
            database = nullptr;
        }
    }
    if (database == nullptr) {
        fputs("Error opening geolocation database\n", stderr);
        return false;
    }
    // City names are stored in Latin-1; everything else in the server is UTF-8.
    GeoIP_set_charset(database, GEOIP_CHARSET_UTF8);
    geoDatabase = database;
    return true;
}

bool OpenGeoLocation() {
    return OpenGeoLocation(qm::GetModuleDir() + kGeoLocationFile);
}

void CloseGeoLocation() {
    CMutexLock lock(&geoMutex);
    CloseLocked();
}

bool IsGeoLocationOpen() {
    CMutexLock lock(&geoMutex);
    return geoDatabase != nullptr;
}

void LookupLocation(const std::string& address, LocationMap& location) {
    uint32_t number = 0;
    // Text that is not an IPv4 address leaves the map as it was.
    if (!qm::ParseIpv4Address(address, number)) {
        return;
    }
    // Held until the record has been read, so that CloseGeoLocation on another thread cannot
    // delete the handle in the middle of a lookup.
    CMutexLock lock(&geoMutex);
    if (geoDatabase == nullptr) {
        return;
    }
    GeoIPRecord* record = GeoIP_record_by_ipnum(geoDatabase, number);
    if (record == nullptr) {
        return;
    }
    PutText(location, "country", record->country_name);
    PutText(location, "state", record->region);
    PutText(location, "city", record->city);
    PutText(location, "zip", record->postal_code);
    PutFloat(location, "latitude", record->latitude);
    PutFloat(location, "longitude", record->longitude);
    PutInt(location, "dmacode", record->dma_code);
    PutInt(location, "areacode", record->area_code);
    // The record owns the texts read above, so it may be deleted only after the last of them is in
    // the map.
    GeoIPRecord_delete(record);
}

// Absent fields keep their place as empty columns, so the positions are fixed. Only a country and
// a city give France,,Paris,,,,,,"","" and the line end. LookupLocation does not fill the last
// two, quoted fields.
std::string FormatLocationLine(const LocationMap& location) {
    std::string line = Field(location, "country");
    for (const char* name :
         {"state", "city", "zip", "latitude", "longitude", "dmacode", "areacode"}) {
        line += ",";
        line += Field(location, name);
    }
    line += ",\"" + Field(location, "isp") + "\",\"" + Field(location, "organization") + "\"\r\n";
    return line;
}

std::string GeoWebTarget(const GeoLocationSettings& settings, const std::string& address) {
    return "http://" + settings.Host + ":8010/f?l=" + settings.Key + "&i=" + address;
}

std::string GeoWebLookup(const GeoLocationSettings& settings, const std::string& target) {
    if (target.empty() || settings.Host.empty()) {
        return std::string();
    }
    for (unsigned char c : target) {
        if (!IsSafeTargetByte(c)) {
            FILE_LOG(logWARNING) << "Geolocation request not sent: the target holds a blank or "
                                    "control character";
            return std::string();
        }
    }
    // Taken before connecting, so the time spent on that is lost to sending and receiving: with
    // 10000 ms in total and 3000 ms for the connection, 7000 ms remain.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(settings.TotalTimeoutMs);
    Socket s;
    if (!Connect(s, settings)) {
        return std::string();
    }
    // Under HTTP/1.0 without a keep-alive header the host closes the connection after its answer,
    // and that close is the normal end of ReceiveAll.
    if (!SendAll(s.fd, "GET " + target + " HTTP/1.0\r\n\r\n", deadline)) {
        return std::string();
    }
    std::string answer = ReceiveAll(s.fd, settings, deadline);
    // An answer cut off before the blank line that ends the header is dropped. The body starts 4
    // characters further on, behind the two line ends.
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos || !IsSuccessStatus(answer)) {
        return std::string();
    }
    return answer.substr(end + 4);
}

std::string GeoCsv(const GeoLocationSettings& settings, const std::string& address) {
    uint32_t number = 0;
    // The address is parsed only as a check, so that nothing but an IPv4 address goes into the web
    // request; the number itself is not used.
    if (!settings.Key.empty() && qm::ParseIpv4Address(address, number)) {
        std::string body = GeoWebLookup(settings, GeoWebTarget(settings, address));
        // The line goes into a one-line pipe reply.
        std::string line;
        // Line ends inside the body vanish without a substitute: "a,b\r\nc" becomes "a,bc", and a
        // single line end is put behind it.
        for (char c : body) {
            if (c != '\r' && c != '\n') {
                line += c;
            }
        }
        if (!line.empty()) {
            return line + "\r\n";
        }
    }
    LocationMap location;
    // Also reached for an address that does not parse. The map then stays empty and the reply is a
    // line of empty columns, not an empty string.
    LookupLocation(address, location);
    return FormatLocationLine(location);
}

}  // namespace switchboard
