#pragma once

// The external tools as the tools dialog edits them: the records of "et.dat" written back, a
// text refused when it would not read back as written, and the dialog's operations on its table
// without a window.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "console/core/ExternalToolsMenu.h"

namespace console {

// Tool ids stay below this so that every tool's command (33000 + id) is one the frame routes.
constexpr uint32_t kToolIdLimit = 500;

// The file's text: one "<TOOL>...</TOOL>\n" record per tool in id order; empty for no tools.
std::u16string FormatExternalTools(const std::map<uint32_t, tagEXTERNALTOOL>& tools);
// The text as the file's bytes: UTF-16LE without a byte-order mark.
std::string ToolsFileBytes(const std::u16string& text);
// Writes the file whole or not at all: a temporary file beside it, every write checked, renamed
// over it. False when any step fails; the old file then stays as it was.
bool SaveExternalTools(const std::string& path, const std::map<uint32_t, tagEXTERNALTOOL>& tools);

// The piece of the text that would make the file read back otherwise (one of the record's tags,
// or a zero character), or none when the text is safe to store.
std::optional<std::string> UnstorableToolText(const std::string& text);

// "The command line" plus a blank and the variable, trimmed first; an empty (or blank) command
// line stays as it is.
std::string AppendToolVariable(const std::string& commandLine, const std::string& variable);

// The table of the tools dialog: a copy of the frame's, edited by the dialog's handlers, given
// back on OK and dropped on Cancel.
class CExternalToolsTable {
public:
    explicit CExternalToolsTable(std::map<uint32_t, tagEXTERNALTOOL> tools)
        : m_tools(std::move(tools)) {}

    const std::map<uint32_t, tagEXTERNALTOOL>& Tools() const { return m_tools; }
    const tagEXTERNALTOOL* Find(uint32_t id) const;

    // A new tool {lowest free id, shown on a visitor, "New Menu Item", no command line}; none
    // when every id below the limit is taken.
    std::optional<uint32_t> Add();
    void Remove(uint32_t id);
    // Each changes the tool when it is in the table, and nothing else.
    void SetTitle(uint32_t id, const std::string& title);
    void SetCommandLine(uint32_t id, const std::string& commandLine);
    void SetVisitorMenu(uint32_t id, bool shown);

    // The first tool (in id order) with a title or command line that cannot be stored, and the
    // text to show for it; none when all can.
    std::optional<std::pair<uint32_t, std::string>> FindUnstorable() const;

private:
    std::map<uint32_t, tagEXTERNALTOOL> m_tools;
};

}  // namespace console
