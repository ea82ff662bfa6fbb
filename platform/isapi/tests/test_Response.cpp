// The response rules that the host and the test fake share: what a header block may hold, and
// that one response goes out per request.
#include "platform/isapi/Response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::isapi::HeaderLines;
using platform::isapi::ParseHeaderBlock;
using platform::isapi::ParseStatus;
using platform::isapi::Response;

namespace {

// Checks what may go out as a response. The text rules come first: ParseHeaderBlock and
// ParseStatus either split a block or status line into its parts or refuse it. The Response tests
// then show how one object settles its kind: the first accepted header or redirect fixes it, later
// ones are turned down, and malformed text turns the whole response into a 500 without a body.
// Every Response test builds its own objects, and the order of the calls on them is what is being
// tested.
TEST(HeaderBlock, OnlyWellFormedBlocksPass) {
    struct Case {
        const char* name;
        std::string block;
        bool ok;
        HeaderLines lines;
    };
    // The blank after the colon is optional and not part of the value, and names keep their case.
    // A block must end with its empty line and hold nothing after it, so "\r\n" alone is a valid
    // block without headers while an empty string is refused.
    const std::vector<Case> cases = {
        {"lines in order, repeated names kept",
         "Content-Type: text/html\r\nSet-Cookie: a=1\r\npragma: no-cache\r\nSet-Cookie: b=2\r\n"
         "\r\n",
         true,
         {{"Content-Type", "text/html"},
          {"Set-Cookie", "a=1"},
          {"pragma", "no-cache"},
          {"Set-Cookie", "b=2"}}},
        {"only the empty line", "\r\n", true, {}},
        {"no blank after the colon, an empty value",
         "A:1\r\nB:\r\n\r\n",
         true,
         {{"A", "1"}, {"B", ""}}},
        {"a CR inside a value", "A: 1\rB: 2\r\n\r\n", false, {}},
        {"a LF inside a value", "A: 1\nB: 2\r\n\r\n", false, {}},
        {"a NUL inside a value", std::string("A: 1\0B\r\n\r\n", 11), false, {}},
        {"a line without a colon", "A: 1\r\nnot a header\r\n\r\n", false, {}},
        {"a name that is not a token", "A B: 1\r\n\r\n", false, {}},
        {"an empty name", ": 1\r\n\r\n", false, {}},
        {"a folded line", "A: 1\r\n 2\r\n\r\n", false, {}},
        {"no empty line at the end", "A: 1\r\n", false, {}},
        {"bytes after the empty line", "A: 1\r\n\r\nbody", false, {}},
        {"an empty block", "", false, {}},
    };
    for (const Case& c : cases) {
        HeaderLines lines;
        EXPECT_EQ(ParseHeaderBlock(c.block, lines), c.ok) << c.name;
        // After a refusal the content of lines is left open; only the result counts.
        if (c.ok) {
            EXPECT_EQ(lines, c.lines) << c.name;
        }
    }
}

TEST(HeaderBlock, StatusLines) {
    int code = 0;
    std::string reason;
    EXPECT_TRUE(ParseStatus("200 OK", code, reason));
    EXPECT_EQ(code, 200);
    EXPECT_EQ(reason, "OK");
    EXPECT_TRUE(ParseStatus("404 Not Found", code, reason));
    EXPECT_EQ(reason, "Not Found");
    // The code must have exactly three digits and a reason must follow, so "200 " fails. Three
    // digits alone are not enough: 099 and 600 are refused as well. A line break in the reason
    // would let a status smuggle in a header line.
    for (const char* bad : {"", "200", "200 ", "20 OK", "2000 OK", "abc OK", "200 OK\r\nX: 1",
                            "099 Low", "600 High"}) {
        EXPECT_FALSE(ParseStatus(bad, code, reason)) << bad;
    }
}

TEST(Response, TheFirstHeaderOrRedirectIsTheResponse) {
    Response response;
    // WriteClient takes the byte count through this variable and changes it: the refused write on
    // the redirect below leaves zero in it.
    size_t length = 2;
    EXPECT_TRUE(response.SendResponseHeader("200 OK", "A: 1\r\n\r\n", true));
    EXPECT_FALSE(response.SendResponseHeader("200 OK", "B: 2\r\n\r\n", false));
    EXPECT_FALSE(response.SendRedirect("x"));
    EXPECT_TRUE(response.WriteClient("ab", length));
    EXPECT_EQ(response.GetKind(), Response::Kind::Headers);
    EXPECT_EQ(response.Headers(), (HeaderLines{{"A", "1"}}));
    // The first call asked to keep the connection and the refused second one did not, so this also
    // shows that a refused call changes nothing.
    EXPECT_TRUE(response.KeepConnection());
    EXPECT_EQ(response.Body(), "ab");
    // Refused calls count too: two headers and one redirect make three.
    EXPECT_EQ(response.HeaderCalls(), 3);

    Response redirect;
    EXPECT_TRUE(redirect.SendRedirect("imgs/a.jpg"));
    EXPECT_FALSE(redirect.WriteClient("ab", length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(redirect.StatusCode(), 302);
    EXPECT_EQ(redirect.Location(), "imgs/a.jpg");
}

TEST(Response, AnUnsafeHeaderOrLocationRefusesTheWholeResponse) {
    for (int which = 0; which < 4; ++which) {
        Response response;
        size_t length = 4;
        // The body is written first, to show that bytes already accepted are dropped when the
        // response is refused.
        EXPECT_TRUE(response.WriteClient("body", length));
        switch (which) {
            case 0:
                EXPECT_FALSE(response.SendResponseHeader("200 OK", "A: 1\r\nB\r\n\r\n", false));
                break;
            case 1:
                // The header block is well formed here; the line break in the status is the only
                // reason to refuse.
                EXPECT_FALSE(response.SendResponseHeader("200 OK\r\nX: 1", "A: 1\r\n\r\n", false));
                break;
            case 2:
                EXPECT_FALSE(response.SendRedirect("a\r\nSet-Cookie: x=1"));
                break;
            default:
                EXPECT_FALSE(response.SendRedirect(""));
                break;
        }
        EXPECT_EQ(response.GetKind(), Response::Kind::Refused) << which;
        EXPECT_EQ(response.StatusCode(), 500);
        EXPECT_TRUE(response.Body().empty());
        EXPECT_FALSE(response.WriteClient("more", length));
        // A refusal is final: even a correct header can no longer replace the 500.
        EXPECT_FALSE(response.SendResponseHeader("200 OK", "A: 1\r\n\r\n", false));
    }
}

TEST(Response, WritesWithoutAHeaderAreThePlainResponsesBody) {
    Response response;
    size_t length = 5;
    EXPECT_TRUE(response.WriteClient("hello", length));
    // A write does not settle the kind, so the status is still the plain 200.
    EXPECT_EQ(response.GetKind(), Response::Kind::None);
    EXPECT_EQ(response.StatusCode(), 200);
    EXPECT_EQ(response.Body(), "hello");
    response.SetClientGone();
    EXPECT_FALSE(response.WriteClient("x", length));
}

}  // namespace
