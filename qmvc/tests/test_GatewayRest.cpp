// The rest of the gateway's actions on the in-memory host where the real programs cannot show
// a case: calendar days across a clock change, the diagnostics switch and its test mail for a
// client from outside, the agents of a chat as the server names them, and address checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "common/DatabaseSchema.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "qmvc/GatewayResponses.h"
#include "qmvc/GatewaySite.h"
#include "qmvc/OfflineMail.h"
#include "qmvc/Reports.h"
#include "qmvc/tests/GatewayDatabaseTest.h"
#include "qmvc/tests/GatewayTestSupport.h"
#include "tests/support/TestDatabase.h"

using gwtest::Dispatch;
using gwtest::Get;

namespace {

// Local time (the tests run in Europe/Berlin) as seconds.
time_t Local(int year, int month, int day, int hour, int minute) {
    // tm counts years from 1900 and months from 0.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // With -1, mktime finds out for itself whether summer time applies on that date. A fixed 0 or
    // 1 would shift the result by an hour for half of the cases below.
    t.tm_isdst = -1;
    return mktime(&t);
}

std::string Date(const std::tm& day) {
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &day);
    return text;
}

TEST(Report, DaysAreCalendarDaysAcrossClockChanges) {
    struct Case {
        time_t now;
        int back;
        const char* date;
    };
    // Going back 24 hours from 00:30 on 1 April 2024 would land at 23:30 on 30 March, because the
    // 31st had only 23 hours. The day must therefore be counted on the calendar. The last case
    // also crosses a year's end.
    const std::vector<Case> cases = {
        // Half an hour after the midnight that follows the 23-hour day of 31 March 2024.
        {Local(2024, 4, 1, 0, 30), 1, "2024-03-31"},
        {Local(2024, 4, 1, 0, 30), 6, "2024-03-26"},
        // And after the 25-hour day of 27 October 2024, just before midnight.
        {Local(2024, 10, 28, 23, 30), 1, "2024-10-27"},
        {Local(2024, 10, 27, 23, 30), 0, "2024-10-27"},
        {Local(2024, 1, 3, 12, 0), 6, "2023-12-28"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Date(qmvc::ReportDay(c.now, c.back)), c.date) << c.date;
    }
}

class ReportData : public gwtest::DatabaseTest {
protected:
    void Event(int type, const char* time) {
        // ASSERT returns from this helper only; the calling test goes on, but is marked as failed.
        // Numbers and times are passed as text parameters.
        ASSERT_TRUE(m_db.Execute(
            u"INSERT INTO EventLog (SiteName, EventType, EventTime) VALUES ('S1', ?, ?)",
            {qm::FromUtf8(std::to_string(type)), qm::FromUtf8(time)}));
    }
};

TEST_P(ReportData, ChartAfterAShortDayKeepsEveryDay) {
    // Events of type 17 count as chats and those of type 10 as missed calls. Seen from 1 April,
    // the window has seven days, 26 March to 1 April: the two chats belong in the sixth place and
    // the missed call in the seventh.
    Event(17, "2024-03-31 10:00:00");
    Event(17, "2024-03-31 22:00:00");
    Event(10, "2024-04-01 00:10:00");
    Event(17, "2024-03-26 00:00:00");  // the window's start: outside
    const std::string xml = qmvc::ReportChartXml("S1", Local(2024, 4, 1, 0, 30));
    // The whole list of days is compared, so a day left out or named twice at the clock change
    // would show.
    EXPECT_NE(xml.find("<categories><category name='03/26/24'/><category name='03/27/24'/>"
                       "<category name='03/28/24'/><category name='03/29/24'/><category "
                       "name='03/30/24'/><category name='03/31/24'/><category "
                       "name='04/01/24'/></categories>"),
              std::string::npos)
        << xml;
    // The event at exactly midnight on 26 March must not be counted, so the first value is 0. The
    // markup is compared to the letter, including the two spellings seriesname and seriesName.
    EXPECT_NE(xml.find("<dataset seriesname='Chats' color='78709B' ><set value='0' /><set "
                       "value='0' /><set value='0' /><set value='0' /><set value='0' /><set "
                       "value='2' /><set value='0' /></dataset><dataset seriesName='Missed "
                       "Calls' parentYAxis='P' color='FFAD1D' ><set value='0' /><set value='0' "
                       "/><set value='0' /><set value='0' /><set value='0' /><set value='0' "
                       "/><set value='1' /></dataset>"),
              std::string::npos)
        << xml;
}

