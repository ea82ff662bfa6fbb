/*
 * Turns the table of quick texts into a popup menu, a list of accelerators and refreshed tree
 * labels, and turns stored hot keys into readable text. The menu builder groups the items by
 * parent, then adds the groups while making each parent's submenu before anything goes into it.
 * Menu and accelerators draw on the same command id table and apply the same hot-key test, so a
 * hot key shown beside a phrase is one that the accelerator list accepts too. Pressing a key is
 * then a lookup in that list for a command.
 */
#include "console/core/QuickTextMenu.h"

#include <algorithm>
#include <set>

#include "common/Log.h"
#include "console/core/DisplayText.h"
#include "console/core/ExternalToolsMenu.h"
#include "console/core/TextHelpers.h"

namespace console {

namespace {

// Letters, digits, number-pad digits and function keys have no entry here, since KeyNameText works
// them out from the code. The table is searched from the top and the first entry with the key
// wins.
struct KeyName {
    unsigned key;
    const char* name;
    const char* extendedName;  // null: the same name
};

// Windows virtual-key codes and the names a US keyboard driver gives them.
constexpr KeyName kKeyNames[] = {
    {0x08, "Backspace", nullptr},
    {0x09, "Tab", nullptr},
    {0x0C, "Num 5", nullptr},
    {0x0D, "Enter", "Num Enter"},
    {0x10, "Shift", "Right Shift"},
    {0x11, "Ctrl", "Right Ctrl"},
    {0x12, "Alt", "Right Alt"},
    {0x13, "Pause", nullptr},
    {0x14, "Caps Lock", nullptr},
    {0x1B, "Esc", nullptr},
    {0x20, "Space", nullptr},
    {0x21, "Num 9", "Page Up"},
    {0x22, "Num 3", "Page Down"},
    {0x23, "Num 1", "End"},
    {0x24, "Num 7", "Home"},
    {0x25, "Num 4", "Left"},
    {0x26, "Num 8", "Up"},
    {0x27, "Num 6", "Right"},
    {0x28, "Num 2", "Down"},
    {0x2C, "Sys Req", "Prnt Scrn"},
    {0x2D, "Num 0", "Insert"},
    {0x2E, "Num Del", "Delete"},
    {0x5B, "Left Windows", nullptr},
    {0x5C, "Right Windows", nullptr},
    {0x5D, "Application", nullptr},
    {0x6A, "Num *", nullptr},
    {0x6B, "Num +", nullptr},
    {0x6D, "Num -", nullptr},
    {0x6E, "Num Del", nullptr},
    {0x6F, "/", "Num /"},
    {0x90, "Pause", "Num Lock"},
    {0x91, "Scroll Lock", nullptr},
    {0xBA, ";", nullptr},
    {0xBB, "=", nullptr},
    {0xBC, ",", nullptr},
    {0xBD, "-", nullptr},
    {0xBE, ".", nullptr},
    {0xBF, "/", nullptr},
    {0xC0, "`", nullptr},
    {0xDB, "[", nullptr},
    {0xDC, "\\", nullptr},
    {0xDD, "]", nullptr},
    {0xDE, "'", nullptr},
};

// The group is taken by value, so the sort works on a copy and the builder's own groups keep their
// order. Titles are compared as stored, before any variable in them is expanded.
std::vector<const tagQUICKTEXT*> SortedByTitle(std::vector<const tagQUICKTEXT*> group) {
    // Equal titles go in id order. (A total order, so a plain sort gives what a stable one
    // would; libstdc++'s stable sort frees its buffer in a way the address sanitizer refuses.)
    std::sort(group.begin(), group.end(), [](const tagQUICKTEXT* a, const tagQUICKTEXT* b) {
        const int c = CompareNoCase(a->Title, b->Title);
        return c != 0 ? c < 0 : a->ID < b->ID;
    });
    return group;
}

class QuickTextMenuBuilder {
public:
    // The builder keeps references to all three arguments and pointers into items, so they must
    // outlive it and items must not change while it works.
    QuickTextMenuBuilder(const std::map<uint32_t, tagQUICKTEXT>& items,
                         const std::function<std::string(const std::string&)>& expand,
                         CCommandIdTable& ids)
        : m_items(items), m_expand(expand), m_ids(ids) {
        for (const auto& [id, item] : items) {
            m_groups[item.ParentID].push_back(&item);
        }
    }

