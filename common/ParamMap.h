#pragma once

#include <map>
#include <string>

// Name-to-value map of a query string, a form body, a cookie header or a pipe request's
// argument list. Names are upper-cased by default, so lookups ignore case.
class CParamMap {
public:
    CParamMap() = default;
    // Parses the text with decoding.
    explicit CParamMap(const char* text);
    explicit CParamMap(const std::string& text) : CParamMap(text.c_str()) {}

    // Replaces every entry with the items of the text; a null text leaves the map empty.
    void Parse(const char* text, bool decode);
    void Parse(const std::string& text, bool decode) { Parse(text.c_str(), decode); }

    // The value, or null for a null, absent or empty one. An absent name is entered, empty.
    const char* Get(const char* name);
    const char* Get(const std::string& name) { return Get(name.c_str()); }
    // The value as a string, empty where Get gives null.
    std::string GetString(const std::string& name);
    // Removes the entry of the name, if any.
    void Remove(const std::string& name);
    // Stores the value under the name (upper-cased or trimmed as the map's flags say).
    void Set(const std::string& name, const std::string& value);

    void SetUpperCaseNames(bool upper) { m_upperCaseNames = upper; }
    void SetCookieMode(bool cookie) { m_cookieMode = cookie; }
    bool IsDecoded() const { return m_decode; }
    const std::map<std::string, std::string>& Entries() const { return m_entries; }

private:
    std::string NameKey(std::string name) const;

    bool m_upperCaseNames = true;
    bool m_decode = false;
    bool m_cookieMode = false;
    std::map<std::string, std::string> m_entries;
};
