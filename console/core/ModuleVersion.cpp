#include "console/core/ModuleVersion.h"

#include "common/StringUtil.h"
#include "console/core/VersionTable.h"

bool CModuleVersion::GetFileVersionInfo(const char* moduleName) {
    m_codePage = 1252;
    m_fileVersionMS = 0;
    m_fileVersionLS = 0;
    if (moduleName != nullptr) {
        return false;
    }
    m_values.clear();
    for (const console::VersionValue& value : console::kVersionValues) {
        m_values[qm::ToUpper(value.name)] = value.text;
    }
    m_fileVersionMS = (console::kVersionMajor << 16) | console::kVersionMinor;
    m_fileVersionLS = (console::kVersionPatch << 16) | console::kVersionTweak;
    m_language = 0x0409;
    m_codePage = 1200;
    return true;
}

std::string CModuleVersion::GetValue(const std::string& name) const {
    auto it = m_values.find(qm::ToUpper(name));
    return it == m_values.end() ? std::string() : it->second;
}
