// The gateway as a browser and the console reach it: isapihost with qmvc.so (and with the probe
// extension for the building blocks of later actions) against the real server and database,
// through a real HTTP client, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "qmvc/GatewayResponses.h"
#include "tests/e2e/GatewaySystem.h"

using e2etest::GatewaySystem;
using httptest::HttpRequest;
using httptest::HttpResult;

namespace {

// Compared byte for byte with the answer to "t=bnk" and to a "t=geo" request that names no site.
// Its size also gives the expected Content-Length, so a changed blank shows up twice.
const std::string kEmptyPage =
    "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>"
    "<body></body></html>";
// The header lines of an HTML answer up to its Content-Length, in the order and letter case the
// gateway sends them. The comparison is of whole vectors, so reordering these fails the test.
const std::vector<std::string> kHtmlLines = {"Content-Type: text/html; charset=utf-8",
                                             "pragma: no-cache", "cache-control: no-cache",
                                             "Expires: Sat, 01 Jan 2005 11:44:51 GMT"};
// The fixed script that "t=atvcc" answers with. The tabs between keys and colons are part of the
// expected bytes.
const std::string kSampleScript =
    "qmMsgHandler({\"result\": \"ok\",\"qmmsgs\": {\"qmmsg\": [{\t\"id\"\t\t: \"73\",\t\"msgdata\""
    "\t: \"bye\",\t\"src\"\t\t: \"agent\",\t\"action\"\t: \"1\"},{\t\"id\"\t\t: "
    "\"74\",\t\"msgdata\""
    "\t: \"The <b>chat</b> has ended\",\t\"src\"\t\t: \"server\",\t\"action\"\t: \"5\"}]}});";
// One line of ten comma-separated fields ended by CRLF: the place, two empty fields and two quoted
// empty ones. The two escapes are the UTF-8 bytes of the u-umlaut; the second ends at the "n",
// which is no hex digit.
const std::string kMunich = "Germany,02,M\xc3\xbcnchen,80331,48.137402,11.575500,,,\"\",\"\"\r\n";
// An address the database does not know keeps the same ten fields, eight of them empty and two
// quoted, so a reader that splits at commas finds the same columns.
const std::string kNowhere = ",,,,,,,,\"\",\"\"\r\n";

// Takes the lines by value, so the shared constant stays as it is for the other cases. The
// addition goes last, where the answers carry their Content-Length.
std::vector<std::string> With(std::vector<std::string> lines, const std::string& more) {
    lines.push_back(more);
    return lines;
}
// Counts bytes, not characters: the u-umlaut in kMunich adds two.
std::string Length(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size());
}
// Passes the size explicitly because the image holds zero bytes, at which a string built from the
// pointer alone would stop.
std::string Gif(int width) {
    const qmvc::ResultGif gif = qmvc::ResultGifFor(width);
    return std::string(reinterpret_cast<const char*>(gif.bytes), gif.size);
}

class Gateway : public GatewaySystem {};

