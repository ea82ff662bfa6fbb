// libFuzzer target: the external tools' file "et.dat" (UTF-16LE) goes through the console's
// reader. Titles and command lines come out as well-formed UTF-8, and a table whose texts can
// be stored, written as the file, reads back the same.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "console/core/ExternalToolsMenu.h"
#include "console/core/ExternalToolsTable.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file's bytes as the reader takes them: UTF-16LE units, up to the first zero unit.
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        text += unit;
    }
    const std::map<uint32_t, console::tagEXTERNALTOOL> tools = console::ParseExternalTools(text);
    bool storable = true;
    for (const auto& [id, tool] : tools) {
        Check(tool.ID == id, "the id");
        Check(fuzz::IsUtf8(tool.Title) && fuzz::IsUtf8(tool.CommandLine), "texts are UTF-8",
              tool.Title + "\n" + tool.CommandLine);
        storable = storable && !console::UnstorableToolText(tool.Title) &&
                   !console::UnstorableToolText(tool.CommandLine);
    }
    console::ToolsByTitle(tools);
    if (storable) {
        const auto again = console::ParseExternalTools(console::FormatExternalTools(tools));
        Check(again.size() == tools.size(), "tools read back");
        for (auto x = tools.begin(), y = again.begin(); x != tools.end(); ++x, ++y) {
            Check(x->first == y->first && x->second.Title == y->second.Title &&
                      x->second.CommandLine == y->second.CommandLine &&
                      x->second.VisitorMenu == y->second.VisitorMenu,
                  "tool reads back the same");
        }
    }
    return 0;
}
