/*
 * Serves the console's built-in version block: a load with a null name fills a map from a constant
 * table and packs the version numbers, and the lookups read what it stored.
 */
#include "console/core/ModuleVersion.h"

#include "common/ProductVersion.h"
#include "common/StringUtil.h"

namespace {

// The console's version block: the one version number of every program, as the block writes it.
struct VersionValue {
    const char* name;
    const char* text;
};

constexpr VersionValue kVersionValues[] = {
    {"FILEVERSION", qm::kProductVersionCommas},
    {"PRODUCTVERSION", qm::kProductVersionCommas},
    {"ProductName", "Quillmere"},
    {"FileDescription", "Quillmere"},
    {"InternalName", "Quillmere"},
    {"OriginalFilename", "Quillmere"},
};

}  // namespace

bool CModuleVersion::GetFileVersionInfo(const char* moduleName) {
    m_codePage = 1252;
    m_fileVersionMS = 0;
    m_fileVersionLS = 0;
    if (moduleName != nullptr) {
        return false;
    }
    m_values.clear();
    for (const VersionValue& value : kVersionValues) {
        m_values[qm::ToUpper(value.name)] = value.text;
    }
    // Two 16-bit halves to a word: major 3 and minor 2 give 0x00030002.
    m_fileVersionMS = (qm::kProductVersionMajor << 16) | qm::kProductVersionMinor;
    m_fileVersionLS = (qm::kProductVersionPatch << 16) | qm::kProductVersionTweak;
    m_language = 0x0409;
    m_codePage = 1200;
    return true;
}

std::string CModuleVersion::GetValue(const std::string& name) const {
    // Keys were upper-cased on loading, so the name is too; find adds no entry for a missing one.
    auto it = m_values.find(qm::ToUpper(name));
    return it == m_values.end() ? std::string() : it->second;
}