// Runs a table of requests and compares status, header lines and body exactly, so an added,
// missing or moved header fails as surely as a wrong body.
TEST_P(Gateway, AnswersEachActionExactly) {
    enum Module { Real, Probe };
    struct Case {
        Module module;
        std::string method;
        std::string target;
        int status;
        std::vector<std::string> lines;  // every header but Date and Connection, in order
        std::string body;
    };
    // The empty second entry holds the place of Content-Length, which differs with the image and
    // is filled in for each code below.
    const std::vector<std::string> gifLines = {
        "Content-Type: image/gif",
        "",
        "P3P: CP=\"DEV INT NON SAM ADM IVA BUS CUR OTP NAV IVD\"",
        "Cache-Control: no-cache",
        "Pragma: no-cache",
        "Expires: Sat, 12 Mar 2005 11:44:51 GMT",
        "X-Powered-By: Quillmere"};
    std::vector<Case> cases = {
        {Real, "GET", "/quillmere/?t=bnk", 200, With(kHtmlLines, Length(kEmptyPage)), kEmptyPage},
        {Real, "GET", "/quillmere/?T=BnK&gid=SITEA", 200, With(kHtmlLines, Length(kEmptyPage)),
         kEmptyPage},
        {Real,
         "GET",
         "/quillmere/?t=atvcc",
         200,
         {"Content-Type: text/javascript; charset=utf-8", "pragma: no-cache",
          "cache-control: no-cache", "Expires: Sat, 01 Jan 2005 11:44:51 GMT",
          Length(kSampleScript)},
         kSampleScript},
        {Real,
         "GET",
         "/quillmere/?t=geo&ip=10.0.0.7&gid=SITEA",
         200,
         {"Content-Type: text/plain; charset=utf-8", Length(kMunich)},
         kMunich},
        {Real,
         "GET",
         "/quillmere/?t=geo&ip=203.0.113.9&gid=SITEA",
         200,
         {"Content-Type: text/plain; charset=utf-8", Length(kNowhere)},
         kNowhere},
        {Real, "GET", "/quillmere/?t=geo&ip=10.0.0.7", 200, With(kHtmlLines, Length(kEmptyPage)),
         kEmptyPage},
        // No answer: "200" with nothing in it.
        {Real, "GET", "/quillmere/?t=unknown&gid=SITEA", 200, {"Content-Length: 0"}, ""},
        {Real, "GET", "/quillmere/", 200, {"Content-Length: 0"}, ""},
        {Real, "GET", "/quillmere/?gid=SITE%3cA", 200, {"Content-Length: 0"}, ""},
        {Real, "HEAD", "/quillmere/?t=bnk", 200, {"Content-Length: 0"}, ""},
        {Real, "PUT", "/quillmere/?t=bnk", 200, {"Content-Length: 0"}, ""},
        {Real, "DELETE", "/quillmere/?t=bnk", 200, {"Content-Length: 0"}, ""},
        {Real, "OPTIONS", "/quillmere/?t=bnk", 200, {"Content-Length: 0"}, ""},
        {Real, "POST", "/quillmere/?t=bnk", 200, {"Content-Length: 0"}, ""},
        // The probe extension answers everything of qmvc.so alike.
        {Probe, "GET", "/quillmere/?t=bnk", 200, With(kHtmlLines, Length(kEmptyPage)), kEmptyPage},
    };
    // Codes 1 to 7 give an image of that width, anything else the image of width 8. The loop tries
    // both edges: 0, 8 and 9 all expect width 8, while 7 still expects 7.
    for (int code = 0; code <= 9; ++code) {
        const int width = code >= 1 && code <= 7 ? code : 8;
        std::vector<std::string> lines = gifLines;
        lines[1] = Length(Gif(width));
        cases.push_back({Probe, "GET", "/quillmere/?t=probegif&code=" + std::to_string(code), 200,
                         lines, Gif(width)});
    }
    for (const Case& c : cases) {
        HttpRequest request;
        request.method = c.method;
        request.target = c.target;
        // The module only picks the port: the same client code asks either the host with qmvc.so
        // or the one with the probe extension.
        const HttpResult result =
            httptest::Fetch(c.module == Real ? m_gatewayPort : m_probePort, request);
        const std::string name = c.method + " " + c.target;
        EXPECT_EQ(result.status, c.status) << name << " " << result.error;
        EXPECT_EQ(result.Lines(), c.lines) << name;
        EXPECT_EQ(result.body, c.body) << name;
    }
}

TEST_P(Gateway, SetsTheSessionCookieOnAFirstVisitOnly) {
    // The cookie's expiry depends on the second in which the gateway answered, which the test
    // cannot know. The clock is read on both sides of the request to bound it.
    const time_t before = time(nullptr);
    const HttpResult first = AskProbe("/quillmere/?t=probesid&gid=SITEA");
    const time_t after = time(nullptr);
    ASSERT_EQ(first.status, 200) << first.error;
    const std::string& sid = first.body;
    ASSERT_TRUE(std::regex_match(sid, std::regex("[0-9a-f]{32}"))) << sid;
    const std::vector<std::string> cookies = first.All("Set-Cookie");
    ASSERT_EQ(cookies.size(), 1u);
    bool matched = false;
    // Accepts the cookie if it fits any second of the bounds. With before at 100 and after at 101,
    // the expiry texts for 100 and 101 are both tried, so a request that crosses a second does not
    // fail.
    for (time_t t = before; t <= after; ++t) {
        matched |= cookies[0] ==
                   "QM_SID_SITEA=" + sid + "; Expires=" + qmvc::CookieExpiryText(t) + "; path=/;";
    }
    EXPECT_TRUE(matched) << cookies[0];

    // The session cookie stands second, behind an unrelated one, so it has to be found by name and
    // not by position.
    const HttpResult again =
        AskProbe("/quillmere/?t=probesid&gid=SITEA", {{"Cookie", "a=1; QM_SID_SITEA=" + sid}});
    EXPECT_EQ(again.body, sid);
    EXPECT_TRUE(again.All("Set-Cookie").empty());
    EXPECT_EQ(again.Lines(), (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8",
                                                       "Content-Length: 32"}));
    // Another site's cookie is not this site's.
    EXPECT_EQ(AskProbe("/quillmere/?t=probesid&gid=SITEB", {{"Cookie", "QM_SID_SITEA=" + sid}})
                  .All("Set-Cookie")
                  .size(),
              1u);
}

