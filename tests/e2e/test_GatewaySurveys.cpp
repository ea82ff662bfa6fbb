// Surveys through the real host, server and database: the pages, the pre-chat post that leads to
// the chat window, and the offline post whose message a real SMTP server receives.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/RestGatewaySystem.h"

using e2etest::RestGatewaySystem;
using httptest::HttpResult;

namespace {

// These lines are compared as part of a whole vector, so their order and exact wording matter, and
// one more or one fewer line in the answer fails the test.
const std::vector<std::string> kHtmlLines = {"Content-Type: text/html; charset=utf-8",
                                             "pragma: no-cache", "cache-control: no-cache",
                                             "Expires: Sat, 01 Jan 2005 11:44:51 GMT"};

// size() counts bytes, not characters, which is what Content-Length needs when the body holds
// multibyte UTF-8.
std::string Length(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size());
}

// Works on a copy of the shared lines, so one page's length never ends up in the expectation for
// the next. The length goes last because the vectors are compared in order.
std::vector<std::string> HtmlLines(const std::string& body) {
    std::vector<std::string> lines = kHtmlLines;
    lines.push_back(Length(body));
    return lines;
}

// The fixture inserts no surveys of its own. The expected pages rest on what the inherited setup
// holds: SITEA has a pre-chat and an offline survey and the departments Sales and Support, while
// SITEB has no survey. A change to that data has to be followed in the literals below.
class GatewaySurveys : public RestGatewaySystem {
protected:
    // Built on each call because the port is a member of the running fixture. The same address is
    // expected in the form's action, in the script that opens the chat window and in the redirect,
    // so all three must name the gateway in full.
    std::string ScriptUrl() {
        return "http://127.0.0.1:" + std::to_string(m_gatewayPort) + "/quillmere/";
    }

    // A complete offline post; fields can be replaced or added.
    std::string OfflinePost(const std::string& more) {
        // The extra text is appended, so replacing a field means sending its name twice and
        // relying on the later value to win, as "&qmvMsg=" does further down. The message holds a
        // line with a single dot (%0D%0A.%0D%0A), which in SMTP would end the mail early unless
        // the sender doubles the dot.
        return "t=OFLSVYP&gid=SITEA&sid=0123456789abcdef0123456789abcdef&pb=true"
               "&qmvVID=%D0%98%D0%B2%D0%B0%D0%BD&qmvEMailAddr=ivan%40visitor.example"
               "&qmvMsg=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+%E2%82%AC%0D%0A.%0D%0Aend" +
               more;
    }
};

