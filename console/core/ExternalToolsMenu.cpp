#include "console/core/ExternalToolsMenu.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <vector>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"

namespace console {

namespace {

// Leading blanks, then decimal digits; 0 when there are none. Too large a value gives the
// largest id rather than a wrapped one.
uint32_t LeadingNumber(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > UINT32_MAX) {
            return UINT32_MAX;
        }
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

std::u16string ReadToolsFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::u16string text;
    if (!file) {
        return text;
    }
    char buffer[4096];
    while (file) {
        file.read(buffer, sizeof buffer);
        const std::streamsize got = file.gcount();
        if (got <= 0) {
            break;
        }
        // Each piece counts up to its first zero unit; an odd last byte is a unit's low byte.
        for (std::streamsize i = 0; i < got; i += 2) {
            const unsigned low = static_cast<unsigned char>(buffer[i]);
            const unsigned high = i + 1 < got ? static_cast<unsigned char>(buffer[i + 1]) : 0;
            const auto unit = static_cast<char16_t>(low | (high << 8));
            if (unit == 0) {
                break;
            }
            text += unit;
        }
    }
    return text;
}

std::map<uint32_t, tagEXTERNALTOOL> ParseExternalTools(const std::u16string& wide) {
    std::map<uint32_t, tagEXTERNALTOOL> tools;
    const std::string text = qm::ToUtf8(wide);
    // The n-th "<TOOL" from the start, for n = 0, 1, ...
    for (size_t at = text.find("<TOOL"); at != std::string::npos; at = text.find("<TOOL", at + 1)) {
        std::string inner;
        if (!GetXmlElementText(text, "TOOL", at, inner)) {
            break;
        }
        std::string id;
        std::string visitorMenu;
        tagEXTERNALTOOL tool;
        GetXmlElementText(inner, "ID", 0, id);
        GetXmlElementText(inner, "VMENU", 0, visitorMenu);
        GetXmlElementText(inner, "TITLE", 0, tool.Title);
        GetXmlElementText(inner, "CMDLINE", 0, tool.CommandLine);
        // An empty CDATA wrapper (what an empty field is written as) is an empty field.
        for (std::string* field : {&tool.Title, &tool.CommandLine}) {
            if (*field == "<![CDATA[]]>") {
                field->clear();
            }
        }
        tool.ID = LeadingNumber(id);
        tool.VisitorMenu = LeadingNumber(visitorMenu) != 0;
        tools[tool.ID] = std::move(tool);
    }
    return tools;
}

std::map<uint32_t, tagEXTERNALTOOL> LoadExternalTools(const std::string& path) {
    return ParseExternalTools(ReadToolsFile(path));
}

int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::vector<const tagEXTERNALTOOL*> ToolsByTitle(const std::map<uint32_t, tagEXTERNALTOOL>& tools) {
    std::vector<const tagEXTERNALTOOL*> ordered;
    for (const auto& [id, tool] : tools) {
        ordered.push_back(&tool);
    }
    // Equal titles go in id order. (A total order, so a plain sort gives what a stable one
    // would; libstdc++'s stable sort frees its buffer in a way the address sanitizer refuses.)
    std::sort(ordered.begin(), ordered.end(),
              [](const tagEXTERNALTOOL* a, const tagEXTERNALTOOL* b) {
                  const int c = CompareNoCase(a->Title, b->Title);
                  return c != 0 ? c < 0 : a->ID < b->ID;
              });
    return ordered;
}

bool AddToolsToMenu(CMenuModel& menu, const std::map<uint32_t, tagEXTERNALTOOL>& tools,
                    CCommandIdTable& ids) {
    const std::vector<const tagEXTERNALTOOL*> ordered = ToolsByTitle(tools);
    for (const tagEXTERNALTOOL* tool : ordered) {
        const std::optional<unsigned> command = ids.Assign(tool->ID);
        if (!command) {
            FILE_LOG(logWARNING) << "The external tool " << tool->ID
                                 << " is left out of the menu: no command id is free";
            continue;
        }
        // Each before "E&xternal Tools...", so they stand in the list's order.
        if (!menu.InsertBefore(kExternalToolsCommand, *command, tool->Title)) {
            return false;
        }
    }
    return true;
}

}  // namespace console