// TEST_P bodies run only through such a line, here once for each database backend.
INSTANTIATE_TEST_SUITE_P(Backends, ReportData, qmtest::BackendValues(), qmtest::BackendParamName);

TEST(Diagnostics, OnlyExactlyOneOrTrueHidesThePage) {
    struct Case {
        const char* value;
        bool hidden;
    };
    // The comparison is exact: "TRUE" hides the page and "true" does not.
    for (const Case& c : {Case{"1", true}, Case{"TRUE", true}, Case{"true", false},
                          Case{"0", false}, Case{"", false}}) {
        gwtest::ConfigScope config(qmvc::ConfigMap{{qmvc::kDisableVersionInfoKey, c.value}});
        auto ecb = Dispatch(Get("t=ver"));
        // A hidden page has to equal the empty page exactly; the missing title alone would not be
        // enough.
        EXPECT_EQ(ecb.GetResponse().Body() == qmvc::kEmptyPage, c.hidden) << c.value;
        EXPECT_EQ(ecb.GetResponse().Body().find("Quillmere Visitor Client") != std::string::npos,
                  !c.hidden)
            << c.value;
    }
}

// With a configuration file beside the gateway, as the page checks it.
class Diagnostics : public ReportData {
protected:
    void SetUp() override {
        // The base fixture comes first because the tests rely on its database and configuration.
        ReportData::SetUp();
        const char* saved = getenv("QM_MODULE_DIR");
        // The value is copied at once, since the text getenv points to may change with the setenv
        // below.
        m_savedDir = saved != nullptr ? saved : "";
        setenv("QM_MODULE_DIR", m_folder.Path().c_str(), 1);
        // The unnamed stream closes at the end of this statement, so the file is complete before a
        // test reads it.
        std::ofstream(m_folder.File("qmvc.config"))
            << "<c><appSettings><add key=\"SMTPServer\" value=\"x\" /></appSettings></c>";
    }
    void TearDown() override {
        // An empty saved value stands for a variable that was not set, so it is removed again.
        // Without this step, later tests would look for their configuration in a folder that is
        // gone.
        if (m_savedDir.empty()) {
            unsetenv("QM_MODULE_DIR");
        } else {
            setenv("QM_MODULE_DIR", m_savedDir.c_str(), 1);
        }
        ReportData::TearDown();
    }

    // The folder is destroyed with the fixture, after TearDown has stopped the variable from
    // pointing to it.
    gwtest::TempFolder m_folder;
    std::string m_savedDir;
};

