// The console's and the administrator's pages through the real host, server and database: agent
// pictures, redirects, the map page, the logo, the diagnostics page and the agents' report.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/RestGatewaySystem.h"

using e2etest::RestGatewaySystem;
using httptest::HttpResult;

namespace {

// Requests the gateway's pages over HTTP and compares them, mostly to the byte, with text built
// here, so a changed space or header order in the gateway fails a test. Expected headers of HTML
// pages come from HtmlLines, which adds the body's length to the fixed lines below. The report
// test fills EventLog through AddEvent with dates from LocalDay and expects the same dates in the
// chart data. The last test opens its own socket through GetFrom, since it has to choose the
// address the request comes from.
const std::vector<std::string> kPageHtmlLines = {"Content-Type: text/html; charset=utf-8",
                                                 "pragma: no-cache", "cache-control: no-cache",
                                                 "Expires: Sat, 01 Jan 2005 11:44:51 GMT"};

// Appends the length in bytes of the expected body, so a comparison with Lines() checks
// Content-Length as well. The order counts, as the vectors are compared element by element. An
// empty body gives the four fixed lines and "Content-Length: 0".
std::vector<std::string> HtmlLines(const std::string& body) {
    std::vector<std::string> lines = kPageHtmlLines;
    lines.push_back("Content-Length: " + std::to_string(body.size()));
    return lines;
}

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, so
// the caller has to check the size.
std::string ReadPageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The local date daysBack calendar days before the day of now, in the format.
std::string LocalDay(time_t now, int daysBack, const char* format) {
    std::tm day{};
    localtime_r(&now, &day);
    // The day may drop to zero or below, and mktime carries it into the month before: 2 March less
    // 4 days is day -2, which becomes 26 February in a year without a leap day.
    day.tm_mday -= daysBack;
    // At noon a clock change of an hour can't push the result into a neighbouring date.
    day.tm_hour = 12;
    // Lets mktime find out whether summer time holds on that day; the value copied from now may be
    // wrong for it.
    day.tm_isdst = -1;
    const time_t noon = mktime(&day);
    localtime_r(&noon, &day);
    // Large enough for the date formats used here. A longer result would make strftime return 0
    // and leave the buffer's content undefined, and the return value isn't checked.
    char text[32];
    strftime(text, sizeof text, format, &day);
    return text;
}

class GatewayPages : public RestGatewaySystem {
protected:
    // Reads m_gatewayPort, so it is of use only once the gateway has been started.
    std::string Port() { return std::to_string(m_gatewayPort); }
    // Ends in a slash, so the tests append "?t=lg" or "scripts/map.js" directly. The pages are
    // expected to build the same address from the host and port of the request.
    std::string ScriptUrl() { return "http://127.0.0.1:" + Port() + "/quillmere/"; }

