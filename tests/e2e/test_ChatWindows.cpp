// A visitor's chat belongs to its chat window, through the real web host, qmvc.so and server on
// SQLite and PostgreSQL: whoever knows only the visitor's session id (which the monitoring
// script prints for any page that loads it) reads, writes, ends and replaces nothing of the chat,
// and a link cannot hand the visitor a session of someone else's choosing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "common/ProtocolMessage.h"
#include "common/StringUtil.h"
#include "tests/e2e/GatewaySystem.h"

using agenttest::Received;
using e2etest::GatewaySystem;
using httptest::HttpResult;

namespace {

// A browser of its own: the cookies the gateway set, sent back with every request.
class Browser {
public:
    explicit Browser(int port) : m_port(port) {}

    HttpResult Get(const std::string& target) {
        return Keep(httptest::Get(m_port, target, Sent()));
    }
    HttpResult Post(const std::string& body) {
        httptest::HttpRequest request;
        request.method = "POST";
        request.target = "/quillmere/";
        request.headers = Sent();
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        request.body = body;
        return Keep(httptest::Fetch(m_port, request));
    }
    std::string Cookie(const std::string& name) const {
        for (const auto& [n, v] : m_cookies) {
            if (n == name) {
                return v;
            }
        }
        return std::string();
    }

private:
    httptest::Headers Sent() const {
        std::string line;
        for (const auto& [name, value] : m_cookies) {
            line += (line.empty() ? "" : "; ") + name + "=" + value;
        }
        return line.empty() ? httptest::Headers{} : httptest::Headers{{"Cookie", line}};
    }
    HttpResult Keep(HttpResult result) {
        for (const std::string& set : result.All("Set-Cookie")) {
            const size_t equals = set.find('=');
            const size_t end = set.find(';');
            const std::string name = set.substr(0, equals);
            const std::string value = set.substr(equals + 1, end - equals - 1);
            std::erase_if(m_cookies, [&](const auto& cookie) { return cookie.first == name; });
            m_cookies.emplace_back(name, value);
        }
        return result;
    }

