#pragma once

#include <cstdint>
#include <map>
#include <string>

// The program's version block. Linux programs carry no version resource: the console's own
// table is built in (from the project's version), and no other module has one.
class CModuleVersion {
public:
    // Loads the version block of the module; null names the console itself. False for any
    // other module, which leaves nothing loaded (code page 1252, no fixed information).
    bool GetFileVersionInfo(const char* moduleName);
    // A string value of the loaded block ("FILEVERSION", "ProductName", ...; names without
    // case); empty when nothing was loaded or the value is missing.
    std::string GetValue(const std::string& name) const;

    // The fixed information's version numbers, zero until loaded.
    uint32_t GetFileVersionMS() const { return m_fileVersionMS; }
    uint32_t GetFileVersionLS() const { return m_fileVersionLS; }
    uint16_t GetLanguage() const { return m_language; }
    uint16_t GetCodePage() const { return m_codePage; }

private:
    uint32_t m_fileVersionMS = 0;
    uint32_t m_fileVersionLS = 0;
    std::map<std::string, std::string> m_values;  // upper-cased names
    uint16_t m_language = 0;
    uint16_t m_codePage = 1252;
};
