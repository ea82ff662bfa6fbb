// Offline messages, the console's feedback and the diagnostics page's test mail, received by a
// real SMTP server on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Encoding.h"
#include "qmvc/OfflineMail.h"
#include "tests/e2e/RestGatewaySystem.h"

using e2etest::RestGatewaySystem;
using httptest::HttpResult;

namespace {

// Posts offline messages and feedback to the gateway over HTTP, then compares the page that comes
// back with the mail recorded by the SMTP sink on loopback. Most cases start from kPost, an
// offline message without an e-mail address, and append the fields under test. Mails in the sink
// are numbered from 1 in the order they arrive, so a test waits for a number before it reads that
// mail. That a mail was not sent is shown by sending a marker afterwards and checking the marker's
// number. The second fixture points the gateway at a closed port to reach the failure path.
const std::string kSentPage =
    "<html><head><link href=\"chat.css\" rel=\"stylesheet\" /><script "
    "Language=\"Javascript\">function Init() { window.parent.close();}</script></head><body "
    "onload=\"Init();\">Your message has been sent</body></html>";
const std::string kFailedPage =
    "<html><head><link href=\"chat.css\" rel=\"stylesheet\" /></head><body>An error occurred "
    "while sending your message.  Your message was not sent.  </body></html>";
const std::string kNotConfiguredPage =
    "<html><head><link href=\"chat.css\" rel=\"stylesheet\" /></head><body>Your message could "
    "not be sent.  The system is not configured correctly.  </body></html>";

// "Ivan", "Hello €", a line that is a single dot, "end".
const std::string kName = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd";
// SMTP ends a mail at a line holding a single dot, so a sender has to double such a dot and the
// receiver takes the extra one off again. Comparing with this text shows that the dot is neither
// lost nor cuts off "end".
const std::string kMessage =
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe2\x82\xac\r\n.\r\nend";
// Holds kName and kMessage in form encoding, so the three constants have to change together. The
// plus is the space before the euro sign, and %0D%0A.%0D%0A is the line with the dot.
const std::string kPost =
    "t=OFLSVYP&gid=SITEA&sid=0123456789abcdef0123456789abcdef&pb=true"
    "&qmvVID=%D0%98%D0%B2%D0%B0%D0%BD&qmvMsg=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82+%E2%82%AC%0D%0A."
    "%0D%0Aend";

class GatewayMail : public RestGatewaySystem {};

TEST_P(GatewayMail, AnOfflineMessageReachesTheSiteInUtf8) {
    // The value of qmsve7 comes back as the last answer of the body, under "Contact by".
    const HttpResult result = Post(kPost + "&qmvEMailAddr=ivan%40visitor.example&qmsve7=Mail");
    EXPECT_EQ(result.body, kSentPage);
    ASSERT_TRUE(m_sink->WaitFor(1));
    const mailtest::Mail mail = m_sink->Get(1);
    // The site sends it as its own; replies go to the visitor.
    EXPECT_EQ(mail.mailFrom, "noreply@sitea.example");
    EXPECT_EQ(mail.from, "noreply@sitea.example");
    // The line breaks on both sides of the pattern make it match a whole header line, with nothing
    // before or after the address.
    EXPECT_NE(mail.raw.find("\r\nReply-To: ivan@visitor.example\r\n"), std::string::npos)
        << mail.raw;
    EXPECT_EQ(mail.rcptTos, "offline@sitea.example\ndesk@sitea.example");
    EXPECT_EQ(mail.to, "offline@sitea.example, desk@sitea.example");
    EXPECT_EQ(mail.subject, e2etest::kOfflineSubject);
    // Header text outside ASCII travels as an encoded word, which begins with this prefix and
    // names its charset.
    EXPECT_NE(mail.raw.find("Subject: =?UTF-8?"), std::string::npos) << mail.raw;
    EXPECT_EQ(mail.contentType, "text/plain; charset=\"UTF-8\"");
    EXPECT_EQ(mail.transferEncoding, "quoted-printable");
    // The answers in question order, the visitor's name under its question only.
    EXPECT_EQ(mail.body, "Your name\r\n" + kName +
                             "\r\n\r\nYour e-mail\r\nivan@visitor.example"
                             "\r\n\r\nMessage\r\n" +
                             kMessage + "\r\n\r\nContact by\r\nMail\r\n");
    // Two recipients share one mail; a mail for each would make the count 2.
    EXPECT_EQ(m_sink->Count(), 1);
}

TEST_P(GatewayMail, ADepartmentWithAnAddressGetsTheMessage) {
    EXPECT_EQ(Post(kPost + "&qmvEMailAddr=ivan%40visitor.example&qmvDEPT=Sales").body, kSentPage);
    ASSERT_TRUE(m_sink->WaitFor(1));
    // The department's address takes the place of the site's two addresses, it is not added to
    // them.
    EXPECT_EQ(m_sink->Get(1).rcptTos, "sales@sitea.example");
    EXPECT_NE(m_sink->Get(1).body.find("\r\n\r\nDepartment\r\nSales"), std::string::npos);
    // Support has no address of its own: the site's.
    EXPECT_EQ(Post(kPost + "&qmvEMailAddr=ivan%40visitor.example&qmvSysDept=Support").body,
              kSentPage);
    // The sink keeps its count through the test, so the second post's mail is number 2.
    ASSERT_TRUE(m_sink->WaitFor(2));
    EXPECT_EQ(m_sink->Get(2).rcptTos, "offline@sitea.example\ndesk@sitea.example");
}

TEST_P(GatewayMail, TheSiteCanSendAsItself) {
    SetSiteData(e2etest::kSite, 2,
                "offline_use_visitor_from: 0\r\noffline_from: noreply@sitea.example\r\n");
    EXPECT_EQ(Post(kPost + "&qmvEMailAddr=ivan%40visitor.example").body, kSentPage);
    ASSERT_TRUE(m_sink->WaitFor(1));
    EXPECT_EQ(m_sink->Get(1).mailFrom, "noreply@sitea.example");
    // The settings above name no subject, and the mail then gets this default.
    EXPECT_EQ(m_sink->Get(1).subject, "Live chat offline message");
}

TEST_P(GatewayMail, AVisitorsAddressThatIsNotOnePlainAddressGoesIntoNoHeader) {
    struct Case {
        const char* name;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"a line break", "ivan%40visitor.example%0D%0ABcc%3A+all%40victim.example"},
        {"a bare line feed", "ivan%40visitor.example%0Aa%40b.example"},
        {"two addresses", "a%40b.example%2C+c%40d.example"},
    };
    int sent = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(Post(kPost + "&qmvEMailAddr=" + c.address).body, kSentPage) << c.name;
        // The message itself still goes out in these cases, so sent is raised first and case n
        // reads mail n.
        ASSERT_TRUE(m_sink->WaitFor(++sent)) << c.name;
        const mailtest::Mail mail = m_sink->Get(sent);
        EXPECT_EQ(mail.mailFrom, "noreply@sitea.example") << c.name;
        EXPECT_EQ(mail.rcptTos, "offline@sitea.example\ndesk@sitea.example") << c.name;
        // The search stops at the first empty line, because the body may repeat the address as the
        // visitor's answer.
        const std::string headers = mail.raw.substr(0, mail.raw.find("\r\n\r\n"));
        EXPECT_EQ(headers.find("Reply-To"), std::string::npos) << c.name;
        EXPECT_EQ(headers.find("\nBcc"), std::string::npos) << c.name;
    }
}