TEST_P(Diagnostics, NoTestMailForAClientFromOutside) {
    // Gives the site a recipient, so the outcome depends on the client's address and not on
    // missing mail data.
    ASSERT_TRUE(
        m_db.Execute(u"INSERT INTO SiteData (SiteName, Data, DataType) VALUES ('S1', "
                     u"'OfflineEmailAddr: a@s1.example\r\n', 1)"));
    // A mail server that records nothing: any attempt would show as a failed send.
    m_config.Set(qmvc::kSmtpServerKey, "127.0.0.1:1");
    struct Case {
        const char* address;
        const char* row;
    };
    // The requests differ only in REMOTE_ADDR. The two outside addresses, one for each IP version,
    // get the refusal text. The local one gets as far as trying the mail server and reports the
    // failed send, which shows that the test mail is otherwise ready to go.
    for (const Case& c : {Case{"203.0.113.5",
                               "A test e-mail is sent only for a client on this host or its "
                               "local network"},
                          Case{"2001:db8::1",
                               "A test e-mail is sent only for a client on this host or its "
                               "local network"},
                          Case{"192.168.1.20",
                               "Offline e-mail could not be sent to a@s1.example via SMTP "
                               "Server: 127.0.0.1:1"}}) {
        auto ecb = Dispatch(Get("t=ver&gid=S1&e=1", {{"REMOTE_ADDR", c.address}}));
        EXPECT_NE(ecb.GetResponse().Body().find(c.row), std::string::npos)
            << c.address << ecb.GetResponse().Body();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Diagnostics, qmtest::BackendValues(), qmtest::BackendParamName);

TEST(AgentImage, TheFirstAgentOfTheChatByItsUserName) {
    gwtest::CapturePipe pipe({"BOB@S1,ALICE@S1\r\n"});
    ASSERT_TRUE(pipe.Started());
    auto ecb = Dispatch(Get("t=ai&gid=S1&sid=abc&qmsuid=def"));
    // The request carries the session id and then the client's parameters in name order, without
    // the T that chose the action.
    EXPECT_EQ(pipe.Requests(),
              (std::vector<std::string>{"AOC 2 abc GID=S1&QMSUID=def&SID=abc\r\n"}));
    // Without a database the picture is the built-in one; the request is what matters here.
    EXPECT_EQ(ecb.GetResponse().Location(), "imgs/agentclient.jpg");
    // The marker reply leads to the built-in picture as well. This action sends another command,
    // AENG, with just the site and the session id.
    pipe.Script({"[QM_NULL]\r\n"});
    EXPECT_EQ(Dispatch(Get("t=aie&gid=S1&sid=abc")).GetResponse().Location(),
              "imgs/agentclient.jpg");
    EXPECT_EQ(pipe.Requests().back(), "AENG 2 S1 abc\r\n");
}

TEST(OfflineMail, AddressesAreOnePlainAddressEach) {
    // Dots, '+', '-' and '_' are allowed before the '@', and hyphens and digits after it.
    for (const char* good : {"a@b.example", "first.last+tag@mail.example.org", "x_y-z@h-1.io"}) {
        EXPECT_TRUE(qmvc::IsValidMailAddress(good)) << good;
    }
    // There must be exactly one '@' with text on both sides, and the domain may have no empty part
    // and no underscore, although "x_y-z" is fine before the '@'. Display forms, quotes, lists,
    // line breaks and letters beyond ASCII are refused, even a single line feed at the end.
    for (const char* bad :
         {"", "a", "@b.example", "a@", "a@@b.example", "a@b@c.example", "a b@c.example",
          "a@b.example\r\nBcc: x@y.example", "a@b.example\n", "<a@b.example>", "a@b.example, c@d",
          "\"a\"@b.example", "a@b..example", "a@.example", "a@b_c.example", "\xc3\xa4@b.example"}) {
        EXPECT_FALSE(qmvc::IsValidMailAddress(bad)) << bad;
    }
}

TEST(OfflineMail, NothingIsSentForABadAddressOrServer) {
    // Each fails before any connection: the server named would not answer anyway.
    EXPECT_FALSE(qmvc::SendOfflineMail("x", "127.0.0.1:1", "a@b\r\n.example", "c@d.example", "s"));
    // The trailing comma would turn the single address into a list.
    EXPECT_FALSE(qmvc::SendOfflineMail("x", "127.0.0.1:1", "a@b.example", "c@d.example,", "s"));
    // These fail on the server text itself: no host, an empty port, a port of 0, one above 65535,
    // letters after the number, and a bracket that is never closed.
    for (const char* server : {"", "host:", "host:0", "host:70000", "host:12x", "[::1"}) {
        EXPECT_FALSE(qmvc::SendOfflineMail("x", server, "a@b.example", "c@d.example", "s"))
            << server;
    }
}

TEST(GatewaySite, LocalNetworkAddresses) {
    // Loopback, private and link-local addresses of both IP versions count as local. For 172.x the
    // second number must lie between 16 and 31.
    for (const char* local : {"127.0.0.1", "127.9.9.9", "10.1.2.3", "172.16.0.1", "172.31.255.1",
                              "192.168.0.1", "169.254.1.1", "::1", "fd00::1", "fe80::1"}) {
        EXPECT_TRUE(qmvc::IsLocalNetworkAddress(local)) << local;
    }
    // 172.15 and 172.32 are the neighbours just outside that range. An IPv4 address written in
    // IPv6 form is judged by the IPv4 address inside it, and a host name is not resolved, so even
    // "localhost" counts as outside.
    for (const char* outside : {"8.8.8.8", "172.32.0.1", "172.15.0.1", "192.169.0.1", "2001:db8::1",
                                "::ffff:8.8.8.8", "", "localhost"}) {
        EXPECT_FALSE(qmvc::IsLocalNetworkAddress(outside)) << outside;
    }
}

}  // namespace
