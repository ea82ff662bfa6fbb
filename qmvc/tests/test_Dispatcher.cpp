// The dispatcher on the in-memory host: which requests get an answer at all, the small actions it
// answers itself, and the refusal of identifiers that could split a header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmvc/GatewayResponses.h"
#include "qmvc/tests/GatewayTestSupport.h"

using gwtest::Dispatch;
using gwtest::Get;
using gwtest::Variables;
using platform::isapi::Response;

namespace {

// Compared as a whole, so the order of the headers and the blank line at the end count too.
const std::string kHtmlHeaders =
    "Content-Type: text/html; charset=utf-8\r\npragma: no-cache\r\ncache-control: no-cache\r\n"
    "Expires: Sat, 01 Jan 2005 11:44:51 GMT\r\n\r\n";
const std::string kEmptyPage =
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>"
    "<body></body></html>";

// The pipe has a reply ready, so an action that did reach it would leave a request behind for the
// check at the end.
TEST(Dispatcher, RequestsWithoutAHandledActionGetNoResponse) {
    gwtest::CapturePipe pipe({"SOL_R 2 1 1 1\r\n"});
    ASSERT_TRUE(pipe.Started());
    struct Case {
        const char* name;
        Variables variables;
        std::string body;
    };
    // A GET is read from its query and a POST from its body. Actions belong to a method: bnk is
    // answered for GET but not for POST, and the chat window's vcl likewise gets nothing as a
    // POST. A GET without T means the chat window, which needs GID, so a department alone is not
    // enough.
    const std::vector<Case> cases = {
        {"no method", {{"QUERY_STRING", "t=bnk"}}, ""},
        {"an empty query", Get(""), ""},
        {"an unknown action", Get("t=unknown&gid=s1"), ""},
        {"the chat window without its site", Get("qmvDEPT=x"), ""},
        {"an action of the table without its required site", Get("t=io"), ""},
        {"HEAD", {{"REQUEST_METHOD", "HEAD"}, {"QUERY_STRING", "t=bnk"}}, ""},
        {"PUT", {{"REQUEST_METHOD", "PUT"}, {"QUERY_STRING", "t=bnk"}}, "t=bnk"},
        {"the method is compared with case",
         {{"REQUEST_METHOD", "get"}, {"QUERY_STRING", "t=bnk"}},
         ""},
        {"a POST of the chat window action", {{"REQUEST_METHOD", "POST"}}, "t=vcl&gid=s1"},
        {"a POST without T", {{"REQUEST_METHOD", "POST"}}, "gid=s1"},
        {"a POST of a GET action", {{"REQUEST_METHOD", "POST"}}, "t=bnk"},
        {"the console's feedback", {{"REQUEST_METHOD", "POST"}}, "gid=s1&t=fb&feedback=x"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Dispatch(c.variables, c.body).Silent()) << c.name;
    }
    // Checked once after the loop, and so for all the cases together.
    EXPECT_TRUE(pipe.Requests().empty());
}

TEST(Dispatcher, BlankPageAndSampleScriptAreExact) {
    // Neither the parameter's name nor the action depends on case, and a site that bnk does not
    // need changes nothing.
    for (const char* query : {"t=bnk", "T=BnK&gid=s1"}) {
        auto ecb = Dispatch(Get(query));
        EXPECT_EQ(ecb.GetResponse().RawHeaders(), kHtmlHeaders) << query;
        EXPECT_EQ(ecb.GetResponse().Body(), kEmptyPage) << query;
    }
    auto ecb = Dispatch(Get("t=atvcc"));
    EXPECT_EQ(ecb.GetResponse().StatusCode(), 200);
    // The same headers as the blank page's apart from the content type.
    EXPECT_EQ(ecb.GetResponse().RawHeaders(),
              "Content-Type: text/javascript; charset=utf-8\r\npragma: no-cache\r\n"
              "cache-control: no-cache\r\nExpires: Sat, 01 Jan 2005 11:44:51 GMT\r\n\r\n");
    EXPECT_EQ(ecb.GetResponse().Body(),
              "qmMsgHandler({\"result\": \"ok\",\"qmmsgs\": {\"qmmsg\": [{\t\"id\"\t\t: \"73\","
              "\t\"msgdata\"\t: \"bye\",\t\"src\"\t\t: \"agent\",\t\"action\"\t: \"1\"},{\t\"id\""
              "\t\t: \"74\",\t\"msgdata\"\t: \"The <b>chat</b> has ended\",\t\"src\"\t\t: "
              "\"server\",\t\"action\"\t: \"5\"}]}});");
}

// A reply goes out as plain text only when it is a data line; an error, an empty reply or a
// refused query all end in the blank page.
TEST(Dispatcher, GeoAsksTheServerAndPassesItsLineOn) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<std::string> replies;
        std::string expectedRequest;  // empty: nothing reaches the pipe
        bool csv;
    };
    // Has to come back unchanged, with its quotes and its line end.
    const std::string line = "DE,16,Berlin,10115,52.5,13.4,0,0,\"isp\",\"org\"\r\n";
    const std::vector<Case> cases = {
        {"a CSV line", "t=geo&gid=S1&ip=10.0.0.1", {line}, "GEOCSV 2 S1 10.0.0.1\r\n", true},
        {"the server's error",
         "t=geo&gid=S1&ip=10.0.0.1",
         {"error"},
         "GEOCSV 2 S1 10.0.0.1\r\n",
         false},
        {"no reply", "t=geo&gid=S1&ip=::1", {""}, "GEOCSV 2 S1 ::1\r\n", false},
        {"no address", "t=geo&gid=S1", {line}, "", false},
        {"no site", "t=geo&ip=10.0.0.1", {line}, "", false},
        {"an address that would add tokens", "t=geo&gid=S1&ip=10.0.0.1%20X", {line}, "", false},
    };
    for (const Case& c : cases) {
        // A new pipe for each case, so its list of requests starts empty.
        gwtest::CapturePipe pipe(c.replies);
        ASSERT_TRUE(pipe.Started());
        auto ecb = Dispatch(Get(c.query));
        const std::vector<std::string> requests = pipe.Requests();
        // The pipe had the data line ready in these cases, so the blank page below also shows that
        // it was not asked.
        if (c.expectedRequest.empty()) {
            EXPECT_TRUE(requests.empty()) << c.name;
        } else {
            // front() on an empty list is undefined, so the test has to stop here.
            ASSERT_FALSE(requests.empty()) << c.name;
            EXPECT_EQ(requests.front(), c.expectedRequest) << c.name;
        }
        if (c.csv) {
            // Unlike the blank page, the data line goes out without the no-cache headers.
            EXPECT_EQ(ecb.GetResponse().RawHeaders(),
                      "Content-Type: text/plain; charset=utf-8\r\n\r\n")
                << c.name;
            EXPECT_EQ(ecb.GetResponse().Body(), line) << c.name;
        } else {
            EXPECT_EQ(ecb.GetResponse().RawHeaders(), kHtmlHeaders) << c.name;
            EXPECT_EQ(ecb.GetResponse().Body(), kEmptyPage) << c.name;
        }
    }
}