TEST_P(GatewayMail, EveryLineEndOfTheMessageReachesTheWireAsCrLf) {
    // Lone line feeds and carriage returns around a line that is a single dot, and what would be
    // a second mail's dialogue after it.
    const std::string smuggled =
        "one%0A.%0D%0AMAIL+FROM%3A%3Cx%40evil.example%3E%0D%0A%0A.%0Atwo%0D.%0Dthree";
    // Decoded, the first dot stands between a lone line feed and a CR LF, the second between two
    // lone line feeds and the third between two lone carriage returns.
    const std::string post =
        "t=OFLSVYP&gid=SITEA&sid=0123456789abcdef0123456789abcdef&pb=true"
        "&qmvVID=Ivan&qmvMsg=" +
        smuggled;
    EXPECT_EQ(Post(post).body, kSentPage);
    // A marker after it: had the dot ended the first mail, its rest would arrive before.
    EXPECT_EQ(Post("gid=SITEA&t=fb&feedback=marker").body, "ok");
    ASSERT_TRUE(m_sink->WaitFor(2));
    // A third mail would mean that the text after one of the dots was taken as SMTP commands.
    EXPECT_EQ(m_sink->Count(), 2);
    const mailtest::Mail mail = m_sink->Get(1);
    // A line feed needs a carriage return before it, and a carriage return a line feed after it.
    // The checks on i keep the index in range and count an unpaired character at either end of the
    // mail as lone.
    for (size_t i = 0; i < mail.raw.size(); ++i) {
        const bool lone =
            (mail.raw[i] == '\n' && (i == 0 || mail.raw[i - 1] != '\r')) ||
            (mail.raw[i] == '\r' && (i + 1 == mail.raw.size() || mail.raw[i + 1] != '\n'));
        ASSERT_FALSE(lone) << "a lone line end at " << i << " of\n" << mail.raw;
    }
    // CR LF followed by a lone line feed makes two line ends, hence the empty line before the
    // second dot.
    EXPECT_NE(mail.body.find("one\r\n.\r\nMAIL FROM:<x@evil.example>\r\n\r\n.\r\ntwo\r\n."
                             "\r\nthree"),
              std::string::npos)
        << mail.body;
    EXPECT_EQ(m_sink->Get(2).rcptTos, e2etest::kFeedbackAddress);
}

