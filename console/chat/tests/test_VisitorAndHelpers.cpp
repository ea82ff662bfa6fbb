// The visitor record, and the console's address, URL, referrer and query helpers.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console/chat/AddressHelpers.h"
#include "console/chat/PictureAddress.h"
#include "console/chat/Visitor.h"

namespace {

// Each row gives a state and the two answers expected for it. Chatting implies in-chat: 6, 11 and
// 12 satisfy both, while 3, 7 and 8 are in chat without chatting. A number outside the known
// range, such as -1, answers false to both instead of failing.
TEST(Visitor, StateAndKindTable) {
    struct Row {
        int state;
        bool chatting;
        bool inChat;
    };
    for (const Row& row : std::vector<Row>{{0, false, false},
                                           {1, false, false},
                                           {2, false, false},
                                           {3, false, true},
                                           {4, false, false},
                                           {5, false, false},
                                           {6, true, true},
                                           {7, false, true},
                                           {8, false, true},
                                           {9, false, false},
                                           {10, false, false},
                                           {11, true, true},
                                           {12, true, true},
                                           {13, false, false},
                                           {14, false, false},
                                           {-1, false, false}}) {
        chat::CVisitor visitor;
        visitor.m_nState = row.state;
        EXPECT_EQ(visitor.IsChatting(), row.chatting) << row.state;
        EXPECT_EQ(visitor.IsInChat(), row.inChat) << row.state;
    }
}

TEST(Visitor, ANewRecordAndTheNotSetTime) {
    chat::CVisitor visitor;
    EXPECT_EQ(visitor.GetDisplayName(), "Visitor");
    EXPECT_TRUE(visitor.m_bAwaitingResponse);
    EXPECT_EQ(visitor.m_timeWaitStart, chat::CVisitor::NotSetTime());
    std::tm local{};
    // The broken-down fields are read back in local time, so NotSetTime has to give the same
    // wall-clock reading in whatever time zone the test runs. Thirty days later is 14 April of the
    // same year, which is why that value still counts as not set below.
    const time_t notSet = chat::CVisitor::NotSetTime();
    ASSERT_NE(localtime_r(&notSet, &local), nullptr);
    EXPECT_EQ(local.tm_year + 1900, 1977);
    EXPECT_EQ(local.tm_mon + 1, 3);
    EXPECT_EQ(local.tm_mday, 15);
    EXPECT_EQ(local.tm_hour, 12);
    EXPECT_EQ(local.tm_min, 24);
    EXPECT_EQ(local.tm_sec, 25);
    // Any time of that year is "not set"; a real one is not.
    EXPECT_TRUE(chat::CVisitor::IsNotSet(notSet + 86400 * 30));
    EXPECT_FALSE(chat::CVisitor::IsNotSet(1767225600));
    EXPECT_EQ(visitor.GetFirstPage(), nullptr);
    EXPECT_EQ(visitor.GetLastPage(), nullptr);
    EXPECT_EQ(visitor.GetIPAddress(), "");
}

TEST(Visitor, SurveyDepartmentAndServerVariables) {
    chat::CVisitor visitor;
    visitor.m_strDepartment = u"Sales";
    // The whole cookie text goes to m_strSurvey whether or not it names a department. An empty
    // qmvDEPT value leaves the department alone, so u"Sales" survives this call and is replaced by
    // the next one, which carries a value.
    visitor.SetDepartmentFromCookie("a=1&qmvDEPT=&b=2");
    EXPECT_EQ(visitor.m_strDepartment, u"Sales");
    EXPECT_EQ(visitor.m_strSurvey, u"a=1&qmvDEPT=&b=2");
    visitor.SetDepartmentFromCookie("a=1&b=&qmvDEPT=Support");
    EXPECT_EQ(visitor.m_strDepartment, u"Support");
    // A null cookie clears the survey text but keeps the last department, so the two fields can
    // come from different calls.
    visitor.SetDepartmentFromCookie(nullptr);
    EXPECT_EQ(visitor.m_strSurvey, u"");
    EXPECT_EQ(visitor.m_strDepartment, u"Support");

    // Values arrive URL-encoded and are decoded where they are read.
    visitor.m_pServerVars = std::make_unique<CQueryList>(
        "URL=http%3A%2F%2Fshop&remote_addr=2001%3Adb8%3A%3A1&HTTP_USER_AGENT=Mozilla%2F5.0+(X11)");
    // The address comes from the remote_addr variable, and names match regardless of case, as the
    // lower-case lookup of HTTP_USER_AGENT shows. Decoding is form style: %3A becomes a colon and
    // a plus sign becomes a space.
    EXPECT_EQ(visitor.GetIPAddress(), "2001:db8::1");
    EXPECT_EQ(visitor.GetServerVariable("http_user_agent"), "Mozilla/5.0 (X11)");
    EXPECT_EQ(visitor.GetServerVariable("nothing"), "");

    // A new record has no page list at all, so the test has to create one before adding pages.
    // First and last follow the order of insertion, and after FreePages both getters return null
    // again.
    visitor.m_pPages = std::make_unique<std::vector<std::unique_ptr<chat::tagVISITORTRACKING>>>();
    visitor.m_pPages->push_back(std::make_unique<chat::tagVISITORTRACKING>());
    visitor.m_pPages->back()->url = u"first";
    visitor.m_pPages->push_back(std::make_unique<chat::tagVISITORTRACKING>());
    visitor.m_pPages->back()->url = u"last";
    EXPECT_EQ(visitor.GetFirstPage()->url, u"first");
    EXPECT_EQ(visitor.GetLastPage()->url, u"last");
    visitor.FreePages();
    EXPECT_EQ(visitor.GetFirstPage(), nullptr);
}

// The two checks are independent, so a text may pass both, one or neither. The address check is
// loose: a single colon is enough for "host:anything" and bare digits pass, but "a:b:c" with two
// colons does not. Ordinary names such as "Mr. Smith" must fail both despite the dot.
TEST(AddressHelpers, WhetherANameIsAnAddress) {
    struct Row {
        const char* text;
        bool address;
        bool hostName;
    };
    for (const Row& row : std::vector<Row>{
             {"10.0.0.7", true, true},
             {"10.0.0.7:8080", true, true},
             {"host:anything", true, false},
             {"12345", true, false},
             {"a:b:c", false, false},
             {"1:2:3", false, false},
             {"", false, false},
             {"shop.example.com", false, true},
             {"Mr. Smith", false, false},
             {"a..b", false, false},
             {".a.b.", false, false},
             {"Anne", false, false},
         }) {
        EXPECT_EQ(console::IsIpAddressText(row.text), row.address) << row.text;
        EXPECT_EQ(console::LooksLikeHostName(row.text), row.hostName) << row.text;
    }
}

TEST(AddressHelpers, SplittingAddresses) {
    // The user part before the @ is dropped, and the path keeps the query and the fragment
    // together. The brackets around an IPv6 host are removed, so its own colons are not taken for
    // the port separator.
    const std::optional<console::UrlParts> parts =
        console::CrackUrl("https://user@shop.example:8443/a/b?q=1#top");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->scheme, "https");
    EXPECT_EQ(parts->host, "shop.example");
    EXPECT_EQ(parts->port, 8443);
    EXPECT_EQ(parts->path, "/a/b?q=1#top");
    EXPECT_EQ(console::CrackUrl("http://[2001:db8::1]:81/x")->host, "2001:db8::1");
    // Three ways to get no result: text without a scheme, an empty host before the port, and a
    // port above 65535.
    EXPECT_FALSE(console::CrackUrl("not an address").has_value());
    EXPECT_FALSE(console::CrackUrl("http://:80/").has_value());
    EXPECT_FALSE(console::CrackUrl("http://host:99999/").has_value());

