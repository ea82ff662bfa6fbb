/*
 * Turns the tools map into the bytes of its file and carries out the tools dialog's edits on a
 * copy of that map. Saving runs from record text through UTF-16 to little-endian bytes and then to
 * an atomic write. The record text is written without escaping, so the fields have to be checked
 * with FindUnstorable before a save; SaveExternalTools does not check them itself.
 */
#include "console/core/ExternalToolsTable.h"

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"

namespace console {

namespace {

// What the reader looks for: a record's tags inside a field are found before the real ones. (A
// CDATA end inside does no harm: the reader cuts the wrapper by position.)
const char* const kUnstorable[] = {"<TOOL",    "</TOOL>",  "<TITLE",
                                   "</TITLE>", "<CMDLINE", "</CMDLINE>"};

}  // namespace

std::u16string FormatExternalTools(const std::map<uint32_t, tagEXTERNALTOOL>& tools) {
    std::string text;
    for (const auto& [id, tool] : tools) {
        // The id comes from the map's key, not from the tool's own ID. An empty field leaves a
        // bare 12-byte CDATA wrapper, which the element reader does not strip and
        // ParseExternalTools clears separately.
        text += "<TOOL><ID>" + std::to_string(id) + "</ID><VMENU>" +
                (tool.VisitorMenu ? "1" : "0") + "</VMENU><TITLE><![CDATA[" + tool.Title +
                "]]></TITLE><CMDLINE><![CDATA[" + tool.CommandLine + "]]></CMDLINE></TOOL>\n";
    }
    return qm::FromUtf8(text);
}

std::string ToolsFileBytes(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        // Low byte first, whatever the host's byte order: "A" (0x0041) is written as 41 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

bool SaveExternalTools(const std::string& path, const std::map<uint32_t, tagEXTERNALTOOL>& tools) {
    if (!WriteFileAtomically(path, ToolsFileBytes(FormatExternalTools(tools)))) {
        FILE_LOG(logWARNING) << "The external tools could not be written to " << path;
        return false;
    }
    return true;
}

std::optional<std::string> UnstorableToolText(const std::string& text) {
    // Gives the first match in the order of the list, not the one that stands earliest in the
    // text. The search is case-sensitive, so "<tool" passes.
    for (const char* piece : kUnstorable) {
        if (text.find(piece) != std::string::npos) {
            return std::string(piece);
        }
    }
    // The reader ends the file's text at a zero unit.
    if (text.find('\0') != std::string::npos) {
        // A backslash and the digit 0 as visible characters, because the result goes into a
        // message.
        return std::string("\\0");
    }
    return std::nullopt;
}

std::string AppendToolVariable(const std::string& commandLine, const std::string& variable) {
    const std::string trimmed = qm::TrimCopy(commandLine);
    // "  ping " with the variable "X" gives "ping X"; a command line of blanks alone comes back
    // untrimmed.
    return trimmed.empty() ? commandLine : trimmed + " " + variable;
}

const tagEXTERNALTOOL* CExternalToolsTable::Find(uint32_t id) const {
    auto tool = m_tools.find(id);
    // The pointer goes into the map: adding other tools leaves it valid, removing this one does
    // not.
    return tool != m_tools.end() ? &tool->second : nullptr;
}

std::optional<uint32_t> CExternalToolsTable::Add() {
    // Ids run from 1 to 499 and gaps are reused: with 1, 2 and 4 taken, the new tool gets 3.
    for (uint32_t id = 1; id < kToolIdLimit; ++id) {
        if (m_tools.count(id) == 0) {
            // The key and the record's ID must be the same, since the file is written from the key
            // while the menu uses the ID.
            m_tools[id] = tagEXTERNALTOOL{id, true, "New Menu Item", std::string()};
            return id;
        }
    }
    return std::nullopt;
}

void CExternalToolsTable::Remove(uint32_t id) {
    m_tools.erase(id);
}

void CExternalToolsTable::SetTitle(uint32_t id, const std::string& title) {
    // Looked up with find, because operator[] would create a tool for an unknown id.
    if (auto tool = m_tools.find(id); tool != m_tools.end()) {
        tool->second.Title = title;
    }
}

void CExternalToolsTable::SetCommandLine(uint32_t id, const std::string& commandLine) {
    if (auto tool = m_tools.find(id); tool != m_tools.end()) {
        tool->second.CommandLine = commandLine;
    }
}

void CExternalToolsTable::SetVisitorMenu(uint32_t id, bool shown) {
    if (auto tool = m_tools.find(id); tool != m_tools.end()) {
        tool->second.VisitorMenu = shown;
    }
}

std::optional<std::pair<uint32_t, std::string>> CExternalToolsTable::FindUnstorable() const {
    for (const auto& [id, tool] : m_tools) {
        // The title is checked before the command line, and the search ends at the first hit, so
        // one problem is reported at a time.
        for (const std::string* field : {&tool.Title, &tool.CommandLine}) {
            if (const std::optional<std::string> piece = UnstorableToolText(*field)) {
                return std::make_pair(id, "The tool \"" + tool.Title +
                                              "\" cannot be saved: its title and command "
                                              "line may not contain \"" +
                                              *piece + "\".");
            }
        }
    }
    return std::nullopt;
}

}  // namespace console
