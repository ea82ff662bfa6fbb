// Escaping of values put into pages and scripts, and the filling of templates.
#include "qmvc/PageText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PageText, ScriptStringsHoldAnyTextUnchanged) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const std::vector<Case> cases = {
        {"plain http://a/b?c=1&d=2", "plain http://a/b?c=1&d=2"},
        {"say \"hi\" and 'bye'", "say \\\"hi\\\" and \\'bye\\'"},
        {"a\\b", "a\\\\b"},
        {"one\r\ntwo", "one\\r\\ntwo"},
        {"</script><script>alert(1)</script>", "\\x3c/script>\\x3cscript>alert(1)\\x3c/script>"},
        {"tab\there\x01", "tab\\x09here\\x01"},
        // U+2028 and U+2029 end a script line; other non-ASCII text stays as it is.
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9"
         "c \xc3\xa9\xe2\x82\xac",
         "a\\u2028b\\u2029c \xc3\xa9\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qmvc::JsStringEscape(c.text), c.escaped) << c.text;
    }
}

TEST(PageText, CapsNeverCutACharacter) {
    const std::string text = "ab\xc3\xa9\xf0\x9f\x98\x80";  // a b é 😀
    EXPECT_EQ(qmvc::CapUtf8(text, 100), text);
    EXPECT_EQ(qmvc::CapUtf8(text, 3), "ab");
    EXPECT_EQ(qmvc::CapUtf8(text, 4), "ab\xc3\xa9");
    EXPECT_EQ(qmvc::CapUtf8(text, 7), "ab\xc3\xa9");
    EXPECT_EQ(qmvc::CapUtf8(text, 8), text);
}

TEST(PageText, TemplatesAreFilledInOnePass) {
    std::string page = "%A%-%B%-%A%-%AB%-%C%";
    qmvc::FillTemplate(page, {{"%AB%", "long"}, {"%A%", "%B%"}, {"%B%", "b"}});
    // A value is never searched again; unknown placeholders stay.
    EXPECT_EQ(page, "%B%-b-%B%-long-%C%");
}

}  // namespace
