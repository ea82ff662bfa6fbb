#pragma once

// The external tools of the main frame: the file "et.dat" (UTF-16LE, no byte-order mark, one
// <TOOL> record a line) read into the frame's tools map, and the tools listed in the "Tools"
// menu in title order.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/core/MenuModel.h"

namespace console {

struct tagEXTERNALTOOL {
    uint32_t ID = 0;
    bool VisitorMenu = false;  // also offered on a visitor
    std::string Title;
    std::string CommandLine;
};

// The command of the "Tools" menu before which the tools are listed: "E&xternal Tools...".
constexpr unsigned kExternalToolsCommand = 32887;

// The whole file as UTF-16 text, read in 4096-byte pieces each taken up to its first zero
// unit; empty when the file cannot be opened.
std::u16string ReadToolsFile(const std::string& path);
// The tools of the file's text by id (a later record replaces an earlier one of the same id).
// Titles and command lines are kept in UTF-8, so every character survives.
std::map<uint32_t, tagEXTERNALTOOL> ParseExternalTools(const std::u16string& text);
std::map<uint32_t, tagEXTERNALTOOL> LoadExternalTools(const std::string& path);

// The tools in ascending title order without regard to case, ties by id.
std::vector<const tagEXTERNALTOOL*> ToolsByTitle(const std::map<uint32_t, tagEXTERNALTOOL>& tools);

// Inserts one item per tool before "E&xternal Tools...", in ascending title order without
// regard to case (ties by id), each with its command from the table. A tool that gets no
// command is left out with a log line. False when the menu has no "E&xternal Tools..." item.
bool AddToolsToMenu(CMenuModel& menu, const std::map<uint32_t, tagEXTERNALTOOL>& tools,
                    CCommandIdTable& ids);

// Orders two texts without regard to ASCII case: <0, 0 or >0.
int CompareNoCase(const std::string& a, const std::string& b);

}  // namespace console
