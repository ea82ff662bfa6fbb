/*
 * Abstract interface to the tab, so callers need not know its window; chat ids name the requests.
 */
#pragma once

#include <string>

namespace console {

// The incoming-calls tab.
class ISiteCallsDlg {
public:
    virtual ~ISiteCallsDlg() = default;
    virtual void ClearAll() = 0;
    virtual void RemoveRequest(const std::string& chatId) = 0;
    virtual void UpdateCaption() = 0;
};

}  // namespace console
