#pragma once

#include <string>

namespace platform::service {

inline constexpr const char* kServiceName = "Quillmere";
inline constexpr const char* kUnitName = "quillmere.service";
inline constexpr const char* kDefaultUnitDir = "/etc/systemd/system";

// What installing or removing the service came to: true on success, else why not and a text
// for the console.
struct InstallResult {
    enum class Failure {
        None,
        AlreadyInstalled,  // Install: the unit exists; nothing was changed
        NotInstalled,      // Uninstall: there is no unit to remove
        StillRunning,      // Uninstall: the service did not stop; it stays installed
        AccessDenied,      // not allowed to write the unit or to run systemctl
        Other
    };

    Failure failure = Failure::None;
    std::string error;

    bool Ok() const { return failure == Failure::None; }
    explicit operator bool() const { return Ok(); }
};

// Installs the server as a systemd unit, kUnitName in the unit folder, and removes it again.
// systemctl is started directly (no shell) with the caller's environment; its output goes into
// the error text of a failure.
class ServiceInstaller {
public:
    // An empty unitDir takes $QM_SYSTEMD_UNIT_DIR, else kDefaultUnitDir; an empty systemctl
    // takes $QM_SYSTEMCTL, else "systemctl" from PATH. Tests point both at their own.
    explicit ServiceInstaller(std::string unitDir = {}, std::string systemctl = {});

    // Writes the unit for the program at programPath (absolute; it also names the working
    // folder), then runs "systemctl daemon-reload" and "systemctl enable". An existing unit is
    // left as it is. A failing step takes the new unit away again.
    InstallResult Install(const std::string& programPath) const;

    // Runs "systemctl stop", and, once the service is no longer active, "systemctl disable",
    // removes the unit and runs "systemctl daemon-reload".
    InstallResult Uninstall() const;

    std::string UnitPath() const;
    const std::string& UnitDir() const { return unitDir_; }
    const std::string& Systemctl() const { return systemctl_; }

    // The unit's text for the program; empty when programPath is not absolute or holds
    // characters that a unit file cannot carry (control characters, backslashes).
    static std::string UnitText(const std::string& programPath);

private:
    InstallResult RunSystemctl(const std::string& verb, bool withUnit) const;

    std::string unitDir_;
    std::string systemctl_;
};

// The absolute path of the running program; empty when the system does not tell it.
std::string CurrentProgramPath();

}  // namespace platform::service