// The department arrives as Sales%27%22, that is Sales followed by a single and a double quote. It
// must come back as Sales&#39;&quot; in the hidden field: the attribute stands in single quotes,
// so a raw one would end the value there.
TEST_P(GatewaySurveys, PreChatSurveyPageIsExact) {
    const HttpResult page = AskGateway(
        "/quillmere/?t=pcsvy&gid=SITEA&sid=0123456789abcdef0123456789abcdef&qmvDept=Sales%27%22");
    // Compared byte for byte, including each \r\n and the mix of quote styles. Any change to the
    // markup, even one a browser would not notice, has to be made here too.
    const std::string expected =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\"><html><head><title>Live "
        "Chat</title><meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\"><link "
        "rel=\"stylesheet\" href=\"chat.css\"><script language=\"javascript\">function "
        "SubmitForm() { if (document['Form1']) { document['Form1'].submit(); } else { "
        "document.getElementById(\"Form1\").submit(); } }</script></head><body "
        "oncontextmenu=\"return false;\"><form NAME=\"frmData\" ID='Form1' action='" +
        ScriptUrl() +
        "' method='post' target=\"\"><input type=\"hidden\" name='gid' value='SITEA' "
        "ID='gid'><input type=\"hidden\" name='sid' value='0123456789abcdef0123456789abcdef' "
        "ID='sid'><input type=\"hidden\" name='qmvSysDept' value='Sales&#39;&quot;' "
        "ID='sid'><input type=\"hidden\" name='t' value='PSV' ID='t'><input type=\"hidden\" "
        "name='pb' value='true' ID='pb'><table border=\"0\" width=\"100%\" ID=\"SurveyTable\" "
        "class=\"surveytable\"><span class=\"surveyheader\">Before we chat</span><br />\r\n"
        "<tr><td>&nbsp;</td></tr><tr><td class=\"text\">Name</td></tr><tr><td><input "
        "type='text' class='qminputbox' name=\"qmvVID\" size=\"30\" value=\"\" maxlength=\"255\" "
        "ID=\"qmvVID\"></td></tr>\r\n"
        "<tr><td>&nbsp;</td></tr><tr><td class=\"text\">Department</td></tr><tr><td><select "
        "name=\"qmvDEPT\" id=\"qmvDEPT\" >\r\n<option value=\"\"></option><option "
        "value=\"Sales\">Sales</option>\r\n<option value=\"Support\">Support</option>\r\n"
        "</select></td></tr>\r\n"
        "<tr><td>&nbsp;</td></tr><tr><td class=\"text\">Topic</td></tr><tr><td><input "
        "type='text' class='qminputbox' name=\"qmsve2\" size=\"30\" value=\"\" maxlength=\"255\" "
        "ID=\"qmsve2\"></td></tr>\r\n"
        "<tr><td>&nbsp;</td></tr><tr><td></td></tr></table></form></body></html>";
    // The expected Content-Length is computed from the expected text, not from the received one,
    // so this also fails when the body differs in size. Being an EXPECT, it still lets the body
    // comparison below run and show the difference.
    EXPECT_EQ(page.Lines(), HtmlLines(expected));
    EXPECT_EQ(page.body, expected);
}

