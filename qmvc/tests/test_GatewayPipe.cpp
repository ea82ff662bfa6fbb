// The gateway's pipe client against a stand-in server that records each request: the request
// line, the retries, the reply splitting and the agents-online query.
#include "qmvc/GatewayPipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Encoding.h"
#include "qmvc/tests/GatewayTestSupport.h"

namespace {

TEST(GatewayPipe, RequestsAreTrimmedAndEndedByOneLineEnd) {
    // One scripted reply is enough for both calls below: the server goes on answering with the
    // last entry of its script.
    gwtest::CapturePipe pipe({"OK\r\n"});
    ASSERT_TRUE(pipe.Started());
    std::string reply;
    // The request loses its outer blanks and its own line end before one "\r\n" is added, so "  VT
    // 2 x\r\n" and "VT 2 y" reach the server in the same form. The reply is not trimmed, and its
    // line end reaches the caller.
    EXPECT_TRUE(qmvc::PipeTransact("  VT 2 x\r\n", reply));
    EXPECT_EQ(reply, "OK\r\n");
    EXPECT_TRUE(qmvc::PipeTransactOnce("VT 2 y", reply));
    EXPECT_EQ(pipe.Requests(), (std::vector<std::string>{"VT 2 x\r\n", "VT 2 y\r\n"}));
}

TEST(GatewayPipe, AnEmptyReplyIsTriedFourTimesAndErrorIsAReply) {
    gwtest::CapturePipe pipe({""});
    ASSERT_TRUE(pipe.Started());
    // Starting from "old" shows that a failed call clears the caller's string, so text from an
    // earlier reply cannot be taken for a new one.
    std::string reply = "old";
    EXPECT_FALSE(qmvc::PipeTransact("ENG 2 x", reply));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(pipe.Requests().size(), 4u);

    // A new script does not reset the recorded requests, so the counts add up: 4 failed attempts,
    // then 3 until "OK" makes 7, then 1 for "error" makes 8.
    pipe.Script({"", "", "OK\r\n"});
    EXPECT_TRUE(qmvc::PipeTransact("ENG 2 y", reply));
    EXPECT_EQ(reply, "OK\r\n");
    EXPECT_EQ(pipe.Requests().size(), 7u);

    // Success means a reply that is not empty. The word "error" therefore ends the retries at the
    // first attempt, and the caller has to look at the text itself.
    pipe.Script({"error"});
    EXPECT_TRUE(qmvc::PipeTransact("ENG 2 z", reply));
    EXPECT_EQ(reply, "error");
    EXPECT_EQ(pipe.Requests().size(), 8u);
}

TEST(GatewayPipe, NoServerFailsEveryAttempt) {
    gwtest::TempFolder folder;
    gwtest::ConfigScope config(qmvc::ConfigMap{{qmvc::kPipePathKey, folder.File("none")}});
    std::string reply;
    EXPECT_FALSE(qmvc::PipeTransact("SOL2 2 S1", reply));
    // A failed transaction reads as nobody online; the caller gets no separate sign of the
    // failure.
    EXPECT_FALSE(qmvc::AgentsOnline(u"", "S1"));
}

TEST(GatewayPipe, CleanPipeArgumentDropsLineBreaksAndTrims) {
    // Line breaks are removed, not turned into blanks, so "x\r\ny" becomes "xy". A request ends at
    // its line end, so a break inside an argument would cut the request in two.
    EXPECT_EQ(qmvc::CleanPipeArgument(" a=1&b=x\r\ny \n"), "a=1&b=xy");
    EXPECT_EQ(qmvc::CleanPipeArgument("\r\n"), "");
    EXPECT_EQ(qmvc::CleanPipeArgument("a b"), "a b");
}

TEST(GatewayPipe, RepliesSplitAtSingleBlanksKeepingEmptyTokens) {
    // The line end stays on the last token, which is why ReplyNumber has to accept "4\r\n" as 4.
    EXPECT_EQ(qmvc::SplitReply("VTU_R 2 4\r\n"), (std::vector<std::string>{"VTU_R", "2", "4\r\n"}));
    // Empty tokens keep later ones at their positions: "A  B " gives one between the two blanks
    // and one after the last blank.
    EXPECT_EQ(qmvc::SplitReply("A  B "), (std::vector<std::string>{"A", "", "B", ""}));
    EXPECT_EQ(qmvc::SplitReply(""), (std::vector<std::string>{""}));
    EXPECT_EQ(qmvc::ReplyNumber("4\r\n"), 4);
    // Text that is no number gives 0, the same as a real zero.
    EXPECT_EQ(qmvc::ReplyNumber("x"), 0);
}

TEST(AgentsOnline, CountsOnlyAFiveTokenReply) {
    struct Case {
        std::string reply;
        bool site;        // without a department: the third token
        bool department;  // with one: the fifth
    };
    // The token count is checked before any value. "SOL_R 2 1 2" has four tokens and counts as
    // offline although its third is 1. "SOL_R 2  1 1" has five, the third being empty: that reads
    // as 0 for the site, while the fifth, 1, puts the department online.
    const std::vector<Case> cases = {
        {"SOL_R 2 3 4 0\r\n", true, false},
        {"SOL_R 2 0 4 1\r\n", false, true},
        {"SOL_R 2 1 1 1\r\n", true, true},
        {"SOL_R 2 1 2\r\n", false, false},
        {"SOL_R 2  1 1\r\n", false, true},
        {"SOL_R 2 1 1 1 1\r\n", false, false},
        {"error", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        gwtest::CapturePipe pipe({c.reply});
        ASSERT_TRUE(pipe.Started());
        EXPECT_EQ(qmvc::AgentsOnline(u"", "S1"), c.site) << c.reply;
        EXPECT_EQ(qmvc::AgentsOnline(u"Sales", "S1"), c.department) << c.reply;
    }
    EXPECT_FALSE(qmvc::AgentsOnline(u"", nullptr));
}

TEST(AgentsOnline, SendsTheDepartmentAsEncodedBase64OfItsUtf16) {
    gwtest::CapturePipe pipe({"SOL_R 2 1 1 1\r\n"});
    ASSERT_TRUE(pipe.Started());
    const std::u16string department = u"Ventes et caf\u00e9 \u20ac>?";
    qmvc::AgentsOnline(department, "S1");
    qmvc::AgentsOnline(u"", "S1");
    const std::string encoded = qm::Base64EncodeWide(department);
    // Guards the test's own input: if the encoded text held none of these characters, the escaping
    // below would go unchecked.
    ASSERT_NE(encoded.find_first_of("+/="), std::string::npos);
    std::string escaped;
    // The expected text is built by hand, with lower-case hex digits, because the comparison with
    // the recorded request is exact.
    for (char c : encoded) {
        escaped += c == '+'   ? std::string("%2b")
                   : c == '/' ? "%2f"
                   : c == '=' ? "%3d"
                              : std::string(1, c);
    }
    // An empty department drops the fourth token together with the blank before it.
    EXPECT_EQ(pipe.Requests(),
              (std::vector<std::string>{"SOL2 2 S1 " + escaped + "\r\n", "SOL2 2 S1\r\n"}));
}

}  // namespace
