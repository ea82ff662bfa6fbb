#pragma once

// The quick-text popup of the main frame's menu bar, the hot keys of the quick texts (their
// names and the accelerator table) and the refresh of the tree's labels. Hot keys stay in the
// stored form the files share with the server and other consoles: a Windows virtual-key code in
// the low byte, the modifiers (1 Shift, 2 Ctrl, 4 Alt, 8 extended key) in the next.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/core/ChatServices.h"
#include "console/core/MenuModel.h"

namespace console {

enum HotKeyModifier : unsigned {
    kHotKeyShift = 1,
    kHotKeyControl = 2,
    kHotKeyAlt = 4,
    kHotKeyExtended = 8,
};

// The US keyboard's name of a virtual key ("Ctrl", "F5", "Page Up"; the extended flag picks
// the key of the extended block over the number pad's); empty for a key without one.
std::string KeyNameText(unsigned virtualKey, bool extended);
// "Ctrl + ", "Shift + ", "Alt + " for the modifiers set, then the key's name; empty for 0.
std::string HotKeyText(uint32_t hotKey);
// Whether a hot key leaves typing alone: it has Ctrl or Alt, or its key is a function key (F1
// to F24). Any other (a plain key, or one with Shift only, which types as well) would take that
// key from every field of the console, dialogs too; such a key is no hot key.
bool IsUsableHotKey(uint32_t hotKey);

// The popup: one submenu per category, one command per phrase (title, and with a hot key ten
// blanks and its text), each level in title order for the items one group adds. Parents are
// made before their children; an item whose parent is missing, is no category, or lies in a
// parent cycle is not shown. Commands come from the table; a phrase that gets none is left out
// with a log line. The title passes through expandTitle.
CMenuModel BuildQuickTextMenu(const std::map<uint32_t, tagQUICKTEXT>& items,
                              const std::function<std::string(const std::string&)>& expandTitle,
                              CCommandIdTable& ids);

struct Accelerator {
    unsigned modifiers = 0;  // kHotKeyShift, kHotKeyControl, kHotKeyAlt
    unsigned virtualKey = 0;
    unsigned command = 0;
};

// One accelerator per item with a hot key, in the items' order, with the item's command from
// the table (the same one its menu item has).
std::vector<Accelerator> BuildQuickTextAccelerators(const std::map<uint32_t, tagQUICKTEXT>& items,
                                                    CCommandIdTable& ids);
// The command of the key with exactly these modifiers; none when no accelerator has it.
std::optional<unsigned> FindAccelerator(const std::vector<Accelerator>& table, unsigned virtualKey,
                                        unsigned modifiers);

// The tree's labels of the quick texts.
class IQuickTextLabels {
public:
    virtual ~IQuickTextLabels() = default;
    // None when the item has no tree item.
    virtual std::optional<std::string> GetLabel(uint32_t id) = 0;
    virtual void SetLabel(uint32_t id, const std::string& label) = 0;
};

// For every item whose title holds "%USER_NAME%" or "%TIME_OF_DAY%": the expanded title becomes
// its label when the label differs without regard to case (so the tree does not flicker).
void RefreshQuickTextLabels(const std::map<uint32_t, tagQUICKTEXT>& items,
                            const std::function<std::string(const std::string&)>& expand,
                            IQuickTextLabels& labels);

}  // namespace console
