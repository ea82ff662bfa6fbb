// The visitor's road through the real web host, qmvc.so and server, byte for byte where the
// answers are exact texts: the chat tag, the status images, the control page with a pushed
// address, and the exit, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "qmvc/GatewayResponses.h"
#include "tests/e2e/GatewaySystem.h"

using agenttest::Received;
using e2etest::GatewaySystem;
using httptest::HttpResult;

namespace {

// Expected header lines of a status image, in the order they must arrive, since the tests compare
// whole vectors. The length comes from the gateway's own image table, so a change of image there
// needs no change here, while a missing, extra or reordered header fails.
const std::vector<std::string> kGifLines(int width) {
    const qmvc::ResultGif gif = qmvc::ResultGifFor(width);
    return {"Content-Type: image/gif",
            "Content-Length: " + std::to_string(gif.size),
            "P3P: CP=\"DEV INT NON SAM ADM IVA BUS CUR OTP NAV IVD\"",
            "Cache-Control: no-cache",
            "Pragma: no-cache",
            "Expires: Sat, 12 Mar 2005 11:44:51 GMT",
            "X-Powered-By: Quillmere"};
}
// The size is passed along with the pointer because image data can hold zero bytes, at which a
// plain C string would end.
std::string Gif(int width) {
    const qmvc::ResultGif gif = qmvc::ResultGifFor(width);
    return std::string(reinterpret_cast<const char*>(gif.bytes), gif.size);
}

// The value-parameterised fixture: each test below runs once per backend against the gateway and
// server it inherits, and OpenChat brings a visitor to the point where an agent can be invited.
class VisitorRoad : public GatewaySystem {
protected:
    std::string Base() const {
        return "http://127.0.0.1:" + std::to_string(m_gatewayPort) + "/quillmere/";
    }
    // A tracked visitor with an open chat window; the session id.
    std::string OpenChat(const std::string& qmsuid) {
        // The visitor script carries the session id that every later request must repeat as sid.
        const HttpResult script = AskGateway("/quillmere/?t=vjs&gid=SITEA");
        std::smatch id;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Without a match the id is empty and the later checks fail too. The
        // match points into script.body, so script must outlive it.
        EXPECT_TRUE(std::regex_search(script.body, id, std::regex("m_qmSID = \"([0-9a-f]{32})\"")));
        const std::string sid = id[1].str();
        EXPECT_EQ(
            AskGateway("/quillmere/?t=qmvt&gid=SITEA&qmvPID=p1&url=http%3A%2F%2Fshop&sid=" + sid)
                .body,
            Gif(2));
        // Asking for the transcript opens the chat under qmsuid; the waiting text shows that no
        // agent has answered yet.
        const HttpResult transcript =
            AskGateway("/quillmere/?t=trp&gid=SITEA&qmsuid=" + qmsuid + "&sid=" + sid);
        EXPECT_NE(transcript.body.find("An agent will be with you momentarily"), std::string::npos)
            << transcript.body;
        return sid;
    }
};

TEST_P(VisitorRoad, ChatTagIsExactWithTheEncodedPageAddress) {
    const std::string base = Base();
    // The base address appears four times: link, window.open, image and script. The page address
    // is encoded by the browser, so here encodeURIComponent is only literal text.
    const std::string body =
        "<html><head><title>Quillmere Live Chat</title></head>\r\n<body style=\"margin:0px\"><div "
        "id=\"divMain\" style=\"width: 100%; height: 100%\"><!-- Quillmere Chat Tag --><a href=\"" +
        base + "?gid=SITEA\" target=\"qmWndSITEA\" onclick=\"javascript:window.open('" + base +
        "?gid=SITEA&page='+encodeURIComponent(document.location)+'&dt='+escape(new Date()), "
        "'qmWndSITEA', 'toolbar=0,location=no,status=0,scrollbars=no,resizable=0,width=470,"
        "height=420'); return false;\" ><img src=\"" +
        base +
        "?gid=SITEA&t=io\" alt='Quillmere Live Chat' border='0'></a><script "
        "language=\"javascript\" src=\"" +
        base + "?gid=SITEA&t=vjs\"></script></div></body></html>\r\n";
    const HttpResult tag = AskGateway("/quillmere/?t=wgt&gid=SITEA");
    EXPECT_EQ(tag.Lines(),
              (std::vector<std::string>{"Content-Type: text/html; charset=utf-8",
                                        "Content-Length: " + std::to_string(body.size())}));
    EXPECT_EQ(tag.body, body);
}

TEST_P(VisitorRoad, StatusImagesControlPageAndExitAreExact) {
    // The agent signs in before the chat opens, so that it is there to receive the invitation.
    auto agent = SignIn();
    const std::string sid = OpenChat("u1");
    Received invite;
    ASSERT_TRUE(agent->WaitForMessage("application/x-qminvite", invite));
    // The chat's UID is built from qmsuid and site: u1 and SITEA give ~u1@SITEA, which the answer
    // below repeats as ChatterID.
    EXPECT_EQ(invite.Message().GetHeader("UID"), "~u1@SITEA");

    const std::string poll =
        "/quillmere/?t=vcc&gid=SITEA&qmsuid=u1&sid=" + sid + "&dt=1&s=2&c=false";
    HttpResult status = AskGateway(poll);
    EXPECT_EQ(status.Lines(), kGifLines(2));
    EXPECT_EQ(status.body, Gif(2));
    // An unknown visitor's chat has ended.
    status = AskGateway("/quillmere/?t=vcc&gid=SITEA&qmsuid=u1&sid=nobody&dt=1&s=2&c=false");
    EXPECT_EQ(status.Lines(), kGifLines(5));
    EXPECT_EQ(status.body, Gif(5));

    // The agent answers, which makes the chat its own; the page takes the greeting.
    CProtocolMessage answer;
    answer.SetHeader("Content-Type", "application/x-call-answer");
    answer.SetHeader("VisitorKey", sid);
    answer.SetHeader("UID", e2etest::kAgent);
    answer.SetHeader("ChatterID", "~u1@SITEA");
    ASSERT_TRUE(agent->SendMessage("SVR", answer));
    // PNG follows the answer on the same connection, so its QNG shows that the server has got past
    // the answer. The gateway's request travels separately and could otherwise overtake it.
    ASSERT_TRUE(agent->SendTokens({"PNG"}));
    ASSERT_TRUE(agent->WaitForLine("QNG\r\n"));
    AskGateway("/quillmere/?qmsuid=u1&gid=SITEA&t=vcctl&sid=" + sid + "&dt=2");

    // A pushed address with a quote, a backslash and a line break reaches the page's script
    // unchanged; the server's notice of it is the page's text.
    CProtocolMessage push;
    push.SetHeader("Content-Type", "text/x-urlpush");
    push.SetHeader("VisitorKey", sid);
    push.SetHeader("URL", "http://shop/?q=\"x\"\\y</script>");
    ASSERT_TRUE(agent->SendMessage("SVR", push));
    ASSERT_TRUE(agent->SendTokens({"PNG"}));
    ASSERT_TRUE(agent->WaitForLine("QNG\r\n"));
    // The same poll that gave image 2 now gives 1, because the pushed address is waiting to be
    // fetched.
    EXPECT_EQ(AskGateway(poll).body, Gif(1));
    const HttpResult control =
        AskGateway("/quillmere/?qmsuid=u1&gid=SITEA&t=vcctl&sid=" + sid + "&dt=2");
    // The event id differs from run to run, so it is taken from the answer and put into the
    // expected page; the pattern still holds it to 32 lowercase hex digits.
    std::smatch eid;
    ASSERT_TRUE(std::regex_search(control.body, eid, std::regex("sEID = \"([0-9a-f]{32})\"")));
    // The address is escaped in two ways. In the script string the quote and backslash gain a
    // backslash and < becomes \x3c, so </script> cannot end the script element. In the visible
    // text quotes and angle brackets become entities and the backslash stays.
    const std::string page =
        "<html><head><title>Live Chat</title><meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=utf-8\"><script Language=\"Javascript\">function Init() { "
        "window.parent.ProcessDataHandler();}</script></head>\r\n<script type=\"text/javascript\" "
        "language=\"Javascript\">\r\n<!-- \r\nvar sJS = "
        "\"http://shop/?q=\\\"x\\\"\\\\y\\x3c/script>\";\r\nvar sEID = \"" +
        eid[1].str() +
        "\";\r\n//-->\r\n</script><body OnLoad=\"Init();\" ><div class='SystemMsg'><img "
        "src=\"qmimg/ind.gif\"/>&nbsp;Opened "
        "http://shop/?q=&quot;x&quot;\\y&lt;/script&gt;</div></body></html>";
    EXPECT_EQ(control.body, page);
    EXPECT_EQ(control.Lines(),
              (std::vector<std::string>{"Content-Type: text/html; charset=utf-8",
                                        "P3P: CP=\"DEV INT NON SAM ADM IVA BUS CUR OTP NAV IVD\"",
                                        "pragma: no-cache", "cache-control: no-cache",
                                        "Expires: Sat, 01 Jan 2005 11:44:51 GMT",
                                        "Content-Length: " + std::to_string(page.size())}));

    // The exit: image 1, and the site hears that the visitor left.
    const HttpResult exit = AskGateway("/quillmere/?qmsuid=u1&sid=" + sid + "&gid=SITEA&t=ce&dt=3");
    EXPECT_EQ(exit.Lines(), kGifLines(1));
    EXPECT_EQ(exit.body, Gif(1));
    Received ended;
    ASSERT_TRUE(agent->WaitForMessage("application/x-qmVistorChatEnded", ended));
    // The notice names the visitor by session id, not by the ~u1@SITEA form.
    EXPECT_EQ(ended.Message().GetHeader("Key"), sid);
}

TEST_P(VisitorRoad, AServerThatDoesNotAnswerHoldsAVisitorsRequestOnlyAFewSeconds) {
    // The chat is opened before the pause, since OpenChat needs the server's replies.
    const std::string sid = OpenChat("u2");
    ASSERT_TRUE(m_server->Pause());
    const auto start = std::chrono::steady_clock::now();
    const HttpResult status =
        AskGateway("/quillmere/?t=vcc&gid=SITEA&qmsuid=u2&sid=" + sid + "&dt=1&s=2&c=false");
    // The time is taken before Resume, so waking the server does not count, and the server runs
    // again before any check.
    const auto waited = std::chrono::steady_clock::now() - start;
    m_server->Resume();
    // The answer for no reply: nothing new.
    EXPECT_EQ(status.body, Gif(2));
    EXPECT_LT(waited, std::chrono::seconds(10));
}

// TEST_P bodies run only for the parameters an instantiation supplies, so without this line none
// of the tests above would run.
QM_E2E_BACKENDS(VisitorRoad);

}  // namespace
