// The chat tag, the chat button, the monitoring script and the tracking, typing and invitation
// requests on the in-memory host, with a stand-in for the server's pipe.
#include "qmvc/Monitoring.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/tests/GatewayTestSupport.h"

using gwtest::CapturePipe;
using gwtest::Dispatch;
using gwtest::Variables;

namespace {

// A browser's request to the gateway at http://gw.example:8080/quillmere/.
Variables Browser(const std::string& query, Variables more = {}) {
    // emplace leaves a key that is already in more, so a test can pass its own HTTP_USER_AGENT and
    // still get the defaults for the rest.
    more.emplace("SERVER_NAME", "gw.example");
    more.emplace("SERVER_PORT", "8080");
    more.emplace("SCRIPT_NAME", "/quillmere/");
    more.emplace("REMOTE_ADDR", "10.0.0.7");
    more.emplace("REMOTE_HOST", "10.0.0.7");
    more.emplace("HTTP_USER_AGENT", "Mozilla/5.0");
    return gwtest::Get(query, std::move(more));
}

// The gateway's answers to tracking and typing requests are images whose width carries the result.
// The width starts at byte 6 of a GIF, low byte first; only that byte is read, which is enough for
// widths up to 255. A body that is too short or no GIF89a gives -1, which no expected width
// equals.
int GifWidth(const platform::isapi::Response& response) {
    const std::string& body = response.Body();
    return body.size() >= 8 && body.compare(0, 6, "GIF89a") == 0
               ? static_cast<unsigned char>(body[6])
               : -1;
}

TEST(Monitoring, ChatTagIsExactAndEncodesThePageAddress) {
    CapturePipe pipe;
    const std::string base = "http://gw.example:8080/quillmere/";
    // The gateway doesn't know the page the tag will sit on, so the page address and date are
    // script expressions that the visitor's browser evaluates on the click. The plain href carries
    // only the gid and still opens the chat where scripts don't run.
    const std::string tag =
        "<!-- Quillmere Chat Tag --><a href=\"" + base + "?gid=S1\" target=\"qmWndS1\" " +
        "onclick=\"javascript:window.open('" + base +
        "?gid=S1&page='+encodeURIComponent(document.location)+'&dt='+escape(new Date()), "
        "'qmWndS1', 'toolbar=0,location=no,status=0,scrollbars=no,resizable=0,width=470,"
        "height=420'); return false;\" ><img src=\"" +
        base + "?gid=S1&t=io\" alt='Quillmere Live Chat' border='0'></a>";
    const std::string script =
        "<script language=\"javascript\" src=\"" + base + "?gid=S1&t=vjs\"></script>";
    const std::string head =
        "<html><head><title>Quillmere Live Chat</title></head>\r\n<body style=\"margin:0px\"><div "
        "id=\"divMain\" style=\"width: 100%; height: 100%\">";
    const std::string end = "</div></body></html>\r\n";
    // With evt=1 the answer holds the chat tag alone; without it the monitoring script follows the
    // tag. Everything around them must stay the same byte for byte.
    for (const bool evt : {false, true}) {
        auto ecb = Dispatch(Browser(evt ? "t=wgt&gid=S1&evt=1" : "t=wgt&gid=S1"));
        EXPECT_EQ(ecb.GetResponse().RawHeaders(), "Content-Type: text/html; charset=utf-8\r\n\r\n");
        EXPECT_EQ(ecb.GetResponse().Body(), head + tag + (evt ? "" : script) + end);
    }
    // Without a gid there is no site to build a tag for, and the request gets no answer at all.
    EXPECT_TRUE(Dispatch(Browser("t=wgt")).Silent());
}

// The first number after the 2 in the server's reply picks the online (1) or offline (0) image,
// and a failed reply counts as offline. The site's own images are .jpg files, those under an
// accepted imgurl .gif files.
TEST(Monitoring, ChatButtonRedirectsOnlyToImageAddresses) {
    struct Case {
        std::string reply;
        std::string imgurl;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"SOL_R 2 1 1 0\r\n", "", "imgs/agentonline.jpg"},
        {"SOL_R 2 0 1 0\r\n", "", "imgs/agentoffline.jpg"},
        {"error", "", "imgs/agentoffline.jpg"},
        {"SOL_R 2 1 1 0\r\n", "buttons/", "buttons/agentonline.gif"},
        {"SOL_R 2 1 1 0\r\n", "/site/buttons", "/site/buttons/agentonline.gif"},
        // Anything else would make the gateway send browsers anywhere: the site's image instead.
        // Without site settings no other host is the site's.
        {"SOL_R 2 1 1 0\r\n", "http://cdn.example/btn//", "imgs/agentonline.jpg"},
        {"SOL_R 2 0 1 0\r\n", "HTTPS://cdn.example/b", "imgs/agentoffline.jpg"},
        {"SOL_R 2 1 1 0\r\n", "//evil.example/x", "imgs/agentonline.jpg"},
        {"SOL_R 2 1 1 0\r\n", "/\\evil.example", "imgs/agentonline.jpg"},
        {"SOL_R 2 1 1 0\r\n", "/\t/evil.example", "imgs/agentonline.jpg"},
        {"SOL_R 2 1 1 0\r\n", "javascript:alert(1)//", "imgs/agentonline.jpg"},
        {"SOL_R 2 0 1 0\r\n", "ftp://files.example/b", "imgs/agentoffline.jpg"},
    };
    for (const Case& c : cases) {
        CapturePipe pipe({c.reply});
        // The address is encoded for the query, so that the tab, the backslash and the slashes
        // reach the gateway's check as they are written in the table.
        const std::string query =
            "t=io&gid=S1" + (c.imgurl.empty() ? "" : "&imgurl=" + qm::UrlEncode(c.imgurl));
        auto ecb = Dispatch(Browser(query));
        EXPECT_EQ(ecb.GetResponse().Location(), c.location) << c.imgurl << " " << c.reply;
        // The server is asked exactly once per button, also when the imgurl is refused.
        EXPECT_EQ(pipe.Requests(), std::vector<std::string>{"SOL2 2 S1\r\n"});
    }
}