TEST_P(GatewayMail, OneClientAddressHasABoundedShareOfMails) {
    for (int i = 0; i < qmvc::kMailsPerAddress; ++i) {
        EXPECT_EQ(Post("gid=SITEA&t=fb&feedback=" + std::to_string(i)).body, "ok") << i;
    }
    EXPECT_EQ(Post("gid=SITEA&t=fb&feedback=more").body, "");
    // Feedback and offline messages draw on the same allowance: this is the first offline message
    // of the test and fails all the same.
    EXPECT_EQ(Post(kPost + "&qmvEMailAddr=ivan%40visitor.example").body, kFailedPage);
    ASSERT_TRUE(m_sink->WaitFor(qmvc::kMailsPerAddress));
    EXPECT_EQ(m_sink->Count(), qmvc::kMailsPerAddress);
    EXPECT_NE(m_gateway->Log().find("Mails from 127.0.0.1 are refused"), std::string::npos)
        << m_gateway->Log();
}

TEST_P(GatewayMail, BadAddressesSendNothing) {
    // A recipient the server refuses fails the whole mail.
    SetSiteData(e2etest::kSite, 1,
                "OfflineEmailAddr: offline@sitea.example, refused@sitea.example\r\n");
    EXPECT_EQ(Post(kPost + "&qmvEMailAddr=ivan%40visitor.example").body, kFailedPage);
    // No address at all: the site is not configured.
    SetSiteData(e2etest::kSite, 1, "DefaultAgentImgURL: x\r\n");
    EXPECT_EQ(Post(kPost + "&qmvEMailAddr=ivan%40visitor.example").body, kNotConfiguredPage);
    // The one mail that goes through comes after all of them: nothing else arrived before it.
    SetSiteData(e2etest::kSite, 1, "OfflineEmailAddr: marker@sitea.example\r\n");
    EXPECT_EQ(Post(kPost + "&qmvEMailAddr=ivan%40visitor.example").body, kSentPage);
    ASSERT_TRUE(m_sink->WaitFor(1));
    // The first post also named a good recipient, so a count of 1 shows that it got no mail
    // either.
    EXPECT_EQ(m_sink->Count(), 1);
    EXPECT_EQ(m_sink->Get(1).rcptTos, "marker@sitea.example");
}

