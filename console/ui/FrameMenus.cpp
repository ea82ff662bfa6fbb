/*
 * Turns menu models into wxWidgets menus and adds the quick texts and external tools to a menu
 * bar. AddTo empties the two id tables, and building the models fills them again. The lookups then
 * read those tables to get from a command back to its quick text or tool, so their answers hold
 * for the latest AddTo only.
 */
#include "console/ui/FrameMenus.h"

#include <algorithm>

#include "common/Log.h"

namespace console::ui {

namespace {

// Popups recurse through AppendMenuModel, so a model may nest to any depth. The new item owns its
// submenu, and the caller must insert the item into a menu that takes it over.
wxMenuItem* NewItem(wxMenu& menu, const CMenuModel::Item& item) {
    if (item.popup) {
        auto* popup = new wxMenu;
        AppendMenuModel(*popup, *item.popup);
        return new wxMenuItem(&menu, wxID_ANY, wxString::FromUTF8(item.text), wxString(),
                              wxITEM_NORMAL, popup);
    }
    if (item.IsSeparator()) {
        return new wxMenuItem(&menu, wxID_SEPARATOR);
    }
    return new wxMenuItem(&menu, static_cast<int>(item.id), wxString::FromUTF8(item.text));
}

// Walks submenus depth first and lists only their commands, not the submenus themselves. Item
// "Alpha" under "&Tools" becomes "&Tools/Alpha".
void AddCommands(wxMenu& menu, const std::string& path,
                 std::vector<std::pair<unsigned, std::string>>& out) {
    for (wxMenuItem* item : menu.GetMenuItems()) {
        const std::string text = path + "/" + item->GetItemLabel().ToStdString(wxConvUTF8);
        if (item->IsSubMenu()) {
            AddCommands(*item->GetSubMenu(), text, out);
        } else if (!item->IsSeparator()) {
            out.emplace_back(static_cast<unsigned>(item->GetId()), text);
        }
    }
}

}  // namespace

std::vector<std::pair<unsigned, std::string>> MenuBarCommands(wxMenuBar& bar) {
    std::vector<std::pair<unsigned, std::string>> out;
    for (size_t i = 0; i < bar.GetMenuCount(); ++i) {
        AddCommands(*bar.GetMenu(i), bar.GetMenuLabel(i).ToStdString(wxConvUTF8), out);
    }
    return out;
}

void AppendMenuModel(wxMenu& menu, const CMenuModel& model) {
    InsertMenuModel(menu, menu.GetMenuItemCount(), model);
}

void InsertMenuModel(wxMenu& menu, size_t position, const CMenuModel& model) {
    for (const CMenuModel::Item& item : model.Items()) {
        // Moving the position on with each item keeps the model's order; a fixed position would
        // reverse it.
        menu.Insert(position++, NewItem(menu, item));
    }
}

CFrameMenus::CFrameMenus() : m_quickTextIds(QuickTextCommandIds()), m_toolIds(ToolCommandIds()) {}

void CFrameMenus::AddTo(wxMenuBar& bar, const std::map<uint32_t, tagQUICKTEXT>& quickTexts,
                        const std::function<std::string(const std::string&)>& expandTitle,
                        const std::map<uint32_t, tagEXTERNALTOOL>& tools) {
    // Both tables are emptied before anything is built, so that no command of an earlier menu
    // still leads to an item.
    m_quickTextIds.Clear();
    m_toolIds.Clear();
    const CMenuModel quickText = BuildQuickTextMenu(quickTexts, expandTitle, m_quickTextIds);
    // After the menu, so a phrase's accelerator runs the command its menu item shows.
    m_accelerators = BuildQuickTextAccelerators(quickTexts, m_quickTextIds);
    auto* popup = new wxMenu;
    AppendMenuModel(*popup, quickText);
    // A bar with fewer than 8 menus gets the popup at its end: with 5 menus the position is 5. The
    // bar owns the popup from here on.
    bar.Insert(std::min(kQuickTextMenuPosition, bar.GetMenuCount()), popup, "&Quick Text");

    wxMenu* toolsMenu = nullptr;
    // Besides the item, FindItem reports the menu that holds it, so the tools land there whatever
    // that menu's title or place.
    wxMenuItem* anchor = bar.FindItem(static_cast<int>(kExternalToolsCommand), &toolsMenu);
    if (anchor == nullptr || toolsMenu == nullptr) {
        FILE_LOG(logWARNING) << "The menu bar has no \"E&xternal Tools...\": no tools listed";
        return;
    }
    // The tools are ordered and numbered in a model holding only the anchor, then go before it.
    CMenuModel listed;
    listed.AppendString(kExternalToolsCommand, std::string());
    AddToolsToMenu(listed, tools, m_toolIds);
    CMenuModel before;
    for (const CMenuModel::Item& item : listed.Items()) {
        if (item.id != kExternalToolsCommand) {
            before.AppendString(item.id, item.text);
        }
    }
    // Counts the items ahead of the anchor. With the anchor at index 3, two tools go in at 3 and 4
    // and the anchor moves to 5.
    size_t position = 0;
    for (wxMenuItem* item : toolsMenu->GetMenuItems()) {
        if (item == anchor) {
            break;
        }
        ++position;
    }
    InsertMenuModel(*toolsMenu, position, before);
}

// Reads m_tools, not the map AddTo was given, so edits show here before the menus are rebuilt.
std::map<uint32_t, std::string> CFrameMenus::ToolCommandLines() const {
    std::map<uint32_t, std::string> lines;
    for (const auto& [id, tool] : m_tools) {
        lines[id] = tool.CommandLine;
    }
    return lines;
}

std::optional<uint32_t> CFrameMenus::QuickTextFor(unsigned command) const {
    return m_quickTextIds.ItemFor(command);
}

// The id table answers only from command to tool, so this tries each command of both ranges until
// one leads to the tool. A command with no tool yields an empty optional, which equals no tool id.
std::optional<unsigned> CFrameMenus::CommandForTool(uint32_t toolId) const {
    // The tools' two ranges (ToolCommandIds).
    for (const auto& [first, last] :
         {std::pair<unsigned, unsigned>{33000, 33500}, {48000, 55999}}) {
        for (unsigned command = first; command <= last; ++command) {
            if (m_toolIds.ItemFor(command) == toolId) {
                return command;
            }
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> CFrameMenus::ToolFor(unsigned command) const {
    return m_toolIds.ItemFor(command);
}

bool CFrameMenus::IsGenerated(unsigned command) const {
    return m_quickTextIds.Owns(command) || m_toolIds.Owns(command);
}

}  // namespace console::ui
