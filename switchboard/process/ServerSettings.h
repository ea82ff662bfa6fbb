#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/PasswordHash.h"
#include "common/StringUtil.h"

// The server's settings from "app.ini", set once before any thread starts and read-only after.
namespace switchboard {

struct ServerSettings {
    std::string ConnectionString;
    std::string Address = "localhost:5258";
    std::string AgentVersion = "4.0.0.0";
    std::string GeoLocationKey;
    std::string GeoLocationHost;
    uint16_t GeoLocationPort = 80;
    std::string KBUrl;
    bool AnalyticsEnabled = true;
    std::string Peers;
    std::string PeerAddress;
    std::string CertificateFile;
    std::string PrivateKeyFile;
    std::string PipePath = "/run/quillmere/quillmerevcpipe";
    // The group the pipe's socket file belongs to, so that a gateway of that group may connect;
    // empty: the server's own group.
    std::string PipeGroup;
    // Threads that answer pipe requests.
    size_t PipeWorkers = 8;
    // Visits and page views waiting for the analytics writer; more are dropped.
    size_t AnalyticsQueueSize = 100000;
    std::string DigestSalt;
    size_t MaxLineLength = 64 * 1024;
    size_t MaxPayloadLength = 16 * 1024 * 1024;
    // Rounds of the hashes the server writes, and of the dummy hash that an unknown agent's
    // sign-in is checked against, so that it takes as long as a wrong password.
    int PasswordHashIterations = qm::kPasswordHashIterations;
    // Connections served at once; more are closed as they come. Connections that wait for their
    // sign-in do not count: they have a bound of their own, beyond which the one that has waited
    // longest is closed, a bound per client address, beyond which a new one is closed as it
    // comes, and a time for the whole sign-in, in seconds.
    size_t MaxConnections = 1000;
    size_t MaxPendingSignIns = 4096;
    size_t MaxPendingSignInsPerAddress = 64;
    size_t SignInTimeout = 30;
    // Seconds between the WARNING lines that name every agent id and address with failed
    // sign-ins since the last one.
    size_t FailedSignInReportSeconds = 60;
    // Bytes waiting to be written to one connection before it is closed.
    size_t MaxQueuedOutput = 4 * 1024 * 1024;
    // Seconds that waiting output may go without the peer taking any of it.
    size_t SendTimeout = 120;
    // Bytes that all connections together may hold in their buffers.
    size_t MaxBufferedBytes = 256 * 1024 * 1024;
    // Visitors one site, and one address, may have at once; a new one past either is refused.
    size_t MaxVisitorsPerSite = 100000;
    size_t MaxVisitorsPerAddress = 1000;
};

// The process-wide settings.
ServerSettings& Settings();

// Applies the keys of a read configuration over the defaults.
void ApplySettings(const qm::IniMap& ini, ServerSettings& settings);

// Host and port of an address "host:port", split at the first ":"; "localhost" and "5258" fill
// an empty part.
void SplitAddress(const std::string& address, std::string& host, std::string& port);

// A path relative to the program folder is taken from there.
std::string ResolveProgramPath(const std::string& path);

}  // namespace switchboard
