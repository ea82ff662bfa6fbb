#pragma once

// A menu without a window: the frame builds its generated menus (quick texts, external tools)
// here, where they can be checked headless, and the windows turn the result into the toolkit's
// menus. Also the table that gives generated items their command ids.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace console {

class CMenuModel {
public:
    struct Item {
        unsigned id = 0;  // 0 for a separator or a popup
        std::string text;
        std::unique_ptr<CMenuModel> popup;  // set for a popup
        bool IsSeparator() const { return id == 0 && !popup; }
    };

    void AppendString(unsigned id, const std::string& text);
    void AppendSeparator();
    // The new, empty popup; it stays this menu's.
    CMenuModel* AppendPopup(const std::string& text);
    // Inserts a string item before the item of the command, looked for in this menu and its
    // popups; false when no item has that command.
    bool InsertBefore(unsigned beforeId, unsigned id, const std::string& text);

    const std::vector<Item>& Items() const { return m_items; }
    bool Empty() const { return m_items.empty(); }
    // Every command id of the menu and its popups, in menu order.
    std::vector<unsigned> CommandIds() const;

private:
    std::vector<Item> m_items;
};

// The command ids of one kind of generated item (quick texts, tools). An item keeps the
// traditional id (base + item id) when that falls in the kind's routed range; any other item
// gets the next id of the kind's own overflow range, which no other command uses. So a
// generated item never takes another command's id, whatever ids the files hold.
class CCommandIdTable {
public:
    CCommandIdTable(unsigned base, unsigned last, unsigned overflowFirst, unsigned overflowLast);

    // The item's command; none when the overflow range is used up.
    std::optional<unsigned> Assign(uint32_t itemId);
    // The item of a command this table assigned.
    std::optional<uint32_t> ItemFor(unsigned command) const;
    bool Owns(unsigned command) const;
    void Clear();

private:
    unsigned m_base;
    unsigned m_last;
    unsigned m_overflowFirst;
    unsigned m_overflowLast;
    unsigned m_nextOverflow;
    std::map<unsigned, uint32_t> m_items;
    std::map<uint32_t, unsigned> m_commands;
};

// The ranges: quick texts 32300 to 32600 (overflow 40000 to 47999), tools 33000 to 33500
// (overflow 48000 to 55999).
CCommandIdTable QuickTextCommandIds();
CCommandIdTable ToolCommandIds();

}  // namespace console
