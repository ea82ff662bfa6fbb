/*
 * Computes a height clamped at zero and decides where the tools placeholder may drop, when it
 * shows and which commands after it go.
 */
#include "console/workspace/SmallWindows.h"

#include <algorithm>

namespace console::workspace {

int CalendarItemHeight(int paneHeight) {
    return std::max(0, paneHeight - 150);
}

bool ToolsPlaceholderCanDrop(bool popupBar) {
    return popupBar;
}

bool LayOutToolsPlaceholder(std::vector<unsigned>& popupCommands, size_t at, bool customizing) {
    if (at < popupCommands.size()) {
        auto isTool = [](unsigned id) { return id >= 33000 && id <= 33499; };
        // Starting one past at keeps the placeholder itself, whatever its id.
        popupCommands.erase(std::remove_if(popupCommands.begin() + static_cast<long>(at) + 1,
                                           popupCommands.end(), isTool),
                            popupCommands.end());
    }
    return customizing;
}

}  // namespace console::workspace