    // The three values are bound as text, the number included. The caller writes the time as local
    // time, in the form "2025-03-02 12:00:00".
    void AddEvent(const char* site, int type, const std::string& time) {
        Exec("INSERT INTO EventLog (SiteName, EventType, EventTime) VALUES (?, ?, ?)",
             {qm::FromUtf8(site), qm::FromUtf8(std::to_string(type)), qm::FromUtf8(time)});
    }
};

TEST_P(GatewayPages, AgentPicturesRedirectToTheirAddress) {
    struct Case {
        std::string query;
        std::string location;
    };
    // The order of choice is the agent's own picture, then the site's default, then the built-in
    // one. The second case shows that the command, the site and the agent match in any letter
    // case.
    const std::vector<Case> cases = {
        {"t=aiu&gid=SITEA&id=alice@SITEA", "http://img.example/alice.png"},
        {"t=AIU&gid=sitea&id=ALICE%40sitea", "http://img.example/alice.png"},
        // bob has no picture of his own: the site's
        {"t=aiu&gid=SITEA&id=bob@SITEA", "http://img.example/default.png"},
        // carol's site has no setting: the built-in picture
        {"t=aiu&gid=SITEB&id=carol@SITEB", "imgs/agentclient.jpg"},
        {"t=aiu&gid=SITEA&id=nobody@SITEA", "http://img.example/default.png"},
        // no user in the id
        {"t=aiu&gid=SITEA&id=alice", "imgs/agentclient.jpg"},
        // no chat and no invitation: the server knows no agent
        {"t=ai&gid=SITEA&sid=0123456789abcdef0123456789abcdef&qmsuid=abc", "imgs/agentclient.jpg"},
        {"t=aie&gid=SITEA&sid=0123456789abcdef0123456789abcdef", "imgs/agentclient.jpg"},
    };
    for (const Case& c : cases) {
        const HttpResult result = AskGateway("/quillmere/?" + c.query);
        EXPECT_EQ(result.status, 302) << c.query << " " << result.error;
        EXPECT_EQ(result.Get("Location"), c.location) << c.query;
    }
    // Each of these lacks a parameter that its command needs: id, qmsuid and sid in turn. The
    // answer is then an empty page with status 200, not a redirect to the built-in picture.
    for (const char* query :
         {"t=aiu&gid=SITEA", "t=ai&gid=SITEA&sid=0123456789abcdef0123456789abcdef",
          "t=aie&gid=SITEA"}) {
        const HttpResult result = AskGateway(std::string("/quillmere/?") + query);
        EXPECT_EQ(result.status, 200) << query;
        EXPECT_EQ(result.body, "") << query;
        EXPECT_TRUE(result.All("Location").empty()) << query;
    }
}

TEST_P(GatewayPages, TheChatButtonRedirectsOnlyWithinTheSiteOrToAHostItsSettingsName) {
    struct Case {
        std::string imgurl;  // as it stands in the query
        std::string location;
    };
    // Nobody is online; the site's settings name img.example.
    const std::string fallback = "imgs/agentoffline.jpg";
    const std::vector<Case> cases = {
        {"buttons/", "buttons/agentoffline.gif"},
        {"%2Fsite%2Fbuttons", "/site/buttons/agentoffline.gif"},
        {"http%3A%2F%2Fimg.example%2Fb%2F%2F", "http://img.example/b/agentoffline.gif"},
        {"https%3A%2F%2FIMG.example%2Fb", "https://IMG.example/b/agentoffline.gif"},
        // Every other host, and paths that browsers read as another host.
        {"http%3A%2F%2Fevil.example%2Fb", fallback},
        {"http%3A%2F%2Fimg.example%40evil.example%2Fb", fallback},
        {"%2F%5Cevil.example", fallback},
        {"%2F%09%2Fevil.example", fallback},
        {"%09%2F%2Fevil.example", fallback},
        {"%2F%2Fevil.example", fallback},
        {"%5C%5Cevil.example", fallback},
        {"javascript%3Aalert(1)%2F%2F", fallback},
    };
    for (const Case& c : cases) {
        // imgurl goes into the query as it stands, since the cases are already percent-encoded.
        const HttpResult result = AskGateway("/quillmere/?t=io&gid=SITEA&imgurl=" + c.imgurl);
        EXPECT_EQ(result.status, 302) << c.imgurl;
        EXPECT_EQ(result.Get("Location"), c.location) << c.imgurl;
    }
}

TEST_P(GatewayPages, RedirectKeysGoToTheirTargets) {
    struct Case {
        std::string query;
        std::string location;
    };
    // The keys match in any letter case. Where a target takes the site, gid is added only if the
    // request has one, and its value is escaped down to the dot: my.site becomes my%2esite.
    const std::vector<Case> cases = {
        {"rq=home", "/"},
        {"rq=HOME", "/"},
        {"rq=main", "/"},
        {"rq=account", "/account/"},
        {"rq=faq", "/support"},
        {"rq=gs", "/gettingstarted"},
        {"rq=gs&gid=SITEA", "/gettingstarted?gid=SITEA"},
        {"rq=esgnup&gid=my.site", "/account/signup?gid=my%2esite"},
        {"rq=kb&gid=SITEA", "/admin/kb?gid=SITEA"},
        {"rq=kb", "/admin/kb"},
    };
    for (const Case& c : cases) {
        const HttpResult result = AskGateway("/quillmere/?t=rd&" + c.query);
        EXPECT_EQ(result.status, 302) << c.query;
        EXPECT_EQ(result.Get("Location"), c.location) << c.query;
    }
    // A Host header of the client's choosing names no host of the redirect.
    for (const char* host : {"evil.example", "evil.example:8080"}) {
        // The targets are paths without a host, so the browser stays on the host it asked,
        // whatever the Host header says.
        const HttpResult result = AskGateway("/quillmere/?t=rd&rq=kb&gid=SITEA", {{"Host", host}});
        EXPECT_EQ(result.status, 302) << host;
        EXPECT_EQ(result.Get("Location"), "/admin/kb?gid=SITEA") << host;
    }
    const std::string notFound =
        "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>"
        "<body>File not found</body></html>";
    const HttpResult unknown = AskGateway("/quillmere/?t=rd&rq=nothing");
    // An unknown key gets the page with the usual HTML headers, including a status other than a
    // redirect.
    EXPECT_EQ(unknown.Lines(), HtmlLines(notFound));
    EXPECT_EQ(unknown.body, notFound);
    // Without rq there is no page at all, which sets it apart from an unknown key.
    EXPECT_EQ(AskGateway("/quillmere/?t=rd").body, "");
}

TEST_P(GatewayPages, MapPageIsExactAndOnlyForNumbers) {
    // The two coordinates stand in the script without quotes, so whatever the gateway let through
    // would run as code. That is why it has to take plain numbers and nothing else.
    const std::string page =
        "<html><head>    <title></title>    <meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=utf-8\">    <script type=\"text/javascript\" "
        "src=\"" +
        ScriptUrl() +
        "scripts/map.js\"></script>    <script>    var map = null;            "
        "    function GetMap()    {        map = new VEMap('myMap');        "
        "map.LoadMap(new VELatLong(48.1, -11.5), 10 ,'h' , false);    }       </script>"
        "</head><body onload=\"GetMap();\">    <div id='myMap' style=\"position: relative; "
        "width: 100%; height: 100%;\">    </div></body></html>";
    // The minus sign and the fraction have to reach the script unchanged; gid leaves no trace in
    // the page.
    const HttpResult map = AskGateway("/quillmere/?t=map&lat=48.1&long=-11.5&gid=SITEA");
    EXPECT_EQ(map.Lines(), HtmlLines(page));
    EXPECT_EQ(map.body, page);
    // The first two lack one coordinate. The others fail on their form: text after the number, an
    // exponent, no digit before or after the point, and a doubled sign.
    for (const char* query :
         {"lat=48.1", "long=11.5", "lat=48.1&long=11.5);alert(1", "lat=1e5&long=2", "lat=.5&long=2",
          "lat=5.&long=2", "lat=--5&long=2"}) {
        EXPECT_EQ(AskGateway(std::string("/quillmere/?t=map&") + query).body, "") << query;
    }
    // The page above loads this script, so the address has to lead to a file.
    EXPECT_EQ(AskGateway("/quillmere/scripts/map.js").status, 200);
}

TEST_P(GatewayPages, LogoIsTheBuiltInGif) {
    const std::string gif = ReadPageFile(m_sourceDir + "/qmvc/static/imgs/logo.gif");
    // A GIF begins with 6 bytes of signature and 7 of screen descriptor. Stopping here on a
    // missing or short file keeps the substr calls below within the text.
    ASSERT_GT(gif.size(), 13u);
    // After the signature come the width and height, two bytes each with the low byte first: b8 00
    // is 184 and 2f 00 is 47. The expected string is given its length of 4, as it would otherwise
    // end at the first zero byte.
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    // 184 x 47
    EXPECT_EQ(gif.substr(6, 4), std::string("\xb8\x00\x2f\x00", 4));
    const HttpResult logo = AskGateway("/quillmere/?t=lg");
    // Unlike the HTML pages, the picture carries no lines against caching.
    EXPECT_EQ(logo.Lines(),
              (std::vector<std::string>{"Content-Type: image/gif",
                                        "Content-Length: " + std::to_string(gif.size()),
                                        "X-Powered-By: Quillmere"}));
    EXPECT_EQ(logo.body, gif);
}

TEST_P(GatewayPages, DiagnosticsPageIsExact) {
    std::string rules;
    for (const char* rule : {
             "h1 {font-size: 150%;}",
             "h2 {font-size: 125%;}",
             ".qmRow {\tBACKGROUND: #ffffff}",
             ".qmRow TD {\tBORDER-TOP: #cccccc 1px solid; BORDER-LEFT: #cccccc 1px solid}",
             ".qmRow TD TD {\tBORDER-TOP-WIDTH: 0px; BORDER-LEFT-WIDTH: 0px; BORDER-BOTTOM-WIDTH: "
             "0px; BORDER-RIGHT-WIDTH: 0px}",
             ".qmRowAlt {BACKGROUND: #e9e9e6}",
             ".qmRowAlt TD {\tBORDER-TOP: #cccccc 1px solid; BORDER-LEFT: #cccccc 1px solid; }",
             ".qmRowEven TD TD { BORDER-TOP-WIDTH: 0px; BORDER-LEFT-WIDTH: 0px; "
             "BORDER-BOTTOM-WIDTH: 0px; BORDER-RIGHT-WIDTH: 0px; }",
             ".qmTableBottomMargin {\tMARGIN-BOTTOM: 18px; OVERFLOW: hidden; HEIGHT: 1px}",
             ".qmTable TD {\tPADDING-RIGHT: 5px; PADDING-LEFT: 5px; PADDING-BOTTOM: 5px; "
             "PADDING-TOP: 5px }",
             ".qmTblHeader {\tBACKGROUND-COLOR: #788D41;color: #ffffff;}",
             ".err {background-color: #ffffff; color: #ff0000;}",
             ".value {background-color: #ffffff; color: #000000;}",
             "table {border-collapse: collapse;}",
             "td, th { border: 1px solid #000000; font-size: 75%; vertical-align: baseline;}",
             "BODY {\tCOLOR: #444444; FONT-FAMILY: Arial; MARGIN: 10px}",
         }) {
        // The rules follow each other without a separator, and the tabs inside them belong to the
        // compared text.
        rules += rule;
    }
    // The space before each closing td and the line feed after the row are part of the page. The
    // class is "err" for a failed check and "value" otherwise.
    auto row = [](const std::string& name, const std::string& value, const char* cls) {
        return "<tr><td class=\"qmRowAlt\">" + name + " </td><td class=\"" + cls + "\">" + value +
               " </td></tr>\n";
    };
    const std::string table =
        "<table border=\"0\" class='qmTable' cellpadding=\"3\" width=\"750\">\n";
    // Stops inside the first table, after the checks that need no site. The rows for a site can so
    // be put between this part and the next.
    const std::string head =
        "<html><head><title>Quillmere</title><meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=utf-8\"><style type=\"text/css\"><!--" +
        rules + "//--></style></head><body><img border=\"0\" src=\"" + ScriptUrl() +
        "?t=lg\" alt=\"Quillmere\" /><h1>Quillmere Visitor Client</h1>" + table +
        "<tr class=\"qmTblHeader\"><th>Application Information</th><th>Value</th></tr>\n" +
        row("Version", "4.0.497.4", "value") + row("Configuration File Load", "Passed", "value") +
        row("SMTP Server Specified", "Passed", "value") +
        row("Connection to Server", "Passed", "value");
    // Begins by closing the table that head leaves open, so the two make a page only together.
    const std::string variables =
        "</table><br />\n<h2>Server Variables</h2>" + table +
        "<tr class=\"qmTblHeader\"><th>Server Variable</th><th>Value</th></tr>\n" +
        row("REMOTE_ADDR", "127.0.0.1", "value") + row("REMOTE_HOST", "127.0.0.1", "value") +
        row("SERVER_NAME", "127.0.0.1", "value") + row("SERVER_PORT", Port(), "value") +
        row("HTTPS", "off", "value") + row("SCRIPT_NAME", "/quillmere/", "value") +
        "</table><br />\n</body></html>";

    const HttpResult plain = AskGateway("/quillmere/?t=ver");
    EXPECT_EQ(plain.Lines(), HtmlLines(head + variables));
    EXPECT_EQ(plain.body, head + variables);

    // A gid adds two rows, and the upper-case VER is taken like ver.
    const HttpResult site = AskGateway("/quillmere/?t=VER&gid=SITEA");
    EXPECT_EQ(site.body, head + row("Database Check", "Passed", "value") +
                             row("Offline E-mail Address Check", "Passed", "value") + variables);
    // SITEB is known to the database but has no offline address, so just the second row turns into
    // an error.
    const HttpResult other = AskGateway("/quillmere/?t=ver&gid=SITEB");
    EXPECT_EQ(other.body, head + row("Database Check", "Passed", "value") +
                              row("Offline E-mail Address Check",
                                  "Offline e-mail address not specified", "err") +
                              variables);
    const HttpResult unknown = AskGateway("/quillmere/?t=ver&gid=NOSITE");
    EXPECT_NE(unknown.body.find(row("Database Check", "Failed", "err")), std::string::npos);
}

TEST_P(GatewayPages, DiagnosticsPageEscapesWhatTheClientSent) {
    // The diagnostics page repeats request values. Content-Type appears because this request sends
    // one; the exact page above, asked for without it, has no such row.
    const HttpResult page =
        AskGateway("/quillmere/?t=ver",
                   {{"Host", "x\"><script>alert(1)</script>"}, {"Content-Type", "<b>&</b>"}});
    ASSERT_EQ(page.status, 200) << page.error;
    // The page has no script or b element of its own, as the exact test shows, so a match could
    // come only from the client's text.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
    // The closing " </td>" in the pattern shows that the escaped value is complete and fills its
    // cell to the end.
    EXPECT_NE(page.body.find("&lt;b&gt;&amp;&lt;/b&gt; </td>"), std::string::npos);
    EXPECT_NE(page.body.find("x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt; </td>"),
              std::string::npos);
}

TEST_P(GatewayPages, ReportCountsTheLastSevenCalendarDays) {
    // The second attempt is for a midnight that falls between computing the dates and getting the
    // answer; otherwise the first one ends the loop.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const time_t now = time(nullptr);
        const std::string today = LocalDay(now, 0, "%Y-%m-%d");
        // Removes what other tests or a first attempt left behind, as the counts below are exact.
        Exec("DELETE FROM EventLog");
        for (int i = 0; i < 3; ++i) {
            AddEvent("SITEA", 17, today + " 12:00:00");
        }
        // The site is written in lower case here and still counts for SITEA. In the graph type 17
        // goes to the chats and type 10 to the missed calls.
        AddEvent("sitea", 10, today + " 00:00:01");
        AddEvent("SITEA", 10, LocalDay(now, 4, "%Y-%m-%d") + " 08:00:00");
        // One second past the start of the window, this is the chat expected on the oldest day.
        AddEvent("SITEA", 17, LocalDay(now, 6, "%Y-%m-%d") + " 00:00:01");
        // Outside: the window's own bounds, the day before it, other types and sites.
        AddEvent("SITEA", 17, LocalDay(now, 6, "%Y-%m-%d") + " 00:00:00");
        AddEvent("SITEA", 17, today + " 23:59:59");
        AddEvent("SITEA", 17, LocalDay(now, 7, "%Y-%m-%d") + " 12:00:00");
        AddEvent("SITEA", 16, today + " 12:00:00");
        AddEvent("SITEB", 17, today + " 12:00:00");

        const HttpResult data =
            AskGateway("/quillmere/?t=arptsfcsvn&gid=SITEA&h=" + Token("SITEA"));
        // The dates were taken before the request, so they are compared with the clock once more
        // before the answer is judged.
        if (LocalDay(time(nullptr), 0, "%Y-%m-%d") != today) {
            continue;  // midnight passed meanwhile: once more with the new day
        }
        std::string categories;
        // Counts down so that the oldest day comes first, in the same order as the values of the
        // two datasets.
        for (int i = 6; i >= 0; --i) {
            categories += "<category name='" + LocalDay(now, i, "%m/%d/%y") + "'/>";
        }
        // Chats are 1 six days ago and 3 today. Missed calls are 1 four days ago, which is the
        // third of the seven places, and 1 today. Days without events still get a value of 0.
        const std::string xml =
            "<graph  XAxisName='' subcaption='' formatNumberScale='0' showValues='0' "
            "decimalPrecision='0'  canvasBgColor='eeeeee' canvasBaseDepth='10' "
            "canvasBaseColor='cccccc'  canvasBgDepth='1'   outCnvBaseFont='Verdana' "
            "outCnvBaseFontSize='9' outCnvBaseFontColor='5A5863'  linethickness='3' "
            "shadowAlpha='0'  anchorRadius='3' anchorBorderColor='DD6E31' anchorSides='10' >"
            "<categories>" +
            categories +
            "</categories><dataset seriesname='Chats' color='78709B' ><set value='1' /><set "
            "value='0' /><set value='0' /><set value='0' /><set value='0' /><set value='0' /><set "
            "value='3' /></dataset><dataset seriesName='Missed Calls' parentYAxis='P' "
            "color='FFAD1D' ><set value='0' /><set value='0' /><set value='1' /><set value='0' "
            "/><set value='0' /><set value='0' /><set value='1' /></dataset></graph>";
        EXPECT_EQ(data.Lines(),
                  (std::vector<std::string>{"Content-Type: text/xml; charset=utf-8",
                                            "pragma: no-cache", "cache-control: no-cache",
                                            "Expires: Sat, 01 Jan 2005 11:44:51 GMT",
                                            "Content-Length: " + std::to_string(xml.size())}));
        EXPECT_EQ(data.body, xml);
        break;
    }
    // No events in the window: the graph without categories.
    const std::string empty =
        AskGateway("/quillmere/?t=arptsfcsvn&gid=NOSITE&h=" + Token("NOSITE")).body;
    // Here the start and the end of the text are checked, not the whole. The distance from the
    // marker to the end has to equal the marker's own length, so nothing may follow it. Unlike
    // SITEA's quiet days, a site without events gets no days at all.
    EXPECT_EQ(empty.substr(0, 7), "<graph ");
    EXPECT_EQ(empty.size() - empty.find("anchorSides='10' ></graph>"),
              std::string("anchorSides='10' ></graph>").size())
        << empty;
}

