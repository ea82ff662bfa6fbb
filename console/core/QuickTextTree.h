#pragma once

#include <cstdint>
#include <optional>

namespace console {

// The quick-text pane's tree.
class IQuickTextTree {
public:
    virtual ~IQuickTextTree() = default;
    // The quick-text id of the selected (caret) item; none without a selection.
    virtual std::optional<uint32_t> GetSelectedId() = 0;
    // Whether the selected item has child items (a category with content).
    virtual bool SelectedHasChildren() = 0;
    virtual bool CanSendSelected() = 0;
    virtual void InsertSelectedText() = 0;
};

}  // namespace console
