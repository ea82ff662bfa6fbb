/*
 * Checks that a map of UTF-16 settings survives being written as "key: value" lines and parsed
 * again. The parser cases fix where a key ends, which line ends the settings and what happens to
 * repeated keys. The writer cases show which pairs are left out and which are refused as not
 * storable.
 */
#include "common/SiteSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using qm::FormatSiteSettings;
using qm::IsStorableSiteSetting;
using qm::ParseSiteSettings;
using qm::SiteSettings;

namespace {

TEST(ParseSiteSettings, FollowsTheHeaderLineRules) {
    struct Case {
        const char* name;
        std::u16string text;
        SiteSettings expected;
    };
    const std::vector<Case> cases = {
        {"key with a blank and one without",
         u"Chat refused: Not now.\r\nURLPushText: Went to %URL%\r\n",
         {{u"Chat refused", u"Not now."}, {u"URLPushText", u"Went to %URL%"}}},
        {"typing", u"Typing: <b>%NAME%</b> writes\r\n", {{u"Typing", u"<b>%NAME%</b> writes"}}},
        {"an empty line ends the settings", u"A: 1\r\n\r\nB: 2\r\n", {{u"A", u"1"}}},
        {"a bare line feed ends them too", u"A: 1\n\nB: 2\r\n", {{u"A", u"1"}}},
        {"the key ends at the first colon followed by a blank",
         u"Time:12:30\r\nB: x: y\r\nno colon here\r\n",
         {{u"B", u"x: y"}}},
        {"a later line wins", u"A: 1\r\nA: 2\r\n", {{u"A", u"2"}}},
        {"an empty value", u"A: \r\n", {{u"A", u""}}},
        {"line ends other than CR LF cost the value nothing",
         u"A: one\nB: last",
         {{u"A", u"one"}, {u"B", u"last"}}},
        {"an empty text", u"", {}},
    };
    for (const Case& c : cases) {
        SiteSettings settings;
        ParseSiteSettings(c.text, settings);
        EXPECT_EQ(settings, c.expected) << c.name;
    }
}

TEST(ParseSiteSettings, AddsToTheMapItIsGiven) {
    SiteSettings settings = {{u"Kept", u"k"}, {u"A", u"old"}};
    // Parsing overwrites A and leaves Kept alone, so a caller that wants nothing but the text's
    // own settings must pass an empty map.
    ParseSiteSettings(u"A: new\r\n", settings);
    EXPECT_EQ(settings, (SiteSettings{{u"Kept", u"k"}, {u"A", u"new"}}));
}

TEST(FormatSiteSettings, WritesWhatTheParserReadsBack) {
    const SiteSettings settings = {{u"Chat refused", u"Not now: later."},
                                   {u"OfflineEmailAddr", u"offline@example.com"},
                                   {u"Time:", u" 12:30 "},
                                   {u"Gone", u""}};
    const std::u16string text = FormatSiteSettings(settings);
    // The key "Time:" comes out as "Time::". Its first colon is followed by another colon, so the
    // parser ends the key at the second one, and it takes off just one blank, which keeps the
    // value's own leading blank.
    EXPECT_EQ(text,
              u"Chat refused: Not now: later.\r\nOfflineEmailAddr: offline@example.com\r\n"
              u"Time::  12:30 \r\n");
    SiteSettings read;
    ParseSiteSettings(text, read);
    SiteSettings kept = settings;
    // The writer skips empty values, so this key cannot come back.
    kept.erase(u"Gone");
    EXPECT_EQ(read, kept);
}

TEST(FormatSiteSettings, OnlyPairsThatReadBackAreStorable) {
    EXPECT_TRUE(IsStorableSiteSetting(u"Visitor Name", u"Guest: welcome"));
    EXPECT_FALSE(IsStorableSiteSetting(u"", u"x"));
    EXPECT_FALSE(IsStorableSiteSetting(u"a: b", u"x"));
    EXPECT_FALSE(IsStorableSiteSetting(u"a\nb", u"x"));
    // Written out, this value would read back as a second setting named Injected.
    EXPECT_FALSE(IsStorableSiteSetting(u"a", u"one\r\nInjected: yes"));
}

}  // namespace
