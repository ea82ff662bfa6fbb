#pragma once

// The main frame's generated menus on wxWidgets: the "&Quick Text" popup and the external tools
// added to a freshly built menu bar, with the command ids, the quick texts' accelerators and the
// way back from a command to its quick text or tool.

#include <wx/menu.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/core/ExternalToolsMenu.h"
#include "console/core/MenuModel.h"
#include "console/core/QuickTextMenu.h"

namespace console::ui {

// The menu bar's position of the "&Quick Text" popup.
constexpr size_t kQuickTextMenuPosition = 8;

class CFrameMenus {
public:
    CFrameMenus();

    // Builds the quick-text popup into the bar at its position and lists the tools in the
    // "Tools" menu before "E&xternal Tools..."; the command ids and accelerators of an earlier
    // call are given up.
    void AddTo(wxMenuBar& bar, const std::map<uint32_t, tagQUICKTEXT>& quickTexts,
               const std::function<std::string(const std::string&)>& expandTitle,
               const std::map<uint32_t, tagEXTERNALTOOL>& tools);

    // The frame's tools map, read from the file when it is empty (and again when asked).
    const std::map<uint32_t, tagEXTERNALTOOL>& GetTools() const { return m_tools; }
    // The same, for the tools dialog that replaces it.
    std::map<uint32_t, tagEXTERNALTOOL>& Tools() { return m_tools; }
    void LoadExternalTools(const std::string& path) { m_tools = console::LoadExternalTools(path); }
    // The command lines by tool id, for the application's tool command.
    std::map<uint32_t, std::string> ToolCommandLines() const;

    // The quick text or tool of a command of the last build; none for any other command.
    std::optional<uint32_t> QuickTextFor(unsigned command) const;
    std::optional<uint32_t> ToolFor(unsigned command) const;
    // The command the last build gave a tool; none for a tool it left out.
    std::optional<unsigned> CommandForTool(uint32_t toolId) const;
    // Whether the command lies in a range of generated items (taken or not).
    bool IsGenerated(unsigned command) const;
    const std::vector<Accelerator>& GetAccelerators() const { return m_accelerators; }

private:
    CCommandIdTable m_quickTextIds;
    CCommandIdTable m_toolIds;
    std::vector<Accelerator> m_accelerators;
    std::map<uint32_t, tagEXTERNALTOOL> m_tools;
};

// Every command of the bar in menu order: its id and its path of texts ("&Tools/Alpha"),
// mnemonics kept.
std::vector<std::pair<unsigned, std::string>> MenuBarCommands(wxMenuBar& bar);

// The model's items appended to (or inserted at the position of) a toolkit menu.
void AppendMenuModel(wxMenu& menu, const CMenuModel& model);
void InsertMenuModel(wxMenu& menu, size_t position, const CMenuModel& model);

}  // namespace console::ui
