// The chat window's requests on the in-memory host, with a stand-in for the server's pipe: the
// transcript frame, the status poll, the control frame, the visitor's messages and the exit.
#include "qmvc/ChatFrame.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "common/StringUtil.h"
#include "platform/pipe/Pipe.h"
#include "qmvc/tests/GatewayTestSupport.h"

using gwtest::CapturePipe;
using gwtest::Dispatch;
using gwtest::Variables;

namespace {

// The whole header block in its exact order, compared as one string, so an added or moved header
// fails the control page's test.
const std::string kPageHeaders =
    "Content-Type: text/html; charset=utf-8\r\nP3P: CP=\"DEV INT NON SAM ADM IVA BUS CUR OTP NAV "
    "IVD\"\r\npragma: no-cache\r\ncache-control: no-cache\r\nExpires: Sat, 01 Jan 2005 "
    "11:44:51 GMT\r\n\r\n";

// emplace leaves an address that the test passed itself in place; otherwise the request comes from
// this fixed one, which shows up again in the expected pipe messages.
Variables FrameBrowser(const std::string& query, Variables more = {}) {
    more.emplace("REMOTE_ADDR", "10.0.0.7");
    return gwtest::Get(query, std::move(more));
}

// Has no query string: the tests put the fields, including t, into the body.
Variables Post() {
    return {{"REQUEST_METHOD", "POST"}, {"REMOTE_ADDR", "10.0.0.7"}};
}

// The gateway answers some requests with a code given as the width of a GIF. The format stores the
// width in bytes 6 and 7, low byte first; the low byte is enough for the small codes here. A body
// too short to hold it gives -1.
int GifWidth(const platform::isapi::FakeExtensionRequest& ecb) {
    const std::string& body = ecb.GetResponse().Body();
    return body.size() >= 8 ? static_cast<unsigned char>(body[6]) : -1;
}

// Checks the request sent to the server, the cookies and the page for a chat that opens, then the
// same page when the server fails.
TEST(ChatFrame, TranscriptFrameOpensTheChatUnderTheGatewaysView) {
    const std::u16string opening =
        u"<div class='SystemMsg'><img src=\"qmimg/ind.gif\"/>&nbsp;Welcome \u00e9</div>\r\n";
    const std::string head =
        "<html><head><title>Quillmere</title><meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=utf-8\"><link rel=\"stylesheet\" href=\"chat.css\"><script "
        "Language=\"Javascript\">function Init() { "
        "window.parent.document.forms[0].qmmsgctrl.focus();} "
        "parent.Activate();</script></head><body "
        "OnLoad=\"Init();\" OnContextMenu=\"return false;\" LEFTMARGIN=4 TOPMARGIN=4 MARGINWIDTH=0 "
        "MARGINHEIGHT=0>";
    struct Case {
        const char* name;
        Variables more;
        std::string arguments;
    };
    // The address names a REMOTE_ADDR of its own and a qmdate. Neither may reach the server: the
    // expected messages carry the address from the host's variables instead.
    const std::string query =
        "t=trp&gid=S1&qmsuid=u1&sid=a1&page=http%3A%2F%2Fshop%2F&qmdate=x&REMOTE_ADDR=1.2.3.4";
    // Names are expected in upper case and in alphabetical order, and values encoded anew, which
    // is why %3A comes out as %3a.
    const std::string params = "GID=S1&PAGE=http%3a%2f%2fshop%2f&QMSUID=u1&SID=a1&T=trp";
    // The display name comes from the cookie, else from the host's name, else it is Visitor. The
    // cookie's value is not decoded first: its percent signs are encoded again, so %C3 becomes
    // %25C3.
    const std::vector<Case> cases = {
        {"the host's name",
         {{"REMOTE_HOST", "host.example"}},
         "DN=host%2eexample&" + params + "&REMOTE_ADDR=10.0.0.7&REMOTE_HOST=host.example"},
        {"the site's display-name cookie",
         {{"REMOTE_HOST", "host.example"}, {"HTTP_COOKIE", "DNS1=Zo%C3%AB"}},
         "DN=Zo%25C3%25AB&" + params + "&REMOTE_ADDR=10.0.0.7&REMOTE_HOST=host.example"},
        {"neither", {}, "DN=Visitor&" + params + "&REMOTE_ADDR=10.0.0.7"},
    };
    for (const Case& c : cases) {
        // A new pipe for each case, so that its record holds this case's request alone. The reply
        // carries the text as Base64 of UTF-16, while the page is expected to have it in UTF-8.
        CapturePipe pipe({qm::Base64EncodeWide(opening) + "\r\n"});
        auto ecb = Dispatch(FrameBrowser(query, c.more));
        EXPECT_EQ(pipe.Requests(), std::vector<std::string>{"TXP 2 a1 " + c.arguments + "\r\n"})
            << c.name;
        const std::vector<std::string> lines = gwtest::HeaderLines(ecb);
        // Asserted, not merely expected, because the lines below index into the list.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_TRUE(std::regex_match(lines[4], std::regex("Set-Cookie: LastChatS1=\\d+; "
                                                          "Expires=.* GMT; path=/;")))
            << lines[4];
        // The browser keeps the window whose chat opened, out of the reach of scripts.
        EXPECT_EQ(lines[5], "Set-Cookie: QMCHAT_S1=u1; path=/; HttpOnly; SameSite=Strict");
        EXPECT_EQ(ecb.GetResponse().Body(),
                  head + qm::ToUtf8(opening) +
                      "<script Language=\"Javascript\">setTimeout(\"window.scrollTo(0,75000)\",10);"
                      "</script></body></html>");
    }
    {
        // The window the browser held before goes with the request, from the browser's cookie
        // only: a value the page's address names is dropped.
        CapturePipe pipe({qm::Base64EncodeWide(opening) + "\r\n"});
        Dispatch(FrameBrowser(query + "&priorsuid=guess", {{"HTTP_COOKIE", "QMCHAT_S1=u0"}}));
        EXPECT_EQ(pipe.Requests(), std::vector<std::string>{"TXP 2 a1 DN=Visitor&" + params +
                                                            "&REMOTE_ADDR=10.0.0.7"
                                                            "&PRIORSUID=u0\r\n"});
    }
    // An empty reply makes the pipe close without an answer, so both a silent server and one that
    // reports an error are covered.
    for (const std::string& reply : {std::string(""), std::string("error")}) {
        CapturePipe pipe({reply});
        auto ecb = Dispatch(FrameBrowser(query));
        const std::string body = ecb.GetResponse().Body();
        // rfind with position 0 tests for a prefix. The wording after the fixed start of the error
        // is left open, and the 18 characters checked next are the length of the closing tags.
        EXPECT_EQ(body.rfind(head + "<p>Internal server error. ", 0), 0u) << body;
        EXPECT_EQ(body.substr(body.size() - 18), "</p></body></html>");
        // A window whose chat did not open does not take the place of the browser's last one.
        EXPECT_EQ(ecb.GetResponse().RawHeaders().find("QMCHAT_"), std::string::npos);
    }
    // Without qmsuid the request names no chat window and gets no answer.
    EXPECT_TRUE(Dispatch(FrameBrowser("t=trp&gid=S1&sid=a1")).Silent());
}