TEST(Monitoring, MonitoringScriptSetsTheSessionCookieOnAFirstVisitOnly) {
    CapturePipe pipe;
    auto first = Dispatch(Browser("t=vjs&gid=S1&qmvDEPT=Sales%20%26%20More"));
    const std::string& script = first.GetResponse().Body();
    std::smatch id;
    // The id is new on each first visit, so it is taken from the script as 32 lower-case hex
    // digits and compared with the cookie below. ASSERT stops the test here, because id[1] means
    // nothing without a match.
    ASSERT_TRUE(std::regex_search(script, id, std::regex("m_qmSID = \"([0-9a-f]{32})\";")));
    const std::vector<std::string> lines = gwtest::HeaderLines(first);
    // The count must hold before the lines are read by index.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Content-Type: text/html");
    EXPECT_EQ(lines[1], "P3P: CP=\"DEV INT NON SAM ADM IVA BUS CUR OTP NAV IVD\"");
    // The cookie's name ends in the gid, so a visitor has a separate session for each site. The
    // expiry depends on the clock, hence a pattern for its form instead of a fixed text.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("Set-Cookie: QM_SID_S1=" + id[1].str() +
                                                      "; Expires=\\w{3}, \\d\\d-\\w{3}-\\d{4} "
                                                      "\\d\\d:\\d\\d:\\d\\d GMT; path=/;")))
        << lines[2];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"pragma: no-cache", "cache-control: no-cache",
                                        "Expires: Sat, 12 Mar 2005 11:44:52 GMT"}));
    // The values the script works with.
    for (const std::string& part :
         {std::string("base: \"http://gw.example:8080/quillmere/\", gid: \"S1\", dept: "
                      "\"Sales%20%26%20More\""),
          std::string("wnd: \"qmWndS1\", width: \"470\", height: \"420\""),
          std::string("inviteOff: \"http://gw.example:8080/quillmere/imgs/invite.jpg\""),
          std::string("closeImg: \"http://gw.example:8080/quillmere/imgs/rounded/rnd_close.gif\""),
          std::string("txX: \"24\", txY: \"63\"")}) {
        // The department goes into the script still percent-encoded, as it stood in the query:
        // "Sales%20%26%20More", not "Sales & More".
        EXPECT_NE(script.find(part), std::string::npos) << part;
    }
    // A placeholder left in the script would mean that the template was not filled completely.
    EXPECT_EQ(script.find('%' + std::string("GID%")), std::string::npos);

    // With the cookie: the same id and no cookie line. A cookie that is no id the gateway could
    // have made (it would land in the script) counts as none.
    auto again = Dispatch(Browser("t=vjs&gid=S1", {{"HTTP_COOKIE", "QM_SID_S1=" + id[1].str()}}));
    EXPECT_NE(again.GetResponse().Body().find("m_qmSID = \"" + id[1].str() + "\""),
              std::string::npos);
    // One line fewer than the six of the first visit: Set-Cookie is gone.
    EXPECT_EQ(gwtest::HeaderLines(again).size(), 5u);
    auto forged = Dispatch(Browser("t=vjs&gid=S1", {{"HTTP_COOKIE", "QM_SID_S1=a\"+alert(1)+\""}}));
    EXPECT_EQ(forged.GetResponse().Body().find("alert"), std::string::npos);
    // Six lines again: the forged value was replaced by a new id, which is set as a cookie like on
    // a first visit.
    EXPECT_EQ(gwtest::HeaderLines(forged).size(), 6u);
}

