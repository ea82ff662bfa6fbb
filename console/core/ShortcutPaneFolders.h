#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "console/core/QuickText.h"

namespace console {

// The quick-text pane's table.
class IShortcutPaneFolders {
public:
    virtual ~IShortcutPaneFolders() = default;
    virtual const std::map<uint32_t, tagQUICKTEXT>& GetQuickTexts() const = 0;
    virtual void AddItem(uint32_t parentId, const std::string& title, const std::string& text,
                         bool shared, uint32_t hotKey) = 0;
    virtual void DeleteItem(uint32_t id) = 0;
    virtual void EditItem(uint32_t id, const std::string& title, const std::string& text,
                          bool shared, uint32_t hotKey) = 0;
    virtual void LoadQuickTexts() = 0;
    virtual void RebuildTree() = 0;
    // The agent has signed in: changes made while signed out are saved now.
    virtual void OnSignedIn() {}
};

}  // namespace console