// The code is the third word of the reply and comes back as the image's width: "VCC_R 2 7" gives
// 7. A reply without a third word, or one that is no VCC_R at all, gives 2.
TEST(ChatFrame, StatusPollForwardsTheQueryAndAnswersTheCode) {
    struct Case {
        std::string reply;
        int width;
    };
    const std::string query = "t=vcc&gid=S1&qmsuid=u1&sid=a1&dt=1&s=2&c=false&txid=10000";
    for (const Case& c : std::vector<Case>{
             {"VCC_R 2 3\r\n", 3}, {"VCC_R 2 7\r\n", 7}, {"VCC_R 2\r\n", 2}, {"error", 2}}) {
        CapturePipe pipe({c.reply});
        EXPECT_EQ(GifWidth(Dispatch(FrameBrowser(query))), c.width) << c.reply;
        // Unlike the transcript request, the poll passes the query on exactly as it came, with
        // names, order and t unchanged.
        EXPECT_EQ(pipe.Requests(), std::vector<std::string>{"VCCSTATUS 2 a1 " + query + "\r\n"});
    }
    // The poll's further parameters are left out here, and the request then gets no answer.
    EXPECT_TRUE(Dispatch(FrameBrowser("t=vcc&gid=S1&qmsuid=u1&sid=a1")).Silent());
}