TEST_P(Gateway, ALongCookieHeaderStillFindsTheSession) {
    // 8 KiB in all, the session cookie last, as when the site's own cookies share the host.
    const std::string session = "QM_SID_SITEA=0123456789abcdef0123456789abcdef";
    std::string cookie;
    // Each filler takes 54 to 56 bytes depending on the digits of its number, so reserving 60
    // keeps the loop from overshooting. It ends after 147 fillers with 8122 bytes.
    for (int i = 0; cookie.size() + 60 + session.size() < 8 * 1024; ++i) {
        cookie += "site_pref_" + std::to_string(i) + "=" + std::string(40, 'v') + "; ";
    }
    // Fills what is left to exactly 8192 bytes; the 6 stands for "pad=" and "; ". Here 8192 - 8122
    // - 45 - 6 leaves 19 letters. The subtraction is unsigned, so a longer filler above without a
    // larger reserve would wrap around.
    cookie += "pad=" + std::string(8 * 1024 - cookie.size() - session.size() - 6, 'p') + "; ";
    cookie += session;
    ASSERT_EQ(cookie.size(), 8u * 1024);
    const HttpResult result = AskProbe("/quillmere/?t=probesid&gid=SITEA", {{"Cookie", cookie}});
    ASSERT_EQ(result.status, 200) << result.error;
    EXPECT_EQ(result.body, "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(result.All("Set-Cookie").empty());
}

TEST_P(Gateway, AgentsAreOnlineOnceOneSignsIn) {
    struct Ask {
        std::string query;
        const char* before;
        const char* after;
    };
    // Signing in may change only the site as a whole and the Sales department. The Support and
    // SITEB rows stay offline and catch an answer that ignores the department or the site.
    const std::vector<Ask> asks = {
        {"gid=SITEA", "offline", "online"},
        {"gid=SITEA&qmvDEPT=Sales", "offline", "online"},
        {"gid=SITEA&qmvDEPT=Support", "offline", "offline"},
        {"gid=SITEB", "offline", "offline"},
    };
    // Asking before the sign-in proves that the later "online" comes from the agent and not from a
    // fixed answer.
    for (const Ask& ask : asks) {
        EXPECT_EQ(AskProbe("/quillmere/?t=probeonline&" + ask.query).body, ask.before) << ask.query;
    }
    auto agent = SignIn();
    for (const Ask& ask : asks) {
        EXPECT_EQ(AskProbe("/quillmere/?t=probeonline&" + ask.query).body, ask.after) << ask.query;
    }
    agent.reset();
    // The sign-out shows once the server has seen the connection close.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool offline = false;
    // Polls every 20 ms for up to 20 seconds instead of asking once, since closing the client and
    // the server noticing it are separate events.
    while (!offline && std::chrono::steady_clock::now() < deadline) {
        offline = AskProbe("/quillmere/?t=probeonline&gid=SITEA").body == "offline";
        if (!offline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(offline);
}

TEST_P(Gateway, EveryAbsoluteAddressCarriesTheNonDefaultPort) {
    const std::string port = std::to_string(m_probePort);
    struct Case {
        const char* host;
        std::string name;
    };
    // With no Host header set here, the address has the name 127.0.0.1. A port in the header is
    // dropped, so "gw.test:81" gives "gw.test" with the port really listened on, and a malformed
    // host gives way to the configured name.
    const std::vector<Case> cases = {
        {nullptr, "127.0.0.1"},
        {"gw.test:81", "gw.test"},
        {"bad\"><script>", e2etest::kConfiguredName},
    };
    for (const Case& c : cases) {
        httptest::Headers headers;
        if (c.host != nullptr) {
            headers.emplace_back("Host", c.host);
        }
        const std::string root = "http://" + c.name + ":" + port + "/";
        // The probe answers with three addresses, one to a line: the host's root, then the
        // gateway's base twice.
        EXPECT_EQ(AskProbe("/quillmere/?t=probeurls", headers).body,
                  root + "\n" + root + "quillmere/\n" + root + "quillmere/\n")
            << (c.host != nullptr ? c.host : "(no Host)");
    }
}

TEST_P(Gateway, NoRequestValueSplitsAHeaderOrRedirects) {
    // The escapes decode to line breaks or a blank inside gid or sid. Such a request gets the
    // empty 200 answer even where the action, like "bnk", would not need the value.
    for (const char* target : {"/quillmere/?t=bnk&gid=a%0d%0aX-Injected:%201",
                               "/quillmere/?t=bnk&sid=a%0aX-Injected:%201",
                               "/quillmere/?t=probesid&gid=a%0d%0aX-Injected:%201",
                               "/quillmere/?t=probeonline&gid=a%20b"}) {
        for (int port : {m_gatewayPort, m_probePort}) {
            const HttpResult result = httptest::Get(port, target);
            EXPECT_EQ(result.status, 200) << target;
            EXPECT_EQ(result.Lines(), (std::vector<std::string>{"Content-Length: 0"})) << target;
            EXPECT_EQ(result.body, "") << target;
        }
    }
    // First a harmless target, to show that the redirect works and that "%2f" arrives decoded.
    // Without it, the missing Location headers below would prove nothing.
    const HttpResult relative = AskProbe("/quillmere/?t=proberedirect&to=imgs%2fagentoffline.jpg");
    EXPECT_EQ(relative.status, 302);
    EXPECT_EQ(relative.Get("Location"), "imgs/agentoffline.jpg");
    // CRLF, a lone LF and a lone CR are tried separately, since a check for the pair alone would
    // let the single characters through.
    for (const char* to :
         {"a%0d%0aSet-Cookie:%20x%3d1", "a%0aSet-Cookie:%20x%3d1", "a%0dSet-Cookie:%20x%3d1"}) {
        const HttpResult result = AskProbe(std::string("/quillmere/?t=proberedirect&to=") + to);
        EXPECT_EQ(result.status, 200) << to;
        EXPECT_TRUE(result.All("Location").empty()) << to;
        EXPECT_TRUE(result.All("Set-Cookie").empty()) << to;
    }
}

TEST_P(Gateway, NeverServesItsConfigurationOrDotFiles) {
    // An ordinary file of the same folder is served, so the 404 answers below come from the names
    // asked for and not from a folder that cannot be reached.
    const HttpResult css = AskGateway("/quillmere/chat.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.Get("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css.body, ".SystemMsg { color: gray; }\n");
    // The same few targets in several spellings: escaped dots and slashes, other letter case,
    // steps to the parent folder, dot files and a bare folder. A check made before decoding, or
    // one that minds case, would miss some of them.
    for (const char* target :
         {"/quillmere/qmvc.config", "/quillmere/qmvc%2econfig", "/quillmere/QMVC.CONFIG",
          "/quillmere/../", "/quillmere/..%2fqmvc.config", "/quillmere/%2e%2e/",
          "/quillmere/imgs/%2e%2e/qmvc.config", "/quillmere/imgs/%2E%2E/%2e%2e/etc/passwd",
          "/quillmere/.hidden", "/quillmere/%2ehidden", "/quillmere/imgs/"}) {
        const HttpResult result = AskGateway(target);
        EXPECT_EQ(result.status, 404) << target;
        EXPECT_EQ(result.body, "") << target;
    }
}

TEST_P(Gateway, PostBodiesReachTheGatewayWholeUpToTheLimit) {
    HttpRequest request;
    request.method = "POST";
    request.target = "/quillmere/";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The "end" field comes last, so reading it back shows that the tail arrived. The body has 17
    // + 204800 + 8 = 204825 bytes, and the probe must answer "204825 yes".
    request.body = "t=probebody&data=" + std::string(200 * 1024, 'a') + "&end=yes";
    HttpResult result = httptest::Fetch(m_probePort, request);
    EXPECT_EQ(result.status, 200) << result.error;
    EXPECT_EQ(result.body, std::to_string(request.body.size()) + " yes");

    // Two MiB of data is over the limit: the answer is 413 with an empty body, not a shortened
    // form handed on to the gateway.
    request.body = "t=probebody&data=" + std::string(2 * 1024 * 1024, 'a') + "&end=yes";
    result = httptest::Fetch(m_probePort, request);
    EXPECT_EQ(result.status, 413) << result.error;
    EXPECT_EQ(result.body, "");
}

TEST_P(Gateway, ReadsSiteDataAndBlockedAddressesOfTheDatabase) {
    EXPECT_EQ(AskProbe("/quillmere/?t=probesite&gid=SITEA").body,
              "OnlineImgURL=imgs/agentonline.jpg blocked=0");
    Exec("INSERT INTO SiteData (SiteName, Data, DataType) VALUES ('SITEA', ?, 1)",
         {std::u16string(u"OnlineImgURL: http://cdn.example/on.gif\r\n")});
    // 127.0.0.1 in the form the server stores: 127 | 1 << 24.
    Exec(
        "INSERT INTO BlockedIPs (IPStart, IPEnd, SiteID, BlockType) SELECT 16777343, 16777343, "
        "ID, 2 FROM Sites WHERE Name = 'SITEA'");
    // Asks with the site's name in lower case, which must still find the rows stored for SITEA,
    // and must show data inserted after the first answer.
    EXPECT_EQ(AskProbe("/quillmere/?t=probesite&gid=sitea").body,
              "OnlineImgURL=http://cdn.example/on.gif blocked=1");
    qm::SqlRows rows;
    // Exactly one row is expected: the first request, made before the block, logged nothing, and
    // the second is logged with the site's name as the request spelled it.
    ASSERT_TRUE(m_db.Query(u"SELECT SiteName, EventType, EventData FROM EventLog", {}, rows));
    EXPECT_EQ(rows, (qm::SqlRows{{u"sitea", u"10", u"127.0.0.1"}}));
}

// The server's ends of the connections at the pipe path, from the system's table of local
// sockets, where an accepted connection shows its listener's path (the listener itself not
// counted).
long PipeConnectionsAt(const std::string& path) {
    std::ifstream table("/proc/net/unix");
    // Starts at -1 to discount the listener's own line: a listener with three accepted connections
    // makes four lines and gives 3. When no line matches, the result stays -1.
    long count = -1;
    for (std::string line; std::getline(table, line);) {
        // The path must end the line and follow a blank, so a longer path with the same ending
        // does not count. The size check comes first because it keeps the index of that blank
        // within the line.
        if (line.size() > path.size() &&
            line.compare(line.size() - path.size(), path.size(), path) == 0 &&
            line[line.size() - path.size() - 1] == ' ') {
            ++count;
        }
    }
    return count;
}

TEST_P(Gateway, KeepsAFewPipeConnectionsAndOpensNewOnesAfterTheServerRestarts) {
    const std::string path = m_server->Dir() + "/pipe";
    const std::string online = "/quillmere/?t=probeonline&gid=SITEA";
    // Many requests at once through the host's threads, more than the connections it keeps. Each
    // browser keeps its connection to the host, as browsers do: all of them come from one
    // address here, and the host counts against that address's cap every closed connection it
    // has not yet seen end, which on a loaded machine made fresh connections for each request
    // reach the cap.
    std::vector<std::thread> browsers;
    std::atomic<int> answered{0};
    for (int i = 0; i < 24; ++i) {
        browsers.emplace_back([&] {
            httptest::KeptConnection browser(m_probePort);
            for (int round = 0; round < 10; ++round) {
                // Adds 1 for a right answer and 0 for a failed or different one, so the total of
                // 24 browsers with 10 rounds each must be 240. The counter is atomic because all
                // the threads add to it.
                answered += browser.Get(online).body == "offline";
            }
        });
    }
    // All browsers must be done before the total is read and the kept connections are counted.
    for (std::thread& browser : browsers) {
        browser.join();
    }
    EXPECT_EQ(answered.load(), 240);
    const long kept = PipeConnectionsAt(path);
    // At least one connection must outlive the requests, which shows that they are kept, and there
    // may be no more than one for each of the 24 browsers.
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 24);

    // The kept connections break with the server; the gateway's next requests reach the new one.
    m_server->Stop();
    const nettest::Certificate& cert = nettest::LocalhostCertificate();
    // Starts on the same database, so the sites are still there, and stores the port anew because
    // the restarted server may listen on another one. A port of 0 means that the start failed.
    m_agentPort = m_server->StartForAgents(m_database->Connection(), cert.cert, cert.key);
    ASSERT_NE(m_agentPort, 0) << m_server->Log();
    // The very first request after the restart must already get a real answer: a broken kept
    // connection may not cost the visitor a request.
    EXPECT_EQ(AskProbe(online).body, "offline");
    auto agent = SignIn();
    // Waits until the server counts the agent as available, so that the last question does not
    // race with the sign-in.
    ASSERT_TRUE(m_server->WaitUntilAvailable(e2etest::kSite, 1));
    EXPECT_EQ(AskProbe(online).body, "online");
}

// Value-parameterized tests run only once they are instantiated; this does it for the suite, with
// the database backends as the parameter.
QM_E2E_BACKENDS(Gateway);

}  // namespace