TEST_P(GatewayPages, ReportNeedsTheSitesToken) {
    const std::string token = Token("SITEA");
    const HttpResult page = AskGateway("/quillmere/?t=arpts&gid=SITEA&h=" + token);
    ASSERT_EQ(page.status, 200) << page.error;
    EXPECT_EQ(page.Lines(), HtmlLines(page.body));
    // The address of the chart data is escaped as a whole, with lower-case hex and the dots
    // included: %3a is the colon, %2f the slash, %3f the question mark, %3d the equals sign and
    // %26 the ampersand. It passes on the token of the page, so the same token has to open both.
    const std::string address = "http://127%2e0%2e0%2e1%3a" + Port() +
                                "%2fquillmere%2f%3fgid%3dSITEA%26h%3d" + token +
                                "%26t%3dARPTSFCSVN";
    EXPECT_NE(page.body.find("chart.setDataURL(\"" + address + "\");"), std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find("<title>Quillmere</title>"), std::string::npos);
    EXPECT_NE(page.body.find("<div id='chatsDiv' align='center'>Chart</div>"), std::string::npos);
    EXPECT_NE(page.body.find("src=\"" + ScriptUrl() + "scripts/chart.js\""), std::string::npos);

    // A wrong token: the page's headers and nothing else; no chart data at all.
    for (const std::string& h : {Token("SITEB"), qm::ToLower(token), std::string("x")}) {
        // The tokens tried are another site's, the right one in lower case and a plain "x". A
        // token is thus tied to its site and compared with its case, while site names are not.
        const HttpResult wrong = AskGateway("/quillmere/?t=arpts&gid=SITEA&h=" + h);
        EXPECT_EQ(wrong.Lines(), HtmlLines(""));
        EXPECT_EQ(wrong.body, "");
        const HttpResult data = AskGateway("/quillmere/?t=arptsfcsvn&gid=SITEA&h=" + h);
        // The data request answers with the length alone, without the page's headers.
        EXPECT_EQ(data.Lines(), (std::vector<std::string>{"Content-Length: 0"}));
        EXPECT_EQ(data.body, "");
    }
    // With h missing, even the page itself sends no headers of its own, in contrast to a wrong h.
    EXPECT_EQ(AskGateway("/quillmere/?t=arpts&gid=SITEA").Lines(),
              (std::vector<std::string>{"Content-Length: 0"}));
}