TEST_P(GatewayMail, AVisitorWithoutAnAddressStillReachesTheSite) {
    EXPECT_EQ(Post(kPost).body, kSentPage);
    ASSERT_TRUE(m_sink->WaitFor(1));
    EXPECT_EQ(m_sink->Get(1).mailFrom, "noreply@sitea.example");
}

TEST_P(GatewayMail, TheConsolesFeedbackIsMailedAndAnsweredOk) {
    // The FROM and SUBJECT lines are plain feedback text. They stay in the body and do not set the
    // mail's headers, as the subject checked below shows.
    const std::string text = "FROM: agent@sitea.example\r\nSUBJECT: Hi\r\n\r\nGood \xe2\x82\xac";
    const HttpResult result = Post("gid=SITEA&t=fb&feedback=" + qm::UrlEncode(text));
    EXPECT_EQ(result.body, "ok");
    EXPECT_EQ(result.Get("Content-Type"), "text/plain; charset=utf-8");
    ASSERT_TRUE(m_sink->WaitFor(1));
    const mailtest::Mail mail = m_sink->Get(1);
    EXPECT_EQ(mail.rcptTos, e2etest::kFeedbackAddress);
    EXPECT_EQ(mail.subject, "Quillmere feedback from site SITEA");
    // The text has no line end of its own, so the mail adds the closing one.
    EXPECT_EQ(mail.body, text + "\r\n");
}

TEST_P(GatewayMail, TheDiagnosticsPageSendsOneTestMail) {
    const HttpResult page = AskGateway("/quillmere/?t=ver&gid=SITEA&e=1");
    EXPECT_NE(page.body.find("<tr><td class=\"qmRowAlt\">Send offline e-mail </td><td "
                             "class=\"value\">Passed </td></tr>"),
              std::string::npos)
        << page.body;
    ASSERT_TRUE(m_sink->WaitFor(1));
    const mailtest::Mail mail = m_sink->Get(1);
    EXPECT_EQ(mail.subject, "Quillmere Visitor Client Test");
    EXPECT_EQ(mail.body, "This is a test message\r\n");
    EXPECT_EQ(mail.mailFrom, "offline@sitea.example");
    EXPECT_EQ(mail.rcptTos, "offline@sitea.example\ndesk@sitea.example");
    // Without e, no mail: the next one to arrive is the marker's.
    AskGateway("/quillmere/?t=ver&gid=SITEA");
    EXPECT_EQ(Post("gid=SITEA&t=fb&feedback=marker").body, "ok");
    ASSERT_TRUE(m_sink->WaitFor(2));
    EXPECT_EQ(m_sink->Count(), 2);
    EXPECT_EQ(m_sink->Get(2).rcptTos, e2etest::kFeedbackAddress);
}

// GoogleTest runs TEST_P cases only for a fixture that is instantiated, so a new fixture here
// needs such a line too.
QM_E2E_BACKENDS(GatewayMail);

// The same system with a mail server that is down.
class GatewayMailServerDown : public RestGatewaySystem {
protected:
    // The port is picked at run time, which is why the log check below ends its pattern at the
    // colon after the address.
    std::string SmtpServer() override {
        return "127.0.0.1:" + std::to_string(mailtest::ClosedPort());
    }
};

TEST_P(GatewayMailServerDown, TheVisitorIsToldAndTheLogSaysWhy) {
    EXPECT_EQ(Post(kPost + "&qmvEMailAddr=ivan%40visitor.example").body, kFailedPage);
    const std::string log = m_gateway->Log();
    EXPECT_NE(log.find("Mail to offline@sitea.example, desk@sitea.example not sent through the "
                       "SMTP server 127.0.0.1:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("The offline message of a visitor of site SITEA was not sent"),
              std::string::npos)
        << log;
    // The feedback is not answered "ok", so the console tells its agent.
    EXPECT_EQ(Post("gid=SITEA&t=fb&feedback=x").body, "");
}

QM_E2E_BACKENDS(GatewayMailServerDown);

}  // namespace
