/*
 * Builds menus as trees of items and hands out command ids for generated items. A popup is a menu
 * of its own held by its item, so inserting and collecting ids recurse through the tree. The id
 * table keeps two maps, from item to command and back, which Assign fills together and Clear
 * empties together.
 */
#include "console/core/MenuModel.h"

namespace console {

void CMenuModel::AppendString(unsigned id, const std::string& text) {
    Item item;
    item.id = id;
    item.text = text;
    m_items.push_back(std::move(item));
}

void CMenuModel::AppendSeparator() {
    // A default item has id 0 and no popup, which is what IsSeparator tests.
    m_items.emplace_back();
}

CMenuModel* CMenuModel::AppendPopup(const std::string& text) {
    Item item;
    item.text = text;
    item.popup = std::make_unique<CMenuModel>();
    // Taken before the item is moved into the list. The popup lives on the heap, so the pointer
    // stays good when the list grows, for as long as this menu exists.
    CMenuModel* popup = item.popup.get();
    m_items.push_back(std::move(item));
    return popup;
}

bool CMenuModel::InsertBefore(unsigned beforeId, unsigned id, const std::string& text) {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].popup) {
            if (m_items[i].popup->InsertBefore(beforeId, id, text)) {
                // The search goes depth first and ends at the first match, so one call inserts at
                // most one item.
                return true;
            }
        } else if (m_items[i].id == beforeId && beforeId != 0) {
            // Separators carry id 0, so the test against 0 above keeps a search for 0 from
            // matching one.
            Item item;
            item.id = id;
            item.text = text;
            m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(i), std::move(item));
            return true;
        }
    }
    return false;
}

std::vector<unsigned> CMenuModel::CommandIds() const {
    std::vector<unsigned> ids;
    for (const Item& item : m_items) {
        if (item.popup) {
            const std::vector<unsigned> inner = item.popup->CommandIds();
            ids.insert(ids.end(), inner.begin(), inner.end());
        } else if (item.id != 0) {
            ids.push_back(item.id);
        }
    }
    return ids;
}

CCommandIdTable::CCommandIdTable(unsigned base, unsigned last, unsigned overflowFirst,
                                 unsigned overflowLast)
    : m_base(base),
      m_last(last),
      m_overflowFirst(overflowFirst),
      m_overflowLast(overflowLast),
      m_nextOverflow(overflowFirst) {}

std::optional<unsigned> CCommandIdTable::Assign(uint32_t itemId) {
    // An item seen before keeps its command, so repeated calls use up no overflow ids.
    if (auto known = m_commands.find(itemId); known != m_commands.end()) {
        return known->second;
    }
    unsigned command = 0;
    // Comparing with the width of the range avoids the wraparound that base + itemId could have
    // for a large id. For quick texts the width is 300: item 300 gets 32600, and item 301 gets
    // 40000 if it is the first to overflow.
    if (itemId <= m_last - m_base) {
        command = m_base + itemId;
    } else if (m_nextOverflow <= m_overflowLast) {
        command = m_nextOverflow++;
    } else {
        return std::nullopt;
    }
    m_items[command] = itemId;
    m_commands[itemId] = command;
    return command;
}

std::optional<uint32_t> CCommandIdTable::ItemFor(unsigned command) const {
    auto it = m_items.find(command);
    if (it == m_items.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool CCommandIdTable::Owns(unsigned command) const {
    // Tests the ranges only, so an id can be owned while ItemFor finds no item for it.
    return (command >= m_base && command <= m_last) ||
           (command >= m_overflowFirst && command <= m_overflowLast);
}

void CCommandIdTable::Clear() {
    m_items.clear();
    m_commands.clear();
    // Overflow ids start again from the first, so a menu built before Clear may carry ids that now
    // mean other items.
    m_nextOverflow = m_overflowFirst;
}

CCommandIdTable QuickTextCommandIds() {
    return CCommandIdTable(32300, 32600, 40000, 47999);
}

CCommandIdTable ToolCommandIds() {
    return CCommandIdTable(33000, 33500, 48000, 55999);
}

}  // namespace console