// The product's name anywhere in the user agent, in upper or lower case, marks the console's
// browser. It gets a script that only switches monitoring off.
TEST(Monitoring, TheConsolesOwnBrowserIsNotMonitored) {
    CapturePipe pipe({"VTU_R 2 1\r\n"});
    for (const char* agent : {"Mozilla/4.0 (compatible; MSIE; Quillmere 3.0)", "x quillMERE y"}) {
        auto script = Dispatch(Browser("t=vjs&gid=S1", {{"HTTP_USER_AGENT", agent}}));
        EXPECT_EQ(script.GetResponse().Body(), "var m_qmnMonitor=false;");
        EXPECT_EQ(script.GetResponse().RawHeaders(),
                  "Content-Type: text/html; charset=utf-8\r\npragma: no-cache\r\ncache-control: "
                  "no-cache\r\nExpires: Sat, 01 Jan 2005 11:44:51 GMT\r\n\r\n");
        auto report =
            Dispatch(Browser("t=qmvt&gid=S1&sid=a1&qmvPID=p1", {{"HTTP_USER_AGENT", agent}}));
        // The pipe's prepared reply would give width 1. A width of 2 therefore shows that the
        // gateway answered by itself, and the empty request list below confirms it.
        EXPECT_EQ(GifWidth(report.GetResponse()), 2);
    }
    EXPECT_TRUE(pipe.Requests().empty());
}

// Every forwarded value is capped, so that no visitor makes the server keep more than a page needs.
TEST(Monitoring, TrackingForwardsThePageButNotTheVisitorsAddressClaims) {
    // The forwarded names are in upper case and sorted, and parameters such as qmdate are left
    // out. REMOTE_ADDR and REMOTE_HOST come from the connection's variables, so the values claimed
    // in the query don't appear. The display name is the raw cookie value encoded once more, which
    // turns "Zo%C3%AB" into "Zo%25C3%25AB".
    CapturePipe pipe({"VTU_R 2 4\r\n"});
    const std::string longUrl = "http://shop/" + std::string(3000, 'a');
    auto ecb = Dispatch(
        Browser("t=qmvt&scver=5&gid=S1&title=Caf%C3%A9%20%26%20more&qmvDT=1&qmvPID=p1&url=" +
                    qm::UrlEncode(longUrl) +
                    "&qmdate=Mon&qmvS=0&sid=a1&REMOTE_ADDR=1.2.3.4&remote_host=forged" +
                    "&userAgent=" + std::string(15000, 'u'),
                {{"HTTP_COOKIE", "DNS1=Zo%C3%AB"}}));
    EXPECT_EQ(GifWidth(ecb.GetResponse()), 4);
    const std::string capped = "http%3a%2f%2fshop%2f" + std::string(2048 - 12, 'a');
    EXPECT_EQ(
        pipe.Requests(),
        std::vector<std::string>{
            "VTCC 2 a1 REMOTE_ADDR=10.0.0.7&REMOTE_HOST=10.0.0.7&DisplayName=Zo%25C3%25AB&"
            "GID=S1&QMVDT=1&QMVPID=p1&QMVS=0&SCVER=5&SID=a1&T=qmvt&TITLE=Caf%c3%a9%20%26%20more&"
            "URL=" +
            capped + "&USERAGENT=" + std::string(2048, 'u') + "\r\n"});

    struct Case {
        std::string reply;
        int width;
    };
    // The number after the 2 becomes the image width. A reply without that number, an error and no
    // reply at all give 5.
    for (const Case& c : std::vector<Case>{{"VTU_R 2 1\r\n", 1},
                                           {"VTU_R 2 2\r\n", 2},
                                           {"VTU_R 2\r\n", 5},
                                           {"error", 5},
                                           {"", 5}}) {
        CapturePipe replies({c.reply});
        EXPECT_EQ(GifWidth(Dispatch(Browser("t=qmvt&gid=S1&sid=a1&qmvPID=p1")).GetResponse()),
                  c.width)
            << c.reply;
    }
    // Without a session or page id there is no answer.
    EXPECT_TRUE(Dispatch(Browser("t=qmvt&gid=S1&sid=&qmvPID=p1")).Silent());
    // Both ids are required: the line above has an empty sid, this one no qmvPID.
    EXPECT_TRUE(Dispatch(Browser("t=qmvt&gid=S1&sid=a1")).Silent());
}