    // For one call only, as the finished menu is moved out. The map runs in order of parent id, so
    // the top level (0) comes first when it has items. Deeper groups may come before their
    // parent's: with 9 at the top, 3 under 9 and 7 under 3, group 3 is reached before group 9, and
    // AddItem then pulls group 9 forward to make the submenu of 3.
    CMenuModel Build() {
        for (const auto& [parent, group] : m_groups) {
            AddGroup(parent);
        }
        return std::move(m_top);
    }

private:
    // Each group once: a group asked for again, while it is being added (a parent cycle) or
    // after, adds nothing, so the build ends and no phrase is listed twice.
    void AddGroup(uint32_t parent) {
        auto group = m_groups.find(parent);
        if (group == m_groups.end() || !m_groupsStarted.insert(parent).second) {
            return;
        }
        for (const tagQUICKTEXT* item : SortedByTitle(group->second)) {
            AddItem(*item);
        }
    }

    void AddItem(const tagQUICKTEXT& item) {
        // The parent's submenu can only come from the group the parent itself belongs to, so that
        // whole group is added first. In a cycle, say 4 under 6 and 6 under 4, the call comes back
        // to a group already started and returns, and both items are dropped below.
        if (item.ParentID != 0 && m_submenus.count(item.ParentID) == 0) {
            auto parent = m_items.find(item.ParentID);
            if (parent != m_items.end()) {
                AddGroup(parent->second.ParentID);
            }
        }
        CMenuModel* into = &m_top;
        if (item.ParentID != 0) {
            auto parent = m_submenus.find(item.ParentID);
            // Still no submenu after that: the parent is unknown, is a phrase, or is part of a
            // cycle.
            if (parent == m_submenus.end()) {
                return;
            }
            into = parent->second;
        }
        // Empty text alone marks a category, so one without children still gets a submenu, an
        // empty one.
        if (item.Text.empty()) {
            if (m_submenus.count(item.ID) == 0) {
                // The pointer is kept by category id, so that the children can be added straight
                // into this popup later.
                m_submenus[item.ID] =
                    into->AppendPopup(EscapeMnemonics(ShowFormatCharacters(m_expand(item.Title))));
            }
            return;
        }
        const std::optional<unsigned> command = m_ids.Assign(item.ID);
        if (!command) {
            FILE_LOG(logWARNING) << "The quick text " << item.ID
                                 << " is left out of the menu: no command id is free";
            return;
        }
        // A title from a shared file is shown as it is written, "&" too.
        std::string text = EscapeMnemonics(ShowFormatCharacters(m_expand(item.Title)));
        if (IsUsableHotKey(item.Shortcut)) {
            // Added after the escaping, which therefore touches the title only. Shortcut 0x0248 on
            // "Hello" puts "Ctrl + H" behind the blanks.
            text += std::string(10, ' ') + HotKeyText(item.Shortcut);
        }
        into->AppendString(*command, text);
    }

    const std::map<uint32_t, tagQUICKTEXT>& m_items;
    const std::function<std::string(const std::string&)>& m_expand;
    CCommandIdTable& m_ids;
    // Parent id to the items directly under it, as pointers into m_items.
    std::map<uint32_t, std::vector<const tagQUICKTEXT*>> m_groups;
    std::set<uint32_t> m_groupsStarted;
    // Category id to its popup inside the menu being built; an id is here only once its popup
    // exists.
    std::map<uint32_t, CMenuModel*> m_submenus;
    CMenuModel m_top;
};

}  // namespace

std::string KeyNameText(unsigned virtualKey, bool extended) {
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z')) {
        return std::string(1, static_cast<char>(virtualKey));
    }
    // The number pad's digits: 0x65 gives "Num 5".
    if (virtualKey >= 0x60 && virtualKey <= 0x69) {
        return "Num " + std::to_string(virtualKey - 0x60);
    }
    if (virtualKey >= 0x70 && virtualKey <= 0x87) {
        // The offset is one below F1's code, so 0x70 gives "F1", 0x74 "F5" and 0x87 "F24".
        return "F" + std::to_string(virtualKey - 0x6F);
    }
    for (const KeyName& entry : kKeyNames) {
        if (entry.key == virtualKey) {
            // The extended flag matters only where the entry has a second name: 0x21 is "Page Up"
            // with it and "Num 9" without, while 0x09 is "Tab" either way.
            return extended && entry.extendedName != nullptr ? entry.extendedName : entry.name;
        }
    }
    return std::string();
}

