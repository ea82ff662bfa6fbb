// libFuzzer target: a quick-text file ("qt.dat", "qts.dat", or a fragment the server sends)
// goes through the console's reader. Every entry read has a title, its texts are
// well-formed UTF-8, and the table written as a file reads back the same.

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/chat/QuickTextFile.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using fuzz::Check;

bool SameEntries(const chat::QuickTextTable& a, const chat::QuickTextTable& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        const console::tagQUICKTEXT& p = x->second;
        const console::tagQUICKTEXT& q = y->second;
        if (x->first != y->first || p.ID != q.ID || p.ParentID != q.ParentID ||
            p.Title != q.Title || p.Text != q.Text || p.Share != q.Share ||
            p.Shortcut != q.Shortcut) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    chat::QuickTextTable items;
    chat::ParseQuickTexts(text, items);
    for (const auto& [id, item] : items) {
        Check(item.ID == id, "the id");
        Check(item.Title.find_first_not_of(" \t\r\n") != std::string::npos, "a title");
        Check(fuzz::IsUtf8(item.Title) && fuzz::IsUtf8(item.Text), "texts are UTF-8");
    }
    chat::QuickTextTable again;
    Check(chat::ParseQuickTexts(chat::WriteQuickTexts(items), again), "written file reads");
    Check(SameEntries(items, again), "written file reads back the same");
    return 0;
}