    struct Row {
        const char* in;
        const char* root;
    };
    // The root ends at the first slash or question mark after the host, and an explicit port stays
    // part of it. An address without "//", such as the mailto one, comes back unchanged.
    for (const Row& row : std::vector<Row>{
             {"http://shop.example:8080/a/b?c=d", "http://shop.example:8080"},
             {"https://shop.example?x", "https://shop.example"},
             {"http://shop.example", "http://shop.example"},
             {"mailto:a@b", "mailto:a@b"},
         }) {
        EXPECT_EQ(console::GetUrlSiteRoot(row.in), row.root) << row.in;
    }
}

TEST(AddressHelpers, SearchWordsOfAReferrer) {
    struct Row {
        const char* referrer;
        std::vector<std::string> words;
    };
    // Parameter names match regardless of case, and q is reported before p although p stands first
    // in the address. Values are decoded twice: %2541bc becomes %41bc and then Abc. Empty values
    // add nothing. Without a query the path itself serves as the words, unless it ends in .html or
    // .htm.
    for (const Row& row : std::vector<Row>{
             {"http://search.example/find?Q=blue+widgets&other=1", {"blue widgets"}},
             {"http://search.example/?p=a&q=b", {"b", "a"}},
             {"http://search.example/results?query=%2541bc&s=", {"Abc"}},
             {"http://search.example/widgets", {"widgets"}},
             {"http://search.example/a/page.html", {}},
             {"http://search.example/a/page.htm", {}},
             {"http://search.example/a/page.x", {"a/page.x"}},
             {"http://search.example", {}},
             {"garbage", {}},
         }) {
        std::vector<std::string> words;
        console::ParseReferrerUrl(row.referrer, words);
        EXPECT_EQ(words, row.words) << row.referrer;
    }
}

