#pragma once

#include <cstdint>
#include <string>

namespace console {

// One quick text as the visitor monitor keeps it.
struct tagQUICKTEXT {
    uint32_t ID = 0;
    uint32_t ParentID = 0;  // 0 for the top level
    std::string Title;
    std::string Text;  // empty for a category
    bool Share = false;
    // Low byte a virtual-key code, next byte the modifiers: 1 Shift, 2 Ctrl, 4 Alt, 8 extended.
    uint32_t Shortcut = 0;
};

}  // namespace console
