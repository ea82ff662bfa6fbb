/*
 * Turns dotted text into four numbers and back. The parser gives nothing for malformed text. The
 * lookup of the installed version can therefore treat a damaged file like an absent one and fall
 * back to the built-in numbers.
 */
#include "qmupdate/UpdateVersion.h"

#include <fstream>

#include "common/ProductVersion.h"

namespace qmupdate {

std::optional<CVersion> CVersion::Parse(const std::string& text) {
    CVersion version;
    size_t part = 0;
    size_t pos = 0;
    while (true) {
        // Tested at the start of each number, so empty text, "4..1", "4.1." and a fifth number all
        // fail here.
        if (part == version.m_parts.size() || pos >= text.size() || text[pos] < '0' ||
            text[pos] > '9') {
            return std::nullopt;
        }
        uint64_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
            // Checked after each digit, before the 64-bit value could wrap: 4294967295 passes,
            // 4294967296 does not.
            if (value > UINT32_MAX) {
                return std::nullopt;
            }
            ++pos;
        }
        version.m_parts[part++] = static_cast<uint32_t>(value);
        if (pos == text.size()) {
            return version;
        }
        if (text[pos] != '.') {
            return std::nullopt;
        }
        ++pos;
    }
}

std::string CVersion::ToString() const {
    return std::to_string(m_parts[0]) + "." + std::to_string(m_parts[1]) + "." +
           std::to_string(m_parts[2]) + "." + std::to_string(m_parts[3]);
}

CVersion InstalledVersion(const std::string& installFolder) {
    std::ifstream in(installFolder + kInstalledVersionFile);
    std::string line;
    if (in && std::getline(in, line)) {
        // getline drops only the line feed; a carriage return left behind would make Parse refuse
        // the line.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (std::optional<CVersion> version = CVersion::Parse(line)) {
            return *version;
        }
    }
    return CVersion(qm::kProductVersionMajor, qm::kProductVersionMinor, qm::kProductVersionPatch,
                    qm::kProductVersionTweak);
}

}  // namespace qmupdate
