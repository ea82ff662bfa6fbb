// Texts from outside as the console shows them: the invisible format characters made visible.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/core/DisplayText.h"

namespace {

// Runs a table of texts through ShowFormatCharacters and compares the whole result: an invisible
// format character comes back as its hexadecimal code point in brackets, with four digits or, for
// the tag character, five, while the letters around it stay as they were.
TEST(DisplayText, InvisibleFormatCharactersAreShownAndOtherTextStays) {
    struct Case {
        const char* what;
        std::string in;
        std::string shown;
    };
    for (const Case& c : std::vector<Case>{
             {"a right-to-left override", "invoice\u202Efdp.exe", "invoice[U+202E]fdp.exe"},
             {"an isolate and its end", "a\u2067b\u2069c", "a[U+2067]b[U+2069]c"},
             {"marks", "\u200E\u200F\u061C", "[U+200E][U+200F][U+061C]"},
             {"zero-width characters", "pay\u200Bpal\u2060\uFEFF",
              "pay[U+200B]pal[U+2060][U+FEFF]"},
             {"a soft hyphen", "ex\u00ADample", "ex[U+00AD]ample"},
             {"a tag character", "x\U000E0041", "x[U+E0041]"},
             {"letters of other scripts stay", "\u05E9\u05DC\u05D5\u05DD caf\u00E9",
              "\u05E9\u05DC\u05D5\u05DD caf\u00E9"},
             {"plain text stays", "http://a.example/x?y=1", "http://a.example/x?y=1"},
             {"empty", "", ""},
         }) {
        EXPECT_EQ(console::ShowFormatCharacters(c.in), c.shown) << c.what;
    }
}

}  // namespace