TEST_P(GatewaySurveys, EveryQuestionKindRendersAsItShould) {
    const HttpResult page = AskGateway("/quillmere/?t=oflsvy&gid=SITEA");
    // Stops here on a failed request, since otherwise every fragment below would be reported as
    // missing too.
    ASSERT_EQ(page.status, 200) << page.error;
    const std::string& body = page.body;
    // The page is asked for with t=oflsvy but posts itself back as OFLSVYP, which is the value the
    // post tests send. The pre-chat page pairs pcsvy with PSV in the same way.
    EXPECT_NE(body.find("<input type=\"hidden\" name='t' value='OFLSVYP' ID='t'>"),
              std::string::npos);
    EXPECT_NE(body.find("<span class=\"surveyheader\">Leave us a message</span><br />\r\n"
                        "<tr><td><b>Nobody is here right now.</b></td></tr>\r\n"),
              std::string::npos)
        << "static text first: no label row, never required";
    // Each fragment may stand anywhere in the page, so the order of the questions is not checked
    // here. Only within a fragment is the markup contiguous; the last one runs to the closing html
    // tag and so pins the end of the page. Free questions are named qmsve plus a number, and their
    // radio options add o0, o1 and so on: qmsve7o1 is the second option of question 7.
    const std::vector<std::string> fragments = {
        // 8 and 9: fixed fields, the marker named by the question's number
        "<tr><td>&nbsp;</td></tr><tr><td class=\"text\">Your name<span id=\"qmsve1_r\" "
        "class=\"RequiredItem\"> *</span></td></tr><tr><td><input type='text' "
        "class='qminputbox' name=\"qmvVID\" size=\"30\" value=\"\" maxlength=\"255\" "
        "ID=\"qmvVID\"></td></tr>\r\n",
        "<tr><td class=\"text\">Your e-mail</td></tr><tr><td><input "
        "type='text' class='qminputbox' name=\"qmvEMailAddr\" size=\"30\" value=\"\" "
        "maxlength=\"255\" ID=\"qmvEMailAddr\"></td></tr>\r\n",
        // 10: the site's departments in name order
        "<tr><td><select name=\"qmvDEPT\" id=\"qmvDEPT\" >\r\n<option value=\"\"></option>"
        "<option value=\"Sales\">Sales</option>\r\n<option value=\"Support\">Support</option>\r\n"
        "</select></td></tr>\r\n",
        // 11: a text area with its data when not posted
        "<tr><td><textarea class=\"qmtextarea\" name=\"qmvMsg\" cols=\"31\" rows=\"5\" "
        "wrap=\"virtual\" ID=\"qmvMsg\">Type here</textarea></td></tr>\r\n",
        // 1 hidden: a hidden field without label, not required
        "<tr><td><input type='hidden' class='qminputbox' name=\"qmsve5\" size=\"30\" value=\"\" "
        "maxlength=\"255\" ID=\"qmsve5\"></td></tr>\r\n",
        // 3
        "<tr><td class=\"text\">Product</td></tr><tr><td><select name=\"qmsve6\" id=\"qmsve6\" "
        ">\r\n<option value=\"\"></option><option value=\"Books\">Books</option>\r\n<option "
        "value=\"Music\">Music</option>\r\n</select></td></tr>\r\n",
        // 5: one under the other
        "<tr><td><input type=\"radio\" name=\"qmsve7\" id=\"qmsve7o0\" value=\"Phone\" /><label "
        "for=\"qmsve7o0\">Phone</label>\r\n<br /><input type=\"radio\" name=\"qmsve7\" "
        "id=\"qmsve7o1\" value=\"Mail\" /><label for=\"qmsve7o1\">Mail</label>\r\n</td></tr>\r\n",
        // 6 and 12: side by side
        "<tr><td><input type=\"radio\" name=\"qmsve8\" id=\"qmsve8o0\" value=\"1\" /><label "
        "for=\"qmsve8o0\">1</label>\r\n<input type=\"radio\" name=\"qmsve8\" id=\"qmsve8o1\" "
        "value=\"2\" /><label for=\"qmsve8o1\">2</label>\r\n</td></tr>\r\n",
        "<tr><td><input type=\"radio\" name=\"qmsve10\" id=\"qmsve10o0\" value=\"Low\" /><label "
        "for=\"qmsve10o0\">Low</label>\r\n<input type=\"radio\" name=\"qmsve10\" "
        "id=\"qmsve10o1\" value=\"High\" /><label for=\"qmsve10o1\">High</label>\r\n"
        "</td></tr>\r\n",
        // 7
        "<tr><td><input id=\"qmsve9\" type=\"checkbox\" name=\"qmsve9\"/><label "
        "for=\"qmsve9\">Send me news</label></td></tr>\r\n",
        // 2 (Visible NULL counts as shown)
        "<tr><td class=\"text\">Comments</td></tr><tr><td><textarea class=\"qmtextarea\" "
        "name=\"qmsve11\" cols=\"31\" rows=\"5\" wrap=\"virtual\" ID=\"qmsve11\"></textarea>"
        "</td></tr>\r\n",
        // an unknown kind: its label and an empty cell; the hidden name last: nothing
        "<tr><td class=\"text\">Unknown kind</td></tr><tr><td></td></tr>\r\n"
        "<tr><td>&nbsp;</td></tr><tr><td></td></tr></table></form></body></html>",
    };
    for (const std::string& fragment : fragments) {
        EXPECT_NE(body.find(fragment), std::string::npos) << fragment;
    }
    // A hidden name question leaves no trace, unlike the hidden text question above, which still
    // renders its input as qmsve5.
    EXPECT_EQ(body.find("Hidden name"), std::string::npos);
}