// The order of the modifiers is fixed, whatever the bits. 0x0674 splits into key 0x74 and
// modifiers 6, which gives "Ctrl + Alt + F5"; in 0x0A21 the 8 only picks the key's name, which
// gives "Ctrl + Page Up".
std::string HotKeyText(uint32_t hotKey) {
    const unsigned key = hotKey & 0xFF;
    const unsigned modifiers = (hotKey >> 8) & 0xFF;
    if (key == 0 && modifiers == 0) {
        return std::string();
    }
    std::string text;
    if (modifiers & kHotKeyControl) {
        text += KeyNameText(0x11, false) + " + ";
    }
    if (modifiers & kHotKeyShift) {
        text += KeyNameText(0x10, false) + " + ";
    }
    if (modifiers & kHotKeyAlt) {
        text += KeyNameText(0x12, false) + " + ";
    }
    return text + KeyNameText(key, (modifiers & kHotKeyExtended) != 0);
}

bool IsUsableHotKey(uint32_t hotKey) {
    const unsigned key = hotKey & 0xFF;
    const unsigned modifiers = (hotKey >> 8) & 0xFF;
    // Shift, Ctrl or Alt as the key itself is refused, as is a value with modifiers but no key.
    if (key == 0 || key == 0x10 || key == 0x11 || key == 0x12) {
        return false;
    }
    // The extended bit does not count as a modifier here. 0x0141 (Shift and A) is refused, while
    // 0x0174 (Shift and F5) passes.
    return (modifiers & (kHotKeyControl | kHotKeyAlt)) != 0 || (key >= 0x70 && key <= 0x87);
}

CMenuModel BuildQuickTextMenu(const std::map<uint32_t, tagQUICKTEXT>& items,
                              const std::function<std::string(const std::string&)>& expandTitle,
                              CCommandIdTable& ids) {
    return QuickTextMenuBuilder(items, expandTitle, ids).Build();
}

std::vector<Accelerator> BuildQuickTextAccelerators(const std::map<uint32_t, tagQUICKTEXT>& items,
                                                    CCommandIdTable& ids) {
    std::vector<Accelerator> table;
    for (const auto& [id, item] : items) {
        if (!IsUsableHotKey(item.Shortcut)) {
            continue;
        }
        const std::optional<unsigned> command = ids.Assign(id);
        if (!command) {
            // A phrase without a command is skipped here without a log line.
            continue;
        }
        Accelerator accelerator;
        accelerator.virtualKey = item.Shortcut & 0xFF;
        // The extended bit is dropped, so 0x0A21 is stored with modifiers 2. Ctrl with Page Up and
        // Ctrl with the number pad's 9 therefore share one accelerator, and a lookup must not pass
        // the 8.
        accelerator.modifiers = (item.Shortcut >> 8) & (kHotKeyShift | kHotKeyControl | kHotKeyAlt);
        accelerator.command = *command;
        table.push_back(accelerator);
    }
    return table;
}

std::optional<unsigned> FindAccelerator(const std::vector<Accelerator>& table, unsigned virtualKey,
                                        unsigned modifiers) {
    for (const Accelerator& accelerator : table) {
        // The modifiers must be equal, not merely contained: Ctrl + Shift + K does not find Ctrl +
        // K. When two quick texts have the same hot key, the first in the table wins, which is the
        // one with the lower id.
        if (accelerator.virtualKey == virtualKey && accelerator.modifiers == modifiers) {
            return accelerator.command;
        }
    }
    return std::nullopt;
}

void RefreshQuickTextLabels(const std::map<uint32_t, tagQUICKTEXT>& items,
                            const std::function<std::string(const std::string&)>& expand,
                            IQuickTextLabels& labels) {
    for (const auto& [id, item] : items) {
        if (item.Title.find("%USER_NAME%") == std::string::npos &&
            item.Title.find("%TIME_OF_DAY%") == std::string::npos) {
            continue;
        }
        // The title goes through the same steps as in the menu, so both show the same text. The
        // comparison below is made with this final form.
        const std::string title = EscapeMnemonics(ShowFormatCharacters(expand(item.Title)));
        const std::optional<std::string> label = labels.GetLabel(id);
        if (label && CompareNoCase(*label, title) != 0) {
            labels.SetLabel(id, title);
        }
    }
}

}  // namespace console
