#pragma once

#include <string>

namespace console {

// A chat input the agent types in.
class IChatInput {
public:
    virtual ~IChatInput() = default;
    // Replaces the selection (not undoable).
    virtual void ReplaceSelection(const std::u16string& text) = 0;
    virtual void SetFocus() = 0;
};

}  // namespace console