// Builds the complete page expected for given contents. The id is a parameter because the test can
// learn it only from the response.
std::string ControlPage(const std::string& sjs, const std::string& html, const std::string& eid) {
    return "<html><head><title>Live Chat</title><meta http-equiv=\"Content-Type\" "
           "content=\"text/html; charset=utf-8\"><script Language=\"Javascript\">function Init() "
           "{ window.parent.ProcessDataHandler();}</script></head>\r\n<script "
           "type=\"text/javascript\" language=\"Javascript\">\r\n<!-- \r\nvar sJS = \"" +
           sjs + "\";\r\nvar sEID = \"" + eid +
           "\";\r\n//-->\r\n</script><body OnLoad=\"Init();\" >" + html + "</body></html>";
}

// The reply's first encoded word is markup that goes into the body as it is; the second is an
// address that ends up inside a quoted script string and therefore needs escaping.
TEST(ChatFrame, ControlPageCarriesTextAndAddressSafely) {
    const std::u16string text = u"<font class='AgentMsg'>Hi \u00e9</font><br>";
    // Covers what could end the string or the script block early: quotes, a backslash, line ends,
    // a closing script tag and U+2028, which script source may treat as a line end. The spaces at
    // both ends are expected to be trimmed.
    const std::string address =
        " http://shop/?q=\"x\"\\y\r\n</script><script>alert(1)//\xe2\x80\xa8 ";
    struct Case {
        std::string reply;
        std::string sjs;
        std::string html;
    };
    // An empty CDATA marker and a missing word both have to give empty text; the marker itself
    // must not appear in the page.
    const std::vector<Case> cases = {
        {"VCC_R 2 1 " + qm::Base64EncodeWide(text) + " " + qm::Base64EncodeString(address) + "\r\n",
         "http://shop/?q=\\\"x\\\"\\\\y\\r\\n\\x3c/script>\\x3cscript>alert(1)//\\u2028",
         qm::ToUtf8(text)},
        {"VCC_R 2 1 <![CDATA[]]> <![CDATA[]]>\r\n", "", ""},
        {"VCC_R 2 1\r\n", "", ""},
    };
    const std::string query = "qmsuid=u1&gid=S1&t=vcctl&sid=a1&r=1";
    for (const Case& c : cases) {
        CapturePipe pipe({c.reply});
        auto ecb = Dispatch(FrameBrowser(query));
        EXPECT_EQ(pipe.Requests(), std::vector<std::string>{"VCCCTRL 2 a1 " + query + "\r\n"});
        EXPECT_EQ(ecb.GetResponse().RawHeaders(), kPageHeaders);
        std::smatch eid;
        const std::string& body = ecb.GetResponse().Body();
        // The id is taken from the page itself, once its form of 32 lower-case hex digits is
        // confirmed, and put into the expected page so that all the rest can be compared exactly.
        ASSERT_TRUE(std::regex_search(body, eid, std::regex("sEID = \"([0-9a-f]{32})\"")));
        EXPECT_EQ(body, ControlPage(c.sjs, c.html, eid[1].str()));
    }
}

