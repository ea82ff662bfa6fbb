#pragma once

#include <map>
#include <string>

#include "common/StringUtil.h"

// A map from text to text whose keys are upper-cased before every lookup, insertion and removal,
// so that keys differing only in case are one key. The stored keys are upper-cased: never show
// them as display text.
class CMapNoCaseStrings {
public:
    bool Lookup(const std::string& key, std::string& value) const {
        auto it = m_map.find(qm::ToUpper(key));
        if (it == m_map.end()) {
            return false;
        }
        value = it->second;
        return true;
    }
    // The value of the key, entered empty when absent.
    std::string& operator[](const std::string& key) { return m_map[qm::ToUpper(key)]; }
    void SetAt(const std::string& key, const std::string& value) {
        m_map[qm::ToUpper(key)] = value;
    }
    bool RemoveKey(const std::string& key) { return m_map.erase(qm::ToUpper(key)) > 0; }
    void RemoveAll() { m_map.clear(); }
    size_t GetCount() const { return m_map.size(); }
    bool IsEmpty() const { return m_map.empty(); }
    const std::map<std::string, std::string>& Entries() const { return m_map; }

private:
    std::map<std::string, std::string> m_map;
};
