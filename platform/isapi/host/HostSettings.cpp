/*
 * Collects the host's settings from a file and from the arguments and checks both through the same
 * function. The arguments are parsed first, since they may name the file, but are applied last.
 * Settings that neither source mentions keep the value the caller passed in. A failure stops at
 * the first bad entry and leaves the settings applied before it in place, so the caller should not
 * use them after a false return.
 */
#include "platform/isapi/host/HostSettings.h"

#include <cstdlib>
#include <map>

#include "common/StringUtil.h"

namespace platform::isapi {

namespace {

// The whole text must be a number: for "80x" strtol stops at "x" and the value is refused. Empty
// text needs its own test, because strtol would give 0 with end at the terminator. A number too
// big for long is clamped to its limit and then fails the range check. On failure value is left as
// it was.
bool ParseCount(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number < low || number > high) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// The settings that are counts, with their ranges.
struct CountSetting {
    const char* key;
    // A pointer to member lets one loop check and store every count.
    int HostSettings::*member;
    int low;
    int high;
};
// A new row works in the file at once, but needs an entry in kOptionKeys as well to be accepted on
// the command line.
constexpr CountSetting kCounts[] = {
    {"Threads", &HostSettings::Threads, 1, 100000},
    {"Queue", &HostSettings::Queue, 1, 1000000},
    {"KeepAliveSeconds", &HostSettings::KeepAliveSeconds, 1, 3600},
    {"RequestSeconds", &HostSettings::RequestSeconds, 1, 3600},
    {"MaxConnections", &HostSettings::MaxConnections, 1, 10000000},
    {"ConnectionsPerAddress", &HostSettings::ConnectionsPerAddress, 0, 10000000},
    {"LoopRequests", &HostSettings::LoopRequests, 0, 100000},
};

// Applies one setting by its file key; false with a reason when the value does not fit.
bool Apply(const std::string& key, const std::string& value, HostSettings& settings,
           std::string& error) {
    for (const CountSetting& count : kCounts) {
        if (key == count.key) {
            if (!ParseCount(value, count.low, count.high, settings.*count.member)) {
                error = key + " must be a number from " + std::to_string(count.low) + " to " +
                        std::to_string(count.high);
                return false;
            }
            return true;
        }
    }
    if (key == "Listen") {
        std::string host;
        int port = 0;
        // rfind with position 0 tests only the start of the text. The split is done just to
        // validate; host and port are dropped, and Listen keeps the text unsplit.
        if (value.rfind(kLocalSocketPrefix, 0) != 0 && !SplitListenAddress(value, host, port)) {
            error = "Listen must be host:port, [address]:port, :port or unix:PATH, not \"" + value +
                    "\"";
            return false;
        }
        settings.Listen = value;
    } else if (key == "ScriptPath") {
        if (value.empty() || value[0] != '/') {
            error = "ScriptPath must start with \"/\"";
            return false;
        }
        settings.ScriptPath = value;
    } else if (key == "StaticFolder") {
        settings.StaticFolder = value;
    } else if (key == "Extension") {
        settings.Extension = value;
    } else if (key == "CertificateFile") {
        settings.CertificateFile = value;
    } else if (key == "PrivateKeyFile") {
        settings.PrivateKeyFile = value;
    } else {
        // A misspelled key therefore makes loading fail instead of being passed over.
        error = "unknown setting " + key;
        return false;
    }
    return true;
}

// Command-line option and file key of every setting.
const std::map<std::string, std::string> kOptionKeys = {
    {"listen", "Listen"},
    {"script-path", "ScriptPath"},
    {"static-folder", "StaticFolder"},
    {"extension", "Extension"},
    {"threads", "Threads"},
    {"queue", "Queue"},
    {"keep-alive-seconds", "KeepAliveSeconds"},
    {"request-seconds", "RequestSeconds"},
    {"max-connections", "MaxConnections"},
    {"connections-per-address", "ConnectionsPerAddress"},
    {"loop-requests", "LoopRequests"},
    {"certificate-file", "CertificateFile"},
    {"private-key-file", "PrivateKeyFile"},
};

}  // namespace

bool SplitListenAddress(const std::string& listen, std::string& host, int& port) {
    // The last colon separates the port, so "[::]:8080" splits into "[::]" and "8080", and ":8080"
    // into an empty host and "8080".
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    host = listen.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // An IPv6 address without brackets is refused, as its last group could not be told from a
        // port.
        return false;
    }
    // By now host has been written, so it may have changed even when the port is refused and the
    // result is false.
    return ParseCount(listen.substr(colon + 1), 0, 65535, port);
}

bool LoadHostSettings(const std::vector<std::string>& arguments, HostSettings& settings,
                      std::string& error, const std::string& defaultFile) {
    std::map<std::string, std::string> options;
    std::string configFile;
    bool configNamed = false;
    for (const std::string& argument : arguments) {
        // The first "=" is the separator, so a value may contain further ones.
        const size_t eq = argument.find('=');
        if (argument.rfind("--", 0) != 0 || eq == std::string::npos) {
            error = "arguments are --name=value, not \"" + argument + "\"";
            return false;
        }
        // For "--threads=64" eq is 9, and 7 characters from position 2 give "threads". The check
        // above ensures that eq is at least 2, so the subtraction cannot wrap.
        const std::string name = argument.substr(2, eq - 2);
        const std::string value = argument.substr(eq + 1);
        if (name == "config") {
            configFile = value;
            configNamed = true;
        } else if (auto key = kOptionKeys.find(name); key != kOptionKeys.end()) {
            // Stored under the file's key so that Apply needs one set of names. When an option is
            // repeated, the last one counts.
            options[key->second] = value;
        } else {
            error = "unknown option --" + name;
            return false;
        }
    }
    if (!configNamed) {
        configFile = qm::GetModuleDir() + defaultFile;
    }
    // Only a file named with "--config=" has to exist; the default one may be absent.
    if (configNamed && !qm::FileExists(configFile)) {
        error = "the settings file " + configFile + " cannot be read";
        return false;
    }
    qm::IniMap file;
    qm::ReadIniFile(file, configFile);
    for (const auto& [key, value] : file) {
        // Spaces around keys and values in the file are dropped; those in arguments are kept.
        if (!Apply(qm::TrimCopy(key), qm::TrimCopy(value), settings, error)) {
            error = configFile + ": " + error;
            return false;
        }
    }
    // Runs after the file's loop so that these values replace the file's. A bad value in the file
    // still fails, even if an argument would have replaced it.
    for (const auto& [key, value] : options) {
        if (!Apply(key, value, settings, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace platform::isapi
