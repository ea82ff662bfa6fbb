/*
 * Checks how CParamMap splits query strings and cookie headers into names and values. Parse
 * discards the old entries and fills the map, and Get returns null when there is no value to give.
 * Name case and cookie mode are switches set on the object before Parse.
 */
#include <gtest/gtest.h>

#include "common/ParamMap.h"

TEST(ParamMap, EmptyValuesAndMissingEqualsGiveNull) {
    CParamMap map("a=1&b=&c");
    EXPECT_STREQ(map.Get("a"), "1");
    EXPECT_EQ(map.Get("b"), nullptr);
    EXPECT_EQ(map.Get("c"), nullptr);
    EXPECT_EQ(map.Get("absent"), nullptr);
    EXPECT_EQ(map.Get(static_cast<const char*>(nullptr)), nullptr);
}

TEST(ParamMap, DecodesOnlyWhenAsked) {
    CParamMap map;
    // Items are split before they are decoded: the "%3D" in p turns into an equals sign without
    // counting as a second one, which would drop the item.
    map.Parse("p=x%2Fy%3Fq%3D1&s=a+b", true);
    EXPECT_STREQ(map.Get("p"), "x/y?q=1");
    EXPECT_STREQ(map.Get("s"), "a b");
    map.Parse("p=x%2Fy%3Fq%3D1", false);
    EXPECT_STREQ(map.Get("p"), "x%2Fy%3Fq%3D1");
}

TEST(ParamMap, ItemWithTwoEqualsSignsIsDroppedAndLaterValueWins) {
    // The empty item between the two ampersands is skipped and does not end the parsing.
    CParamMap map("k=v=w&d=1&d=2&&e=3");
    EXPECT_EQ(map.Get("k"), nullptr);
    EXPECT_STREQ(map.Get("d"), "2");
    EXPECT_STREQ(map.Get("e"), "3");
}

TEST(ParamMap, NamesIgnoreCaseByDefault) {
    CParamMap map("gid=DEMO&Sid=1");
    EXPECT_STREQ(map.Get("gid"), "DEMO");
    EXPECT_STREQ(map.Get("GID"), "DEMO");
    EXPECT_STREQ(map.Get("sID"), "1");

    CParamMap exact;
    exact.SetUpperCaseNames(false);
    exact.Parse("gid=x", true);
    EXPECT_STREQ(exact.Get("gid"), "x");
    EXPECT_EQ(exact.Get("GID"), nullptr);
}

TEST(ParamMap, ParseReplacesEveryEntryAndNullEmpties) {
    CParamMap map("a=1");
    map.Parse("b=2", true);
    EXPECT_EQ(map.Get("a"), nullptr);
    map.Parse(static_cast<const char*>(nullptr), true);
    EXPECT_EQ(map.Get("b"), nullptr);
}

TEST(ParamMap, CookieModeSplitsAtSemicolonsAndTrimsNames) {
    CParamMap map;
    map.SetCookieMode(true);
    // The blank after a semicolon is trimmed from the next name, but the one before a semicolon
    // belongs to the value, hence "12:00 ".
    map.Parse("QM_SID_DEMO=abc; LastChatDEMO=12%3A00 ;  DNDEMO=Ann", true);
    EXPECT_STREQ(map.Get("qm_sid_demo"), "abc");
    EXPECT_STREQ(map.Get("LASTCHATDEMO"), "12:00 ");
    EXPECT_STREQ(map.Get("DNDEMO"), "Ann");
}