TEST(ChatFrame, VisitorMessagesGoOutTrimmedAndInPiecesThatFitThePipe) {
    CapturePipe pipe({"OK\r\n"});
    const std::string delivered = "<html><head></head><body></body></html>";
    // The decoded message is two spaces, "hi", a space and a line end; only "hi" may arrive.
    auto ecb = Dispatch(Post(), "t=vmx&gid=S1&qmsuid=u1&qmsid=a1&qmmsg=%20%20hi%20%0d%0a");
    EXPECT_EQ(pipe.Requests(), std::vector<std::string>{"VMSG 5 a1 gid=S1&qmsuid=u1&qmsid=a1 " +
                                                        qm::Base64EncodeWide(u"hi") + "\r\n"});
    EXPECT_EQ(ecb.GetResponse().Body(), delivered);
    EXPECT_EQ(gwtest::HeaderLines(ecb).front(), "Content-Type: text/html");

    // 30000 characters, with a surrogate pair wherever a piece could end.
    std::u16string message;
    // Each round adds four UTF-16 units, two letters and a surrogate pair, so the loop ends at
    // exactly 30000 after 7500 rounds.
    while (message.size() < 30000) {
        message += u"ab\U0001F600";
    }
    CapturePipe pieces({"OK\r\n"});
    Dispatch(Post(), "t=vmx&gid=S1&qmsuid=u1&qmsid=a1&qmmsg=" + qm::UrlEncode(qm::ToUtf8(message)));
    const std::vector<std::string> requests = pieces.Requests();
    // Two requests or more prove that the message really was split; with one, the checks on the
    // pieces would show nothing.
    ASSERT_GE(requests.size(), 2u);
    std::u16string arrived;
    for (const std::string& request : requests) {
        EXPECT_LE(request.size(), platform::pipe::kMaxRequestSize);
        const std::string head = "VMSG 5 a1 gid=S1&qmsuid=u1&qmsid=a1 ";
        ASSERT_EQ(request.rfind(head, 0), 0u);
        const std::u16string piece = qm::Base64DecodeWide(request.substr(head.size()));
        // A piece that ends in a high surrogate, 0xD800 to 0xDBFF, has lost the other half of its
        // character to the next piece.
        EXPECT_FALSE(piece.back() >= 0xD800 && piece.back() <= 0xDBFF) << "a pair was cut";
        arrived += piece;
    }
    // Joined in the order of arrival, the pieces must give the message again, with nothing lost,
    // doubled or swapped.
    EXPECT_EQ(arrived, message);

    // A message the server did not take: the chat window is told.
    for (const std::string& reply : {std::string("error"), std::string()}) {
        CapturePipe refused({reply});
        EXPECT_EQ(Dispatch(Post(), "t=vmx&gid=S1&qmsuid=u1&qmsid=a1&qmmsg=hi").GetResponse().Body(),
                  qmvc::kMessageNotDeliveredPage);
    }
    // This request has no qmsid. Unlike a failed delivery it gets no page at all.
    EXPECT_TRUE(Dispatch(Post(), "t=vmx&gid=S1&qmsuid=u1&qmmsg=hi").Silent());

    // A message is sent whole or refused as not delivered: never cut at a NUL, never longer
    // than the bound.
    struct Refusal {
        const char* name;
        std::string text;
        bool delivered;
    };
    const std::vector<Refusal> refusals = {
        {"a NUL inside", "hi%00there", false},
        {"a NUL at the start", "%00hi", false},
        {"the longest message", std::string(qmvc::kMaxVisitorMessage, 'x'), true},
        {"one character more", std::string(qmvc::kMaxVisitorMessage + 1, 'x'), false},
    };
    // The last two rows stand on either side of the bound: a message of exactly kMaxVisitorMessage
    // characters passes and one more is refused.
    for (const Refusal& r : refusals) {
        CapturePipe server({"OK\r\n"});
        EXPECT_EQ(Dispatch(Post(), "t=vmx&gid=S1&qmsuid=u1&qmsid=a1&qmmsg=" + r.text)
                      .GetResponse()
                      .Body(),
                  r.delivered ? delivered : qmvc::kMessageNotDeliveredPage)
            << r.name;
        // A refused message must not reach the server even in part, so the pipe's record has to be
        // empty exactly when delivery is denied.
        EXPECT_EQ(server.Requests().empty(), !r.delivered) << r.name;
    }
}

// Both requests are forwarded with just the site, window and session, under upper-case sorted
// names; t, dt and ccs are dropped. The visitor's side gets a 43-byte image of width 1.
TEST(ChatFrame, ExitAndCloseTellTheServer) {
    struct Case {
        std::string query;
        std::string request;
    };
    for (const Case& c : std::vector<Case>{
             {"qmsuid=u1&sid=a1&gid=S1&t=ce&dt=1", "CE 2 a1 GID=S1&QMSUID=u1&SID=a1\r\n"},
             {"t=csc&gid=S1&sid=a1&ccs=1&qmsuid=u1", "CCS 2 a1 GID=S1&QMSUID=u1&SID=a1\r\n"}}) {
        CapturePipe pipe({"OK\r\n"});
        auto ecb = Dispatch(FrameBrowser(c.query));
        EXPECT_EQ(GifWidth(ecb), 1);
        EXPECT_EQ(ecb.GetResponse().Body().size(), 43u);
        EXPECT_EQ(pipe.Requests(), std::vector<std::string>{c.request});
    }
    // The first request lacks ccs and the second qmsuid; each is enough for the gateway to give no
    // answer.
    EXPECT_TRUE(Dispatch(FrameBrowser("t=csc&gid=S1&sid=a1&qmsuid=u1")).Silent());
    EXPECT_TRUE(Dispatch(FrameBrowser("t=ce&gid=S1&sid=a1")).Silent());
}

}  // namespace