    int m_port;
    std::vector<std::pair<std::string, std::string>> m_cookies;
};

// A chat window's identifiers as its page holds them.
struct Window {
    std::string sid;
    std::string suid;
};

int GifWidth(const HttpResult& image) {
    return image.body.size() < 8 ? -1
                                 : static_cast<unsigned char>(image.body[6]) |
                                       static_cast<unsigned char>(image.body[7]) << 8;
}

std::string BodyAttribute(const std::string& page, const std::string& name) {
    std::smatch match;
    return std::regex_search(page, match, std::regex(" data-" + name + "=\"([^\"]*)\""))
               ? match[1].str()
               : std::string();
}

class ChatWindows : public GatewaySystem {
protected:
    // The visitor's browser opens the chat window of the site and its transcript frame.
    Window Open(Browser& browser) {
        const HttpResult page = browser.Get("/quillmere/?gid=SITEA&page=http%3A%2F%2Fshop");
        Window window{BodyAttribute(page.body, "sid"), BodyAttribute(page.body, "suid")};
        EXPECT_EQ(window.sid.size(), 32u) << page.body;
        EXPECT_EQ(window.suid.size(), 32u) << page.body;
        const HttpResult transcript = browser.Get(Frame("trp", window));
        EXPECT_NE(transcript.body.find("An agent will be with you momentarily"), std::string::npos)
            << transcript.body;
        return window;
    }
    // The same, and the invitation that rings the signed-in agent; false when none came.
    bool OpenRinging(Browser& browser, agenttest::ScriptedAgent& agent, Window& window,
                     Received& invite) {
        window = Open(browser);
        return agent.WaitForMessage("application/x-qminvite", invite);
    }
    static std::string Frame(const std::string& action, const Window& window) {
        return "/quillmere/?t=" + action + "&gid=SITEA&qmsuid=" + window.suid +
               "&sid=" + window.sid + "&dt=1&s=2&c=true";
    }
    // What the control frame hands the window: the page's body.
    static std::string ControlText(const HttpResult& control) {
        const size_t body = control.body.find("<body OnLoad=\"Init();\" >");
        return body == std::string::npos
                   ? control.body
                   : control.body.substr(body + 24, control.body.size() - body - 24 - 14);
    }
    static std::string Post(const Window& window, const std::string& text) {
        return "t=vmx&gid=SITEA&qmsuid=" + window.suid + "&qmsid=" + window.sid +
               "&qmmsg=" + qm::UrlEncode(text);
    }
    // True when nothing of these types has reached the console. The server writes what a request
    // tells the consoles before it answers, so whatever the requests so far sent comes before
    // the answer to a ping sent now.
    static bool HearsNothingOf(agenttest::ScriptedAgent& agent,
                               const std::vector<std::string>& types) {
        if (!agent.SendTokens({"PNG"}) || !agent.WaitForLine("QNG\r\n")) {
            return false;
        }
        Received r;
        return !agent.WaitFor(
            [&](const Received& item) {
                if (!item.frame) {
                    return false;
                }
                const std::string type = item.Message().GetHeader("Content-Type");
                return std::find(types.begin(), types.end(), type) != types.end();
            },
            r, 0);
    }
};

TEST_P(ChatWindows, TheSessionIdAloneReadsWritesAndEndsNothingOfTheChat) {
    auto agent = SignIn();
    Browser visitor(m_gatewayPort);
    Window own;
    Received invite;
    ASSERT_TRUE(OpenRinging(visitor, *agent, own, invite));
    const std::string chatKey = invite.Message().GetHeader("UID");
    EXPECT_EQ(chatKey, "~" + own.suid + "@SITEA");
    std::string error;
    auto session =
        agenttest::AnswerRing(*agent, e2etest::kAgent, u"Alice", own.sid, chatKey, error);
    ASSERT_NE(session, nullptr) << error << m_server->Log();

    // Another party that learnt the session id, with a chat user id of its own or a guessed one,
    // and even the browser's cookies for the session.
    Browser other(m_gatewayPort);
    const std::string sessionCookie = "QM_SID_SITEA=" + own.sid;
    const std::string nearMiss = own.suid.substr(0, 31) + (own.suid.back() == '0' ? "1" : "0");
    for (const std::string& suid : {std::string("0123456789abcdef0123456789abcdef"), nearMiss}) {
        const Window forged{own.sid, suid};
        EXPECT_EQ(GifWidth(other.Get(Frame("vcc", forged))), 5) << suid;
        EXPECT_EQ(ControlText(other.Get(Frame("vcctl", forged))), "") << suid;
        EXPECT_NE(other.Post(Post(forged, "forged")).body.find("QMNotDelivered"), std::string::npos)
            << suid;
        EXPECT_EQ(GifWidth(other.Get(Frame("vt", forged))), 1);
        EXPECT_EQ(GifWidth(other.Get(Frame("ce", forged))), 1);
        // Opening a chat in the live one's place, with the session's cookie at hand.
        const HttpResult opened =
            httptest::Get(m_gatewayPort, Frame("trp", forged),
                          {{"Cookie", sessionCookie + "; QMCHAT_SITEA=" + suid}});
        EXPECT_NE(opened.body.find("Internal server error."), std::string::npos) << opened.body;
    }
    EXPECT_TRUE(HearsNothingOf(
        *agent, {"text/x-qmmsgbase64", "text/x-qmagenttyping", "application/x-qmVistorChatEnded",
                 "application/x-qmChatEnded", "application/x-qminvite"}));

    // The chat is untouched: the window gets the agent's arrival it was told of, its message
    // and typing reach the agent.
    EXPECT_EQ(GifWidth(visitor.Get(Frame("vcc", own))), 3);
    EXPECT_NE(ControlText(visitor.Get(Frame("vcctl", own))).find("has joined the conversation"),
              std::string::npos);
    EXPECT_EQ(visitor.Post(Post(own, "mine")).body, "<html><head></head><body></body></html>");
    Received message;
    ASSERT_TRUE(agent->WaitForMessage("text/x-qmmsgbase64", message));
    EXPECT_EQ(qm::Base64DecodeWide(message.Message().GetBody()), u"mine");
    visitor.Get(Frame("vt", own));
    ASSERT_TRUE(agent->WaitForMessage("text/x-qmagenttyping", message));
    EXPECT_EQ(message.Message().GetHeader("UID"), chatKey);

    // A link that names the session opens a window of another session for whoever follows it.
    Browser lured(m_gatewayPort);
    const HttpResult page = lured.Get("/quillmere/?gid=SITEA&g=1&sid=" + own.sid);
    EXPECT_NE(BodyAttribute(page.body, "sid"), own.sid);
    EXPECT_EQ(lured.Cookie("QM_SID_SITEA"), BodyAttribute(page.body, "sid"));

    // The visitor's own browser may open a new window in the chat's place: the old chat ends.
    const Window again = Open(visitor);
    EXPECT_EQ(again.sid, own.sid);
    Received ended;
    ASSERT_TRUE(agent->WaitForMessage("application/x-qmChatEnded", ended));
    EXPECT_EQ(ended.Message().GetHeader("ChatKey"), chatKey);
    ASSERT_TRUE(agent->WaitForMessage("application/x-qminvite", invite));
    EXPECT_EQ(invite.Message().GetHeader("UID"), "~" + again.suid + "@SITEA");
    EXPECT_EQ(GifWidth(visitor.Get(Frame("vcc", own))), 5);
    EXPECT_EQ(GifWidth(visitor.Get(Frame("ce", again))), 1);
    ASSERT_TRUE(agent->WaitForMessage("application/x-qmVistorChatEnded", ended));
    EXPECT_EQ(ended.Message().GetHeader("Key"), own.sid);
}

TEST_P(ChatWindows, AVisitorBlockedMeanwhileOpensNoChatAndWritesIntoNone) {
    auto agent = SignIn();
    Browser visitor(m_gatewayPort);
    Window window;
    Received invite;
    ASSERT_TRUE(OpenRinging(visitor, *agent, window, invite));
    // The agent blocks the visitor's address from chatting (and, for the second window, from
    // everything): as BlockedIPs bounds, 127.0.0.1's bytes in network order read little-endian.
    const std::string loopback = std::to_string(127 + (1u << 24));
    for (const char* type : {"1", "2"}) {
        Exec("DELETE FROM BlockedIPs");
        Exec("INSERT INTO BlockedIPs (IPStart, IPEnd, SiteID, BlockType) SELECT " + loopback +
             ", " + loopback + ", ID, " + type + " FROM Sites");
        EXPECT_NE(visitor.Post(Post(window, "still here")).body.find("QMNotDelivered"),
                  std::string::npos)
            << type;
        const Window another{window.sid, std::string(31, 'a') + type};
        const HttpResult transcript = visitor.Get(Frame("trp", another));
        EXPECT_NE(transcript.body.find("Your chat request cannot be accepted."), std::string::npos)
            << transcript.body;
        EXPECT_EQ(GifWidth(visitor.Get(Frame("vcc", another))), 5);
    }
    EXPECT_TRUE(HearsNothingOf(
        *agent, {"text/x-qmmsgbase64", "application/x-qminvite", "application/x-qmChatEnded"}));
}

QM_E2E_BACKENDS(ChatWindows);

}  // namespace
