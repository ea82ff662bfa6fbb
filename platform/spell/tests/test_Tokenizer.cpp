// The words the checker looks at and the ignore rules.
#include <gtest/gtest.h>

#include "platform/spell/Tokenizer.h"

using namespace platform::spell;

namespace {

// Cuts each span out of the UTF-32 text, because begin and length index characters there, and
// turns it back into UTF-8 so that the tests can compare readable words.
std::vector<std::string> Words(const std::string& text, IgnoreRules rules = {}) {
    const std::u32string wide = Utf8ToUtf32(text);
    std::vector<std::string> words;
    for (const WordSpan& span : Tokenize(wide, rules)) {
        words.push_back(Utf32ToUtf8(wide.substr(span.begin, span.length)));
    }
    return words;
}

using List = std::vector<std::string>;

}  // namespace

TEST(Tokenizer, SplitsAtEverythingButLettersDigitsAndInnerApostrophes) {
    EXPECT_EQ(Words("Hello, world! It's a well-known 'quote'."),
              (List{"Hello", "world", "It's", "a", "well", "known", "quote"}));
    EXPECT_EQ(Words("don\u2019t stop"), (List{"don\u2019t", "stop"}));
    EXPECT_EQ(Words("Grüße aus Köln"), (List{"Grüße", "aus", "Köln"}));
    EXPECT_EQ(Words(""), List{});
}

TEST(Tokenizer, PositionsCountCharactersNotBytes) {
    const std::u32string text = Utf8ToUtf32("ü \U0001F600 wrod");
    const std::vector<WordSpan> words = Tokenize(text, {});
    // Stops the test here when the count is wrong, because words[1] below would otherwise read
    // past the end.
    ASSERT_EQ(words.size(), 2u);
    // Two letters with a space after each fill positions 0 to 3, so "wrod" begins at 4. Counted in
    // UTF-8 bytes it would begin at 2 + 1 + 4 + 1 = 8.
    EXPECT_EQ(words[1], (WordSpan{4, 4}));
}

TEST(Tokenizer, IgnoreRulesEachOnAndOff) {
    struct Case {
        const char* text;
        // As the cases show, the flags in order skip words all in capitals, words holding digits,
        // and addresses with file paths.
        IgnoreRules rules;
        List words;
    } cases[] = {
        {"NASA said OK to Bob", {true, true, true}, {"said", "to", "Bob"}},
        {"NASA said OK", {false, true, true}, {"NASA", "said", "OK"}},
        {"mp3 2nd abc", {true, true, true}, {"abc"}},
        {"mp3 2nd abc", {true, false, true}, {"mp3", "2nd", "abc"}},
        // A number alone is never a word to check.
        {"at 2024 now", {true, false, true}, {"at", "now"}},
        {"see https://exmaple.org/pth now", {true, true, true}, {"see", "now"}},
        {"see https://exmaple.org/pth",
         {true, true, false},
         {"see", "https", "exmaple", "org", "pth"}},
        {"mail jon.doe@exmaple.com or (www.exmaple.com).", {true, true, true}, {"mail", "or"}},
        {"file /usr/shre/dcs and ~/dcs and C:\\Prgram and \\\\srvr\\shr",
         {true, true, true},
         {"file", "and", "and", "and"}},
        {"mailto:bob@exmaple.com", {true, true, true}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Words(c.text, c.rules), c.words) << c.text;
    }
}

TEST(Tokenizer, AddressesAreWholeRunsOnly) {
    EXPECT_TRUE(IsAddress(U"<https://a.b/c>"));
    EXPECT_FALSE(IsAddress(U"end."));
    EXPECT_FALSE(IsAddress(U"a@b"));
    EXPECT_FALSE(IsAddress(U"www."));
    EXPECT_FALSE(IsAddress(U"/"));
}

TEST(Tokenizer, Utf8RoundTripAndBrokenBytes) {
    // One character each of one, two, three and four UTF-8 bytes.
    const std::string text = "a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(text)), text);
    // 0xC3 opens a two-byte sequence that the text ends before completing, so U+FFFD takes its
    // place.
    EXPECT_EQ(Utf8ToUtf32(std::string("a\xC3", 2)), (std::u32string{U'a', 0xFFFD}));
}
