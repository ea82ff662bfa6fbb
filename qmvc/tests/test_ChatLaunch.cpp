// The chat launch page on SQLite and PostgreSQL with a stand-in for the server's pipe: the
// offline paths, the pre-chat survey, the choice of session, and what the chat window copies in.
#include "qmvc/ChatLaunch.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/DatabaseSchema.h"
#include "common/Encoding.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/tests/GatewayDatabaseTest.h"
#include "qmvc/tests/GatewayTestSupport.h"
#include "tests/support/TestDatabase.h"

using gwtest::CapturePipe;
using gwtest::Dispatch;
using gwtest::Variables;

namespace {

// The line the pipe gives to SOL2, the first request of a launch. After kOnline a visitor who is
// not blocked goes on to the chat window or the pre-chat survey; after kOffline the launch ends at
// the offline survey or the site's own page.
const std::string kOnline = "SOL_R 2 1 1 1\r\n";
const std::string kOffline = "SOL_R 2 0 1 0\r\n";
// 10.0.0.7 as a BlockedIPs bound.
const uint32_t kVisitorAddress = 10u | 7u << 24;

Variables LaunchingBrowser(const std::string& query, Variables more = {}) {
    more.emplace("SERVER_NAME", "gw.example");
    more.emplace("SERVER_PORT", "80");
    more.emplace("SCRIPT_NAME", "/quillmere/");
    more.emplace("REMOTE_ADDR", "10.0.0.7");
    return gwtest::Get(query, std::move(more));
}

// The message form is the mark of the window; the survey frame and a redirect have to come without
// it.
bool IsChatWindow(const platform::isapi::FakeExtensionRequest& ecb) {
    return ecb.GetResponse().Body().find("<form name=\"frmMessage\"") != std::string::npos;
}

// The address the survey frame shows, or "" when the answer is no survey frame.
std::string SurveyAddress(const platform::isapi::FakeExtensionRequest& ecb) {
    std::smatch match;
    const std::string& body = ecb.GetResponse().Body();
    // The window is ruled out first, so that a frame of this id inside it could not pass for a
    // survey.
    if (IsChatWindow(ecb) ||
        !std::regex_search(body, match, std::regex("id=\"qmTranscriptFrm\" src=\"([^\"]*)\""))) {
        return std::string();
    }
    // The text is taken as it stands in the HTML, so expected addresses are written with &amp;
    // between the parameters.
    return match[1].str();
}

// The space before the name makes it match as a whole: "sid" does not find data-sid. The first
// match on the page counts. "(none)" tells a missing attribute from an empty one. The name goes
// into the pattern unescaped, so it must hold no regex signs.
std::string Attribute(const platform::isapi::FakeExtensionRequest& ecb, const std::string& name) {
    std::smatch match;
    const std::string& body = ecb.GetResponse().Body();
    return std::regex_search(body, match, std::regex(" " + name + "=\"([^\"]*)\"")) ? match[1].str()
                                                                                    : "(none)";
}

class ChatLaunch : public gwtest::DatabaseTest {
protected:
    // Clears the table first, so each call leaves the site with this text alone. The text has one
    // "Name: value" per line, ended by \r\n, and is bound as a parameter, so quotes in it do no
    // harm to the statement.
    void Settings(const std::u16string& data) {
        Exec("DELETE FROM SiteData");
        Exec("INSERT INTO SiteData (SiteName, Data, DataType) VALUES ('S1', ?, 1)", {data});
    }
    // Start and end are the same, a range of one address. Selecting from Sites supplies the site's
    // ID without the test having to know it. Type 0 stores a row as well, one that must not block
    // anybody.
    void Block(int type) {
        Exec("DELETE FROM BlockedIPs");
        Exec(
            "INSERT INTO BlockedIPs (IPStart, IPEnd, SiteID, BlockType) SELECT ?, ?, ID, ? FROM "
            "Sites",
            {qm::FromUtf8(std::to_string(kVisitorAddress)),
             qm::FromUtf8(std::to_string(kVisitorAddress)), qm::FromUtf8(std::to_string(type))});
    }
    // A failed query is reported with its text and the test goes on. The value comes back as text,
    // so counts are compared with a number turned into a string.
    std::u16string Value(const std::string& query) {
        std::u16string value;
        EXPECT_TRUE(m_db.QueryValue(qm::FromUtf8(query), {}, value)) << query;
        return value;
    }
};

// Each case must end in exactly one of three ways: the survey frame, a redirect or the chat
// window. All three are checked every time, so an answer that mixes them fails.
TEST_P(ChatLaunch, BlockedOrUnattendedVisitorsGetTheOfflineSurvey) {
    struct Case {
        const char* name;
        std::string agents;
        int block;  // 0: none
        std::u16string settings;
        std::string query;
        std::string survey;  // "" for the chat window
        std::string redirect;
    };
    const std::string offline = "http://gw.example/quillmere/?t=oflsvy&amp;gid=S1";
    // The blocked cases run with agents online, so only the block can send them to the survey;
    // types 1 and 2 do, type 3 does not. A department asked for is carried on to the survey's
    // address. The URL behaviour redirects only when an address is set, and otherwise falls back
    // to the survey.
    const std::vector<Case> cases = {
        {"nobody online", kOffline, 0, u"", "gid=S1", offline, ""},
        {"nobody of the department online", kOffline, 0, u"", "gid=S1&qmvDEPT=Sales%20%26%20More",
         offline + "&amp;qmvDEPT=Sales%20%26%20More", ""},
        {"blocked from chatting", kOnline, 1, u"", "gid=S1", offline, ""},
        {"blocked altogether", kOnline, 2, u"", "gid=S1", offline, ""},
        {"a block of another kind", kOnline, 3, u"", "gid=S1", "", ""},
        {"the site's offline page", kOffline, 0,
         u"OfflineBehavior: URL\r\nOfflineWebURL: http://site.example/contact\r\n", "gid=S1", "",
         "http://site.example/contact"},
        {"an offline page without address", kOffline, 0, u"OfflineBehavior: URL\r\n", "gid=S1",
         offline, ""},
    };
    // Runs on over the cases because EventLog is not emptied between them: 1, 2, 3, 4, still 4
    // after the block of type 3, which opens the window, then 5 and 6.
    int missed = 0;
    for (const Case& c : cases) {
        Settings(c.settings);
        Block(c.block);
        // The second reply is the visitor's name, needed by the case that reaches the chat window.
        CapturePipe pipe({c.agents, "Zoe\r\n"});
        auto ecb = Dispatch(LaunchingBrowser(c.query));
        EXPECT_EQ(SurveyAddress(ecb), c.survey) << c.name;
        EXPECT_EQ(ecb.GetResponse().Location(), c.redirect) << c.name;
        EXPECT_EQ(IsChatWindow(ecb), c.survey.empty() && c.redirect.empty()) << c.name;
        // A redirect to the site's page counts as a missed visitor just as the survey does.
        if (!IsChatWindow(ecb)) {
            ++missed;
        }
        EXPECT_EQ(Value("SELECT COUNT(*) FROM EventLog WHERE EventType = 10 AND EventData = "
                        "'10.0.0.7' AND SiteName = 'S1'"),
                  qm::FromUtf8(std::to_string(missed)))
            << c.name;
    }
}

TEST_P(ChatLaunch, PreChatSurveyAndTheSessionTheWindowUses) {
    // With this setting on, the launch may ask ENG about the session before it decides whether to
    // show the survey.
    Settings(u"PrechatEnabled: 1\r\n");
    const std::string id = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::string query;
        std::string cookie;
        // They are used up in the order of the requests, so each list has to follow the case's
        // requests: first the answer to ENG where it is asked, then the name for VNAME.
        std::vector<std::string> replies;  // after the agents online
        bool survey;
        std::string sid;                    // the window's session; "new" for a new one
        std::vector<std::string> requests;  // after SOL2; "<new>" for the new id
    };
    // ENG answered with 0 brings up the survey, unless svy=1 says it is done; answered with 1 it
    // goes straight to the window. With G given, ENG is not asked at all, and the first reply is
    // already the name. The survey case ends before VNAME, so it has one reply fewer than
    // "answered elsewhere".
    const std::vector<Case> cases = {
        {"a first request", "gid=S1", "", {"0\r\n"}, true, "new", {"ENG 2 <new>\r\n"}},
        {"answered elsewhere",
         "gid=S1&svy=1",
         "",
         {"0\r\n", "Zoe\r\n"},
         false,
         "new",
         {"ENG 2 <new>\r\n", "VNAME 2 <new>\r\n"}},
        {"invited a moment ago",
         "gid=S1",
         "QM_SID_S1=" + id,
         {"1\r\n", "Zoe\r\n"},
         false,
         id,
         {"ENG 2 " + id + "\r\n", "VNAME 2 " + id + "\r\n"}},
        // The session is the browser's own; a link cannot name it.
        {"back from the survey",
         "gid=S1&g=1&sid=" + id,
         "QM_SID_S1=" + id,
         {"Zoe\r\n"},
         false,
         id,
         {"VNAME 2 " + id + "\r\n"}},
        {"a link naming another session",
         "gid=S1&g=1&sid=feed01",
         "QM_SID_S1=" + id,
         {"Zoe\r\n"},
         false,
         id,
         {"VNAME 2 " + id + "\r\n"}},
        {"a link naming a session, without a cookie",
         "gid=S1&g=1&sid=feed01",
         "",
         {"Zoe\r\n"},
         false,
         "new",
         {"VNAME 2 <new>\r\n"}},
        {"G other than 1 takes no SID",
         "gid=S1&g=2&sid=feed01",
         "QM_SID_S1=" + id,
         {"Zoe\r\n"},
         false,
         id,
         {"VNAME 2 " + id + "\r\n"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> replies = {kOnline};
        replies.insert(replies.end(), c.replies.begin(), c.replies.end());
        CapturePipe pipe(replies);
        Variables more;
        if (!c.cookie.empty()) {
            more["HTTP_COOKIE"] = c.cookie;
        }
        auto ecb = Dispatch(LaunchingBrowser(c.query, more));
        const std::vector<std::string> requests = pipe.Requests();
        // The second request is read next, so a shorter list has to end the test here.
        ASSERT_GE(requests.size(), 2u) << c.name;
        std::smatch match;
        // A new id cannot be known beforehand, so it is read from the end of the second request,
        // which names the session in every case.
        ASSERT_TRUE(std::regex_search(requests[1], match, std::regex(" ([0-9a-f]{6,32})\r\n$")));
        const std::string used = match[1].str();
        std::vector<std::string> expected = {"SOL2 2 S1\r\n"};
        // Copied, because ReplaceAll changes the string in place. The finished list is compared
        // whole, so a request too many or out of order fails as well.
        for (std::string request : c.requests) {
            qm::ReplaceAll("<new>", request, used);
            expected.push_back(request);
        }
        EXPECT_EQ(requests, expected) << c.name;
        // Only a new session sets the cookie, and this one without a path: on the survey frame
        // too, whose answers go to it.
        const std::vector<std::string> lines = gwtest::HeaderLines(ecb);
        // The survey's address has to carry the id that went to the pipe, or its answers would
        // belong to another session.
        if (c.survey) {
            EXPECT_EQ(SurveyAddress(ecb),
                      "http://gw.example/quillmere/?t=pcsvy&amp;gid=S1&amp;sid=" + used)
                << c.name;
            EXPECT_TRUE(lines.size() == 6 &&
                        std::regex_match(lines[4], std::regex("Set-Cookie: QM_SID_S1=" + used +
                                                              "; Expires=[^;]+")))
                << c.name << " " << ecb.GetResponse().RawHeaders();
            continue;
        }
        ASSERT_TRUE(IsChatWindow(ecb)) << c.name;
        EXPECT_EQ(Attribute(ecb, "data-sid"), c.sid == "new" ? used : c.sid) << c.name;
        // Here the result is kept instead of asserted, since a session known from the cookie must
        // not set it again.
        const bool cookie = lines.size() == 6 &&
                            std::regex_match(lines[4], std::regex("Set-Cookie: QM_SID_S1=" + used +
                                                                  "; Expires=[^;]+"));
        EXPECT_EQ(cookie, c.sid == "new") << c.name << " " << ecb.GetResponse().RawHeaders();
    }
}

TEST_P(ChatLaunch, ChatWindowCopiesEveryValueInEscaped) {
    // Three sources are tried at once: settings from the database, the name from the pipe and the
    // page from the query. TX_X lands inside a style attribute, where a raw quote would end the
    // attribute and start an onload.
    Settings(
        u"TX_X: 10\" onload=\"alert(1)\r\nChat ended: Bye <i>now</i>\r\nVisitor Name: Gast\r\n");
    const std::string name = "<script>alert(\"x\")</script>";
    CapturePipe pipe({kOnline, name + "\r\n"});
    // Encoded, so that the & and the quote inside the page's address stay part of one parameter.
    auto ecb = Dispatch(LaunchingBrowser("gid=S1&qmvDEPT=Sales%20%26%20More&page=" +
                                         qm::UrlEncode("http://shop/?a=1&t=2\"<x>")));
    ASSERT_TRUE(IsChatWindow(ecb));
    const std::string& body = ecb.GetResponse().Body();
    EXPECT_EQ(body.find("alert(\"x\")"), std::string::npos);
    EXPECT_EQ(body.find("onload=\"alert"), std::string::npos);
    EXPECT_EQ(Attribute(ecb, "data-displayname"),
              "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;");
    EXPECT_EQ(Attribute(ecb, "data-chatended"), "Bye &lt;i&gt;now&lt;/i&gt;");
    EXPECT_NE(body.find("left: 10&quot; onload=&quot;alert(1)px"), std::string::npos);
    // Both ids are random and so taken from the page itself. Two layers show here: the page's
    // address is URL-encoded as a parameter, and the & between parameters is escaped for HTML.
    EXPECT_EQ(Attribute(ecb, "data-src"),
              "http://gw.example/quillmere/?qmsuid=" + Attribute(ecb, "data-suid") +
                  "&amp;gid=S1&amp;t=trp&amp;sid=" + Attribute(ecb, "data-sid") +
                  "&amp;page=http%3a%2f%2fshop%2f%3fa%3d1%26t%3d2%22%3cx%3e&amp;qmvDEPT=Sales%20%"
                  "26%20More");
    // Encoded text such as %20%26%20 does not match, as only capitals and underscores may stand
    // between the percent signs.
    EXPECT_FALSE(std::regex_search(body, std::regex("%[A-Z_]+%"))) << "a placeholder is left";
    // The window's size is the tag's business; the page itself has none. (Random ids in the
    // page may hold the digits, so only a number of its own counts.)
    EXPECT_FALSE(std::regex_search(body, std::regex("(^|[^0-9A-Za-z])470($|[^0-9A-Za-z])")));

    // Without a name from the server, the site's own default.
    CapturePipe unnamed({kOnline, ""});
    EXPECT_EQ(Attribute(Dispatch(LaunchingBrowser("gid=S1")), "data-displayname"), "Gast");
}

TEST(ChatLaunchAnalytics, SnippetOnlyWhenSwitchedOnWithItsPageName) {
    gwtest::ConfigScope config;
    // The key holds a double quote to show that it is escaped inside the script's string.
    qm::SiteSettings settings = {{u"googleanalyticskey", u"UA-1\"x"},
                                 {u"googleanalyticsenabled", u"1"}};
    // The page name stands in single quotes in the script, so Bob's has to become Bob\'s.
    EXPECT_EQ(qmvc::AnalyticsSnippet(settings, false, false, "Bob's"),
              "<script src=\"scripts/analytics.js\" type=\"text/javascript\">\r\n</script><script "
              "type=\"text/javascript\">\r\n_uacct=\"UA-1\\\"x\"\r\n_udn=\"none\";\r\n_ulink=1;\r\n"
              "urchinTracker('/Quillmere Chat/Bob\\'s');\r\n</script>");
    settings[u"googleanalyticsnewver"] = u"1";
    const std::string newer = qmvc::AnalyticsSnippet(settings, true, true, "");
    // A result of 0 from rfind with position 0 means that the text starts with this.
    EXPECT_EQ(newer.rfind("<script type=\"text/javascript\">\r\nvar qmGaHost = ", 0), 0u);
    EXPECT_NE(newer.find("</script>\r\n<script type=\"text/javascript\">\r\nvar pageTracker = "
                         "_gat._getTracker(\"UA-1\\\"x\");\r\npageTracker._setDomainName(\"none\");"
                         "\r\npageTracker._setAllowLinker(true); \r\npageTracker._initData();\r\n"
                         "pageTracker._trackPageview('/Quillmere Chat Invite');\r\n</script>\r\n"),
              std::string::npos)
        << newer;
    // Only the switch changes, from "1" to "true", and the snippet is gone although the key is
    // still set.
    settings[u"googleanalyticsenabled"] = u"true";
    EXPECT_EQ(qmvc::AnalyticsSnippet(settings, false, false, ""), "");
}

// Runs each TEST_P above once for each backend; the analytics test needs no database and stays
// outside.
INSTANTIATE_TEST_SUITE_P(Backends, ChatLaunch, qmtest::BackendValues(), qmtest::BackendParamName);

}  // namespace
