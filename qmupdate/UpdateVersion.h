#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace qmupdate {

// A program version of up to four numbers, "4.0.497.4"; numbers left out count as 0, so "4.1"
// and "4.1.0.0" are the same version.
class CVersion {
public:
    CVersion() = default;
    CVersion(uint32_t major, uint32_t minor, uint32_t patch, uint32_t tweak)
        : m_parts{major, minor, patch, tweak} {}

    // One to four decimal numbers of 32 bits, separated by single points; nothing else, not
    // even blanks.
    static std::optional<CVersion> Parse(const std::string& text);
    // Always four numbers.
    std::string ToString() const;

    auto operator<=>(const CVersion&) const = default;

private:
    std::array<uint32_t, 4> m_parts{};
};

// The file beside the installed programs that names the installed version; the updater writes
// it with every update it installs.
inline constexpr char kInstalledVersionFile[] = "qmupdate.version";

// The version the installation folder (with its trailing "/") holds: the one its version file
// names, and without a readable one the updater's own, which was installed with the console.
CVersion InstalledVersion(const std::string& installFolder);

}  // namespace qmupdate
