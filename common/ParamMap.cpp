/*
 * Cuts a delimited text into name and value items and keeps them in a sorted map for lookup and
 * change by name. The flags for upper case and cookie mode are read whenever a name is stored, so
 * they have to be set before Parse; changing them later leaves stored keys as they are.
 */
#include "common/ParamMap.h"

#include "common/Encoding.h"
#include "common/StringUtil.h"

CParamMap::CParamMap(const char* text) {
    Parse(text, true);
}

std::string CParamMap::NameKey(std::string name) const {
    if (m_upperCaseNames) {
        qm::MakeUpper(name);
    }
    if (m_cookieMode) {
        qm::Trim(name);
    }
    return name;
}

void CParamMap::Parse(const char* text, bool decode) {
    m_entries.clear();
    if (text == nullptr) {
        return;
    }
    m_decode = decode;
    const std::string input = text;
    const char separator = m_cookieMode ? ';' : '&';
    size_t start = 0;
    // The <= allows one more round behind a trailing separator: "a=1&" has size 4, so start 4
    // gives an empty item, which is skipped, and start 5 ends the loop.
    while (start <= input.size()) {
        size_t end = input.find(separator, start);
        if (end == std::string::npos) {
            end = input.size();
        }
        std::string item = input.substr(start, end - start);
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        size_t eq = item.find('=');
        std::string name;
        std::string value;
        if (eq == std::string::npos) {
            name = item;
        } else {
            if (item.find('=', eq + 1) != std::string::npos) {
                continue;  // more than one "=": the item is dropped
            }
            name = item.substr(0, eq);
            value = item.substr(eq + 1);
        }
        // Only the value is decoded; the name is kept as sent. A repeated name keeps its last
        // value.
        m_entries[NameKey(name)] = decode ? qm::UrlDecode(value) : value;
    }
}

const char* CParamMap::Get(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    std::string key = m_upperCaseNames ? qm::ToUpper(name) : std::string(name);
    const std::string& value = m_entries[key];
    // The pointer leads into the map's own string, so it holds only until that entry is changed or
    // removed or the map is parsed again.
    return value.empty() ? nullptr : value.c_str();
}

void CParamMap::Remove(const std::string& name) {
    m_entries.erase(m_upperCaseNames ? qm::ToUpper(name) : name);
}

void CParamMap::Set(const std::string& name, const std::string& value) {
    m_entries[NameKey(name)] = value;
}

std::string CParamMap::GetString(const std::string& name) {
    const char* value = Get(name);
    return value != nullptr ? std::string(value) : std::string();
}
