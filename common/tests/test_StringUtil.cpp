/*
 * Pins down the exact results of the string, date, login and ini helpers by feeding them small
 * literal inputs. The plain cases stand alone, while the ini cases share a fixture that makes a
 * temporary folder before a test and removes it afterwards. Several helpers hand their result back
 * through a reference, so those tests seed the variable first and then check what was changed or
 * left alone. The module folder case sets an environment variable and has to clear it again, since
 * later tests may run in the same process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/StringUtil.h"

using namespace qm;

TEST(Tokens, TokenizeCollapsesBlankRuns) {
    EXPECT_EQ(Tokenize("  MSG 12  N   40 SVR"),
              (std::vector<std::string>{"MSG", "12", "N", "40", "SVR"}));
    EXPECT_TRUE(Tokenize("   ").empty());
    EXPECT_TRUE(Tokenize("").empty());
}

TEST(Tokens, NextTokenMovesPastDelimiters) {
    std::string text = ",,ab,,cd";
    int pos = 0;
    EXPECT_EQ(NextToken(text, ",", pos), "ab");
    // The position skips the whole run of delimiters after "ab" (indexes 4 and 5) and lands on the
    // "c". At 8, the length of the text, or at -1, the answer is an empty string.
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(NextToken(text, ",", pos), "cd");
    EXPECT_EQ(pos, 8);
    EXPECT_EQ(NextToken(text, ",", pos), "");
    pos = -1;
    EXPECT_EQ(NextToken(text, ",", pos), "");
}

TEST(Tokens, JoinTokensEndsWithCrLfAndStripsLineEndsOfLaterTokens) {
    EXPECT_EQ(JoinTokens({"VER", "1", "MSNP8"}), "VER 1 MSNP8\r\n");
    EXPECT_EQ(JoinTokens({"A", "b\r\n"}), "A b\r\n");
    EXPECT_EQ(JoinTokens({"A", "\n"}), "A \n\r\n");  // one-character tokens stay
    // The middle token shrinks to nothing, but its separator is still written, hence the two
    // blanks.
    EXPECT_EQ(JoinTokens({"A", "\r\n", "b"}), "A  b\r\n");
    EXPECT_EQ(JoinTokens({}), "");
}

TEST(Trim, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"\r", ""}, {"\n", ""}, {" \t a b \r\n", "a b"}, {"\v\fx\f", "x"}, {"", ""}};
    for (const auto& [in, out] : cases) {
        // Trim works in place and the table is const, so it gets a copy.
        std::string s = in;
        Trim(s);
        EXPECT_EQ(s, out);
    }
}

TEST(Case, UpperCasesAsciiOnly) {
    std::string s = "anna@ex\xC3\xA4mple";
    EXPECT_EQ(MakeUpperCopy(s), "ANNA@EX\xC3\xA4MPLE");
    // The argument itself is changed too, despite the function's name: callers that need the old
    // spelling must keep their own copy.
    EXPECT_EQ(s, "ANNA@EX\xC3\xA4MPLE");
}

TEST(ReplaceAll, ReplacesEveryOccurrenceWithoutRescanningTheReplacement) {
    std::string text = "Hi %NAME%, bye %NAME%";
    ReplaceAll("%NAME%", text, "Ann");
    EXPECT_EQ(text, "Hi Ann, bye Ann");
    std::string grow = "aa";
    // The search text comes first, then the text to change, then the replacement. As the
    // replacement contains the search text, a scan that went back over its own output would never
    // end.
    ReplaceAll("a", grow, "aa");
    EXPECT_EQ(grow, "aaaa");
    std::u16string wide = u"x-y-z";
    ReplaceAllW(u"-", wide, u"--");
    EXPECT_EQ(wide, u"x--y--z");
}

TEST(Utf, RoundTripsNonBmpText) {
    // One character for each UTF-8 length from one to four bytes. The last one lies above U+FFFF
    // and takes two UTF-16 units, so the wide text has five units for four characters.
    std::string utf8 = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::u16string wide = FromUtf8(utf8);
    EXPECT_EQ(wide, u"a\u00E4\u20AC\U0001F600");
    EXPECT_EQ(ToUtf8(wide), utf8);
    EXPECT_EQ(SqlText(static_cast<const char*>(nullptr)), u"");
    EXPECT_EQ(Widen("ab"), u"ab");
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
    // The literal is split because a hex escape takes in as many hex digits as follow, and "b" is
    // one.
    EXPECT_EQ(FromUtf8("a\xFF"
                       "b"),
              u"a\uFFFD"
              u"b");
    // A sequence cut short gives one replacement character per byte, here two.
    EXPECT_EQ(FromUtf8("\xE2\x82"), u"\uFFFD\uFFFD");
    // Half of a surrogate pair has no UTF-8 form, so it becomes U+FFFD, which is EF BF BD.
    EXPECT_EQ(ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Dates, HttpDateIsUtcInEnglish) {
    // 2026-01-01 00:00:00 UTC
    EXPECT_EQ(FormatHttpDate(1767225600), "Thu, 01 Jan 2026 00:00:00 GMT");
}

TEST(Dates, DateTimeIsLocal) {
    // The test main pins TZ=Europe/Berlin, whatever zone the program was started in: one hour
    // ahead of UTC in winter, two in summer.
    EXPECT_EQ(FormatDateTime(1767225600), "2026-01-01 01:00:00");
    EXPECT_EQ(FormatDateTime(1782864000), "2026-07-01 02:00:00");
}

TEST(Login, SplitsAgentIdAndLeavesOutputWithoutAt) {
    std::string user = "keep", site = "keep";
    GetLoginUser("anna@Example", user);
    GetLoginSite("anna@Example", site);
    EXPECT_EQ(user, "ANNA");
    EXPECT_EQ(site, "EXAMPLE");
    std::string u2 = "old", s2 = "old";
    GetLoginUser("anna", u2);
    GetLoginSite("anna", s2);
    EXPECT_EQ(u2, "old");
    EXPECT_EQ(s2, "old");
    // The split is at the first "@", so the second one stays in the site.
    GetLoginSite("a@b@c", s2);
    EXPECT_EQ(s2, "B@C");
}

class IniFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/qmini.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }
    std::string Write(const std::string& content) {
        std::string path = m_dir + "/app.ini";
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the path is returned. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string m_dir;
};

TEST_F(IniFile, TrimsSkipsCommentsAndLaterLinesWin) {
    IniMap map;
    ReadIniFile(map, Write("  Address =  localhost:5258  \r\n"
                           "#Port=1\n"
                           "no equals sign\n"
                           "ConnectionString=Provider=SQLite;Data Source=x.db\n"
                           "Key=first\nKey=second\n"
                           "key=lower\n"
                           "=empty name\n"));
    EXPECT_EQ(map["Address"], "localhost:5258");
    // Asked with count because operator[] would add the missing name.
    EXPECT_EQ(map.count("#Port"), 0u);
    EXPECT_EQ(map["ConnectionString"], "Provider=SQLite;Data Source=x.db");
    EXPECT_EQ(map["Key"], "second");
    EXPECT_EQ(map["key"], "lower");
    EXPECT_EQ(map[""], "empty name");
}

TEST_F(IniFile, MissingFileLeavesMapUnchanged) {
    IniMap map{{"a", "b"}};
    ReadIniFile(map, m_dir + "/none.ini");
    EXPECT_EQ(map, (IniMap{{"a", "b"}}));
    EXPECT_FALSE(FileExists(m_dir + "/none.ini"));
    EXPECT_TRUE(FileExists(Write("x=1\n")));
}

TEST_F(IniFile, LongLinesAreReadInPieces) {
    IniMap map;
    std::string longValue(1500, 'v');
    ReadIniFile(map, Write("A=" + longValue + "\nB=2\n"));
    // The first piece holds 1023 characters, "A=" and 1021 of the value. The other 479 arrive as a
    // piece without an equals sign and are dropped, and the next line is read normally.
    EXPECT_EQ(map["A"], std::string(1021, 'v'));
    EXPECT_EQ(map["B"], "2");
}

TEST(ModuleDir, IsTheExecutablesFolderOrTheOverride) {
    std::string dir = GetModuleDir();
    // Stops the test here if the text is empty, as back() on an empty string is undefined.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(FileExists(dir + "common_tests"));
    setenv("QM_MODULE_DIR", "/opt/qm", 1);
    EXPECT_EQ(GetModuleDir(), "/opt/qm/");
    unsetenv("QM_MODULE_DIR");
}

TEST(StringUtil, HtmlEscapingCoversTextAndQuotedAttributes) {
    // An entity already in the text is escaped again, so "&amp;" turns into "&amp;amp;": escape a
    // text once.
    EXPECT_EQ(qm::HtmlEscape("<b a=\"1\" c='2'>&amp;</b>"),
              "&lt;b a=&quot;1&quot; c=&#39;2&#39;&gt;&amp;amp;&lt;/b&gt;");
    EXPECT_EQ(qm::HtmlEscape("Zo\xc3\xab"), "Zo\xc3\xab");
    // For double-quoted values whose bytes are fixed without the apostrophe's reference.
    EXPECT_EQ(qm::HtmlEscape("O'Neil & \"Co\"", qm::Apostrophe::Keep),
              "O'Neil &amp; &quot;Co&quot;");
}