TEST(AddressHelpers, QueriesAndDecoding) {
    // The later a=3 replaces a=1, and empty pieces between ampersands make no entry. Leading
    // equals signs are skipped, so =x=y gives x the value y, while d==e=f yields e and drops the
    // rest. That leaves six names: a, b, x, c, d and e.
    CMapNoCaseStrings map = console::ParseQuery("a=1&&B=two+words&a=3&=x=y&c&d==e=f&e=%zz%4");
    for (const auto& [name, expected] : std::vector<std::pair<std::string, std::string>>{
             {"A", "3"}, {"b", "two words"}, {"x", "y"}, {"c", ""}, {"d", "e"}, {"e", "%zz%4"}}) {
        // The marker text shows that Lookup really wrote the value; otherwise the expected empty
        // string for c could not be told from an untouched variable.
        std::string value = "(none)";
        EXPECT_TRUE(map.Lookup(name, value)) << name;
        EXPECT_EQ(value, expected) << name;
    }
    EXPECT_EQ(map.GetCount(), 6u);
    // An escape that is cut short or has a digit that is not hexadecimal is copied through as it
    // stands, so decoding does not fail on a stray percent sign.
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"a+b%41%62", "a bAb"}, {"100%", "100%"}, {"%4", "%4"}, {"%g1", "%g1"}, {"", ""}}) {
        EXPECT_EQ(console::UrlDecodeForm(in), out) << in;
    }
    // Unlike the form decoder, this one keeps the plus sign and resolves just the percent escapes.
    EXPECT_EQ(console::UnescapeUrlText("a+b%20c%"), "a+b c%");
    // The order ignores case. By plain character codes "Banana" would come before "apple", because
    // capitals sort ahead of small letters.
    EXPECT_LT(console::CompareMapKeys("apple", "Banana"), 0);
    EXPECT_EQ(console::CompareMapKeys("Tool", "tOOL"), 0);
    EXPECT_GT(console::CompareMapKeys("zeta", "Alpha"), 0);
}

TEST(AddressHelpers, AnAgentsPictureAddress) {
    const std::string base = "http://gw/quillmere/";
    struct Row {
        std::string id;
        std::optional<std::string> address;
    };
    // The gid is the part after the @ in upper case, while the id keeps its own letters. Both are
    // percent-encoded, so a space becomes %20 and an ampersand cannot split the query. Without an
    // @, or with nothing after it, there is no address.
    for (const Row& row : std::vector<Row>{
             {"bob@sitea", base + "?t=aiu&gid=SITEA&id=bob%40sitea"},
             {"a b&c@si te", base + "?t=aiu&gid=SI%20TE&id=a%20b%26c%40si%20te"},
             {"", std::nullopt},
             {"nosite", std::nullopt},
             {"bob@", std::nullopt},
         }) {
        EXPECT_EQ(chat::AgentPictureAddress(base, row.id), row.address) << row.id;
    }
}

}  // namespace