TEST_P(GatewaySurveys, UnconfiguredAndExitSurveys) {
    const HttpResult missing = AskGateway("/quillmere/?t=pcsvy&gid=SITEB");
    EXPECT_EQ(missing.Lines(), HtmlLines("Error: The survey is not configured<br />"));
    EXPECT_EQ(missing.body, "Error: The survey is not configured<br />");
    EXPECT_EQ(AskGateway("/quillmere/?t=esvy&gid=SITEB").body,
              "Error: The survey is not configured<br />");
    // The same request that gives an error for SITEB gives SITEA an empty answer.
    const HttpResult exit = AskGateway("/quillmere/?t=esvy&gid=SITEA");
    EXPECT_EQ(exit.status, 200);
    // The whole list is compared, so an empty answer must come without the content type and cache
    // lines that the HTML pages carry.
    EXPECT_EQ(exit.Lines(), (std::vector<std::string>{"Content-Length: 0"}));
    EXPECT_EQ(exit.body, "");
}

TEST_P(GatewaySurveys, AMissingRequiredAnswerShowsThePageAgainWithTheEnteredValues) {
    // No message: the page comes back; what was entered is shown again, escaped.
    const HttpResult page = Post(
        "t=OFLSVYP&gid=SITEA&pb=true&qmvVID=A+%22B%22+%3Cc%3E&qmvEMailAddr=a%40b.example"
        "&qmsve6=Music&qmsve7=Mail&qmsve9=on&qmsve11=%3C%2Ftextarea%3E%3Cscript%3Ex%3C%2Fscript%"
        "3E");
    ASSERT_EQ(page.status, 200) << page.error;
    // Posted values replace the defaults: qmvMsg was not sent, so its text area is empty instead
    // of showing "Type here". The name is posted as A "B" <c> and returns as A &quot;B&quot;
    // &lt;c&gt;, and the entered closing textarea tag must not end the area.
    for (const char* fragment :
         {"name=\"qmvVID\" size=\"30\" value=\"A &quot;B&quot; &lt;c&gt;\"",
          "name=\"qmvEMailAddr\" size=\"30\" value=\"a@b.example\"",
          "wrap=\"virtual\" ID=\"qmvMsg\"></textarea>",
          "<option selected=\"selected\" value=\"Music\">Music</option>",
          "name=\"qmsve7\" checked id=\"qmsve7o1\" value=\"Mail\"",
          "<input id=\"qmsve9\" type=\"checkbox\" name=\"qmsve9\" checked=\"checked\" />",
          "ID=\"qmsve11\">&lt;/textarea&gt;&lt;script&gt;x&lt;/script&gt;</textarea>"}) {
        EXPECT_NE(page.body.find(fragment), std::string::npos) << fragment;
    }
    // Searches for the tag together with the posted x, because a survey page has a script element
    // of its own.
    EXPECT_EQ(page.body.find("<script>x"), std::string::npos);
    // An empty value counts as missing too.
    const HttpResult empty = Post(OfflinePost("&qmvMsg="));
    // The form being present shows that the post was not accepted, although the first qmvMsg in it
    // held a text.
    EXPECT_NE(empty.body.find("<form NAME=\"frmData\""), std::string::npos);
}

TEST_P(GatewaySurveys, PreChatPostLeadsToTheChatWindow) {
    // A pattern is needed because suid is 32 hex digits that the test cannot know beforehand,
    // while sid must be the posted one. The script's own parentheses, braces and question mark are
    // escaped, and regex_match demands that the whole body fits.
    const std::regex page(
        "<html><head><script Language=\"Javascript\">function Init\\(\\) \\{ "
        "window.parent.location.href='" +
        ScriptUrl() +
        "\\?t=vcl&g=1&gid=SITEA&suid=[0-9a-f]{32}&sid=0123456789abcdef0123456789abcdef';\\}"
        "</script></head><body onload=\"Init\\(\\);\"></body></html>");
    // With answers, and (the survey holds only optional questions) with none at all.
    for (const char* answers : {"&qmvVID=Ivan&qmsve2=Prices", "", "&qmvVID=&qmsve2="}) {
        const HttpResult result = Post(
            std::string("t=PSV&gid=SITEA&sid=0123456789abcdef0123456789abcdef&pb=true") + answers);
        EXPECT_EQ(result.status, 200) << answers;
        EXPECT_TRUE(std::regex_match(result.body, page)) << answers << ": " << result.body;
    }
    // Without a session there is nothing to open.
    const HttpResult nosid = Post("t=PSV&gid=SITEA&pb=true&qmvVID=Ivan");
    // Without sid the answer is empty with status lines to match, not an error text or the survey
    // again.
    EXPECT_EQ(nosid.body, "");
    EXPECT_EQ(nosid.Lines(), (std::vector<std::string>{"Content-Length: 0"}));
}