// The values decode to a line break with a header after it, a lone line feed, a space, a
// semicolon, an ampersand and a zero byte. The names come in mixed case because parameters are
// found without regard to it. A GET of t=bnk is otherwise answered, so its silence is due to the
// identifier.
TEST(Dispatcher, IdentifiersOutsideTheSafeSetEndTheRequest) {
    gwtest::CapturePipe pipe({"a line\r\n"});
    ASSERT_TRUE(pipe.Started());
    for (const char* name : {"gid", "SID", "qmsuid", "QmSid"}) {
        for (const char* value :
             {"a%0d%0aSet-Cookie:%20x%3d1", "a%0aX", "a%20b", "a%3bb", "a%26b", "a%00b"}) {
            const std::string query = std::string("t=bnk&") + name + "=" + value;
            EXPECT_TRUE(Dispatch(Get(query)).Silent()) << query;
            EXPECT_TRUE(Dispatch({{"REQUEST_METHOD", "POST"}}, query).Silent()) << query;
        }
    }
    // GEOCSV puts the site into its request, where a line break would end the line early; the pipe
    // must stay untouched.
    EXPECT_TRUE(Dispatch(Get("t=geo&gid=S%0d%0a1&ip=10.0.0.1")).Silent());
    EXPECT_TRUE(pipe.Requests().empty());
    // Safe and empty values pass.
    EXPECT_EQ(Dispatch(Get("t=bnk&gid=S1&sid=0123abc&qmsuid=&qmsid=x-y.z_1")).GetResponse().Body(),
              kEmptyPage);
}

}  // namespace