// One GET from the given loopback source address; the whole raw answer.
std::string GetFrom(const std::string& source, int port, const std::string& target) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero from the initialisation, so the system picks a free one when binding.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // Limits a wait for data to 30 seconds. After that recv fails and the loop below ends with
    // what has arrived, so a silent server can't hang the test.
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return "no connection from " + source;
    }
    // The request asks for the connection to be closed after the answer, because that close is
    // what ends the reading loop.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the other side into an error; otherwise SIGPIPE
    // would end the test process. If the request isn't sent whole, the answer stays empty.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // recv gives 0 when the server closes and -1 on an error or timeout, and both end the
        // loop. The buffer has no closing zero, so exactly n bytes are appended.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

TEST_P(GatewayPages, BlockedAddressesAreFoundInTheServersForm) {
    struct Case {
        const char* source;
        const char* blocked;
    };
    for (const Case& c : {Case{"127.0.0.11", "blocked=1"}, Case{"127.0.0.201", "blocked=1"},
                          Case{"127.0.0.12", "blocked=0"}, Case{"127.0.0.13", "blocked=0"}}) {
        const std::string answer =
            GetFrom(c.source, m_probePort, "/quillmere/?t=probesite&gid=SITEA");
        EXPECT_NE(answer.find(c.blocked), std::string::npos) << c.source << ": " << answer;
    }
}

QM_E2E_BACKENDS(GatewayPages);

}  // namespace