TEST_P(GatewaySurveys, PreChatPostForADepartmentWithoutAgentsGoesToItsOfflineSurvey) {
    // The variable is not read again, but it keeps the signed-in agent's object alive until both
    // posts are done.
    auto agent = SignIn();  // in Sales, not in Support
    const HttpResult result = Post(
        "t=PSV&gid=SITEA&sid=0123456789abcdef0123456789abcdef&pb=true&qmvDEPT=Support&qmvVID=Ivan");
    EXPECT_EQ(result.status, 302);
    // The redirect carries the chosen department along, so the visitor does not lose it on the way
    // to the offline survey.
    EXPECT_EQ(result.Get("Location"), ScriptUrl() + "?t=oflsvy&gid=SITEA&qmvDEPT=Support");
    qm::SqlRows rows;
    ASSERT_TRUE(m_db.Query(u"SELECT SiteName, EventType, EventData FROM EventLog", {}, rows));
    // Read before the Sales post, so the single row belongs to the Support post: one event of type
    // 10, which the report test counts as a missed call, with the department as its data.
    EXPECT_EQ(rows, (qm::SqlRows{{u"SITEA", u"10", u"Support"}}));
    // Sales has its agent: the chat window.
    const HttpResult sales = Post(
        "t=PSV&gid=SITEA&sid=0123456789abcdef0123456789abcdef&pb=true&qmvDEPT=Sales&qmvVID=Ivan");
    EXPECT_EQ(sales.status, 200);
    // Checks only the start of the link, since the suid after it differs each time.
    EXPECT_NE(sales.body.find("?t=vcl&g=1&gid=SITEA&suid="), std::string::npos);
}

TEST_P(GatewaySurveys, APreChatPostForADepartmentTheSiteDoesNotHaveKeepsNothingOfIt) {
    // The post needs an agent signed in, so that the made-up department is the only thing that
    // could send the visitor to the offline survey.
    auto agent = SignIn();
    // A made-up department, long and holding what would add a field of its own.
    const std::string department = std::string(200 * 1024, 'd') + "%26qmvVID%3dAdmin";
    // The department decodes to 204800 letters followed by &qmvVID=Admin. If that decoded text
    // were joined unescaped into another request, it would bring a second visitor name with it.
    const HttpResult result =
        Post("t=PSV&gid=SITEA&sid=0123456789abcdef0123456789abcdef&pb=true&qmvDEPT=" + department +
             "&qmvVID=Ivan");
    EXPECT_EQ(result.status, 200);
    // No redirect, unlike Support above, which the site does have but without an agent.
    EXPECT_EQ(result.Get("Location"), "");
    EXPECT_NE(result.body.find("?t=vcl&g=1&gid=SITEA&suid="), std::string::npos);
    // The posted department is over 200 KB, so an answer below 1024 bytes cannot be repeating it.
    EXPECT_LT(result.body.size(), 1024u);
    std::u16string events;
    ASSERT_TRUE(m_db.QueryValue(u"SELECT COUNT(*) FROM EventLog", {}, events));
    // No missed call is logged for a department that does not exist. The count comes back as text,
    // hence the string.
    EXPECT_EQ(events, u"0");
    // The other answers reached the server.
    EXPECT_EQ(m_server->Ask("VNAME 2 0123456789abcdef0123456789abcdef"), "Ivan\r\n");
}

// TEST_P bodies run only once their fixture is instantiated with parameters, so this line has to
// name the fixture used above.
QM_E2E_BACKENDS(GatewaySurveys);

}  // namespace