// The qmsuid names the typing visitor in the command itself, so it is required. The sid is
// optional and is simply missing from the forwarded values, while dt is never forwarded.
TEST(Monitoring, TypingNoticeGoesToTheServer) {
    CapturePipe pipe({"OK\r\n", "OK\r\n"});
    EXPECT_EQ(GifWidth(Dispatch(Browser("t=vt&gid=S1&qmsuid=u1&sid=a1&dt=1")).GetResponse()), 1);
    EXPECT_EQ(GifWidth(Dispatch(Browser("t=vt&gid=S1&qmsuid=u1&dt=1")).GetResponse()), 1);
    EXPECT_EQ(pipe.Requests(), (std::vector<std::string>{"TYPING 2 u1 GID=S1&QMSUID=u1&SID=a1\r\n",
                                                         "TYPING 2 u1 GID=S1&QMSUID=u1\r\n"}));
    EXPECT_TRUE(Dispatch(Browser("t=vt&gid=S1")).Silent());
}

// The text travels as base64, so line breaks inside it can't be taken for the end of the reply
// line.
std::string InvitationReply(const std::u16string& html) {
    return "ENGAGEMSG_R 2 " + qm::Base64EncodeWide(html) + "\r\n";
}

TEST(Monitoring, InvitationTextBecomesAScriptCallWhateverItHolds) {
    struct Case {
        std::string reply;
        std::string body;
    };
    // In the first case the agent's name and the message are cut out of the two font elements and
    // the final <BR> is dropped. Quotes, backslashes and line breaks are escaped, and "<" becomes
    // \x3c, so that "</script>" in a message can't end the script it is put into.
    const std::vector<Case> cases = {
        {InvitationReply(u"<font class='Agent'>Ann: </font><font class='AgentMsg'>Say \"hi\" \\ "
                         u"now\r\nor</script> later</font><BR>"),
         "QMUpdateMsg({\"auth\": \"Ann: \",\"qmmsg\": \"Say \\\"hi\\\" \\\\ "
         "now\\r\\nor\\x3c/script> "
         "later\"})"},
        // Another form, the placeholder of no text, and an empty text: the built-in invitation.
        {InvitationReply(u"<b>Hello</b>"), "QMUpdateMsg({\"auth\": \"\",\"qmmsg\": \"\"})"},
        {InvitationReply(u"<QM_BLANK>"), "QMUpdateMsg({\"auth\": \"\",\"qmmsg\": \"\"})"},
        {"ENGAGEMSG_R 2 \r\n", "QMUpdateMsg({\"auth\": \"\",\"qmmsg\": \"\"})"},
        {"error", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        CapturePipe pipe({c.reply});
        auto ecb = Dispatch(Browser("t=ateng&gid=S1&sid=a1"));
        EXPECT_EQ(ecb.GetResponse().RawHeaders(),
                  "Content-Type: text/javascript\r\npragma: no-cache\r\ncache-control: "
                  "no-cache\r\nExpires: Sat, 01 Jan 2005 11:44:51 GMT\r\n\r\n");
        EXPECT_EQ(ecb.GetResponse().Body(), c.body) << c.reply;
        // An empty reply makes the gateway ask again, four requests in all. Any other reply,
        // "error" included, is final after one.
        EXPECT_EQ(pipe.Requests(),
                  std::vector<std::string>(c.reply.empty() ? 4 : 1, "ENGAGEMSG 2 a1 S1\r\n"));
    }
}

TEST(Monitoring, TypingTextIsTheServersOrTheDefault) {
    struct Case {
        std::string reply;
        std::string body;
    };
    for (const Case& c : std::vector<Case>{
             {"WHOSTYPING_R 2 " + qm::Base64EncodeWide(u"Ann \u00e9 is typing") + "\r\n",
              "Ann \xc3\xa9 is typing"},
             {"", "The agent is typing"},
             {"error", ""}}) {
        CapturePipe pipe({c.reply});
        auto ecb = Dispatch(Browser("t=atmsg&gid=S1&sid=a1"));
        EXPECT_EQ(ecb.GetResponse().Body(), c.body);
        EXPECT_EQ(gwtest::HeaderLines(ecb).front(), "Content-Type: text/xml; charset=utf-8");
    }
}

}  // namespace
