/*
 * Turns the key and value pairs of the configuration into typed settings, held in one process-wide
 * object. ApplySettings reads through two helpers that treat a missing key like an empty one, and
 * keeps the default where a number is unusable. The visitor silence time goes to the registry's
 * time-outs instead of the settings object.
 */
#include "switchboard/process/ServerSettings.h"

#include <cstdlib>

#include "switchboard/registry/VisitorTimeouts.h"

namespace switchboard {

namespace {

std::string Value(const qm::IniMap& ini, const char* key) {
    auto it = ini.find(key);
    return it == ini.end() ? std::string() : it->second;
}

// Leaves the target alone for empty text, zero or trailing characters: "64k" keeps the default,
// "64" sets 64.
void SetSize(const qm::IniMap& ini, const char* key, size_t& target) {
    std::string text = Value(ini, key);
    if (text.empty()) {
        return;
    }
    char* end = nullptr;
    unsigned long long value = strtoull(text.c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && value > 0) {
        target = static_cast<size_t>(value);
    }
}

}  // namespace

// Callers share this one object without a lock, so it must not change once threads run.
ServerSettings& Settings() {
    static ServerSettings settings;
    return settings;
}

void ApplySettings(const qm::IniMap& ini, ServerSettings& settings) {
    settings.ConnectionString = Value(ini, "ConnectionString");
    if (std::string address = Value(ini, "Address"); !address.empty()) {
        settings.Address = address;
    }
    if (std::string version = Value(ini, "AgentVersion"); !version.empty()) {
        settings.AgentVersion = version;
    }
    // Keys without a default are assigned directly, so a missing key empties the field; those with
    // a default are set only from a non-empty value.
    settings.GeoLocationKey = Value(ini, "GeoLocationKey");
    settings.GeoLocationHost = Value(ini, "GeoLocationHost");
    if (std::string port = Value(ini, "GeoLocationPort"); !port.empty()) {
        long value = strtol(port.c_str(), nullptr, 10);
        if (value > 0 && value < 65536) {
            settings.GeoLocationPort = static_cast<uint16_t>(value);
        }
    }
    settings.KBUrl = Value(ini, "KBUrl");
    // A present key always decides: "yes" in any case turns analytics off, and "no" or an empty
    // value turns them on.
    if (ini.count("DisableAnalytics") != 0) {
        std::string disable = qm::ToUpper(Value(ini, "DisableAnalytics"));
        settings.AnalyticsEnabled = !(disable == "TRUE" || disable == "1" || disable == "YES");
    }
    settings.Peers = Value(ini, "Peers");
    settings.PeerAddress = Value(ini, "PeerAddress");
    settings.CertificateFile = Value(ini, "CertificateFile");
    settings.PrivateKeyFile = Value(ini, "PrivateKeyFile");
    if (std::string pipe = Value(ini, "PipePath"); !pipe.empty()) {
        settings.PipePath = pipe;
    }
    settings.PipeGroup = Value(ini, "PipeGroup");
    SetSize(ini, "PipeWorkers", settings.PipeWorkers);
    SetSize(ini, "AnalyticsQueueSize", settings.AnalyticsQueueSize);
    settings.DigestSalt = Value(ini, "DigestSalt");
    SetSize(ini, "MaxLineLength", settings.MaxLineLength);
    SetSize(ini, "MaxPayloadLength", settings.MaxPayloadLength);
    // Read into a local first, so that the range is checked before the value is narrowed to int.
    size_t rounds = 0;
    SetSize(ini, "PasswordHashIterations", rounds);
    if (rounds > 0 && rounds <= static_cast<size_t>(qm::kMaxPasswordHashIterations)) {
        settings.PasswordHashIterations = static_cast<int>(rounds);
    }
    SetSize(ini, "MaxConnections", settings.MaxConnections);
    SetSize(ini, "MaxPendingSignIns", settings.MaxPendingSignIns);
    SetSize(ini, "MaxPendingSignInsPerAddress", settings.MaxPendingSignInsPerAddress);
    SetSize(ini, "SignInTimeout", settings.SignInTimeout);
    SetSize(ini, "FailedSignInReportSeconds", settings.FailedSignInReportSeconds);
    SetSize(ini, "MaxQueuedOutput", settings.MaxQueuedOutput);
    SetSize(ini, "SendTimeout", settings.SendTimeout);
    SetSize(ini, "MaxBufferedBytes", settings.MaxBufferedBytes);
    SetSize(ini, "MaxVisitorsPerSite", settings.MaxVisitorsPerSite);
    SetSize(ini, "MaxVisitorsPerAddress", settings.MaxVisitorsPerAddress);
    size_t silence = 0;
    SetSize(ini, "VisitorSilenceSeconds", silence);
    if (silence > 0 && silence <= 86400) {
        // Starts from the current time-outs so that setting this one, at most a day, keeps the
        // others.
        VisitorTimeouts timeouts = GetVisitorTimeouts();
        timeouts.VisitorSilenceSeconds = static_cast<int64_t>(silence);
        SetVisitorTimeouts(timeouts);
    }
}

// ":6000" gives "localhost" and "6000"; "example" has no colon, so the whole text is the host and
// the port is "5258".
void SplitAddress(const std::string& address, std::string& host, std::string& port) {
    size_t colon = address.find(':');
    host = address.substr(0, colon);
    port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    if (host.empty()) {
        host = "localhost";
    }
    if (port.empty()) {
        port = "5258";
    }
}

// An empty path stays empty instead of becoming the program folder, so it still reads as not set.
std::string ResolveProgramPath(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return path;
    }
    return qm::GetModuleDir() + path;
}

}  // namespace switchboard
