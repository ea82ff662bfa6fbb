// The host's request reader: what it takes as one request, and what it refuses so that no proxy
// in front can read the same bytes another way.
#include "platform/isapi/host/HttpRequestParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::isapi::HttpRequestParser;
using Result = HttpRequestParser::Result;

namespace {

// Feeds the bytes one at a time, as a slow client sends them, and then whole; both must agree.
Result ParseAll(const std::string& bytes, HttpRequestParser& parser) {
    // Parse is handed everything received so far, from the first byte of the request, and not just
    // the new byte.
    std::string input;
    Result result = Result::NeedMore;
    for (char c : bytes) {
        input += c;
        result = parser.Parse(input);
        // The first verdict ends the feeding, so an error may come well before the last byte. The
        // caller's parser then holds the state at that point, and the caller reads the message or
        // the error status from it.
        if (result != Result::NeedMore) {
            break;
        }
    }
    // A fresh parser is needed because the caller's has already reached its verdict. Only the
    // results are compared here; the callers check the fields on the parser that was fed byte by
    // byte.
    HttpRequestParser whole;
    EXPECT_EQ(whole.Parse(bytes), result) << bytes;
    return result;
}

TEST(HttpRequestParser, ReadsOneRequestAtATime) {
    // The first body has no line break after it: only Content-Length 5 separates "hello" from the
    // GET that follows in the same buffer.
    const std::string two =
        "POST /quillmere/?t=vmx HTTP/1.1\r\nHost: gw\r\nContent-Length: 5\r\nCookie: a=1\r\n\r\n"
        "hello"
        "GET /quillmere/ HTTP/1.1\r\nHost: gw\r\nConnection: close\r\n\r\n";
    HttpRequestParser parser;
    ASSERT_EQ(parser.Parse(two), Result::Complete);
    EXPECT_EQ(parser.Message().method, "POST");
    EXPECT_EQ(parser.Message().target, "/quillmere/?t=vmx");
    EXPECT_EQ(parser.Message().body, "hello");
    EXPECT_TRUE(parser.Message().keepAlive);
    // Headers keep the order in which they came: Host, Content-Length, Cookie, so the cookie is at
    // index 2.
    ASSERT_EQ(parser.Message().headers.size(), 3u);
    EXPECT_EQ(parser.Message().headers[2].second, "a=1");
    // Consumed is read before Reset, while it still counts the first request, which is its head
    // and the five body bytes. The rest then begins at "GET", where the next Parse has to start.
    const std::string rest = two.substr(parser.Consumed());
    parser.Reset();
    ASSERT_EQ(parser.Parse(rest), Result::Complete);
    EXPECT_EQ(parser.Message().method, "GET");
    EXPECT_FALSE(parser.Message().keepAlive);
    EXPECT_EQ(parser.Consumed(), rest.size());
}

TEST(HttpRequestParser, JoinsChunksAndAnswersWhatItTakes) {
    struct Case {
        std::string bytes;
        std::string body;
        bool keepAlive;
    };
    // Chunk sizes are hexadecimal: 5 and 6 bytes join to the 11 of "hello world", and "A "
    // announces ten. Chunk extensions and trailers leave no trace in the body. HTTP/1.1 keeps the
    // connection unless the Connection list holds "close"; HTTP/1.0 drops it unless asked to keep
    // it. An empty line before the request is skipped, and an empty Host value is enough for
    // HTTP/1.1.
    const std::vector<Case> cases = {
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n6;name=value\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n",
         "hello world", true},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\nA "
         "\r\n0123456789\r\n0\r\n\r\n",
         "0123456789", true},
        // Equal lengths twice are one length.
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nContent-Length: 2, 2\r\n\r\nab", "ab",
         true},
        {"GET / HTTP/1.0\r\n\r\n", "", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "", true},
        {"\r\nGET / HTTP/1.1\r\nHost:\r\nConnection: x, close\r\n\r\n", "", false},
    };
    for (const Case& c : cases) {
        HttpRequestParser parser;
        ASSERT_EQ(ParseAll(c.bytes, parser), Result::Complete) << c.bytes;
        EXPECT_EQ(parser.Message().body, c.body) << c.bytes;
        EXPECT_EQ(parser.Message().keepAlive, c.keepAlive) << c.bytes;
    }
}

TEST(HttpRequestParser, RefusesWhatAnotherReaderWouldFrameOtherwise) {
    struct Case {
        std::string bytes;
        std::string status;
    };
    // The head is left open on purpose: each case adds its own framing headers and the empty line
    // that ends it.
    const std::string post = "POST /quillmere/ HTTP/1.1\r\nHost: h\r\n";
    // Most cases are plain 400s; the other codes name a more exact reason, such as 501 for a
    // coding the host does not know or 505 for HTTP/2.0, while the misspelt "HTTX" is only
    // malformed. The body bound is 1048576 bytes: 1048577 and the chunk size 100001, the same
    // number in hexadecimal, are refused on the announcement alone, before any body comes. A
    // length too big for 64 bits must also give 413 and not wrap round to a small one. The literal
    // with \x01 is split because the "b" after it would be read as a further hexadecimal digit.
    const std::vector<Case> cases = {
        {post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "400"},
        {post + "Content-Length: 5, 6\r\n\r\nhello!", "400"},
        {post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: gzip\r\n\r\n", "501"},
        {post + "Content-Length: +5\r\n\r\nhello", "400"},
        {post + "Content-Length: -5\r\n\r\nhello", "400"},
        {post + "Content-Length: 5 5\r\n\r\nhello", "400"},
        {post + "Content-Length : 5\r\n\r\nhello", "400"},
        {post + "Content-Length: 0x5\r\n\r\nhello", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\n0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\n5 5\r\nhello\r\n0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", "400"},
        {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
        {"GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", "400"},
        {"GET / HTTP/1.1 x\r\nHost: h\r\n\r\n", "400"},
        {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", "400"},
        {"GET /\tx HTTP/1.1\r\nHost: h\r\n\r\n", "400"},
        {"GET / HTTP/1.1\nHost: h\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: h\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01"
         "b\r\n\r\n",
         "400"},
        {"GET / HTTP/1.1\r\nHost: h\r\nBad Name: 1\r\n\r\n", "400"},
        {"GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", "400"},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", "505"},
        {"GET / HTTX/1.1\r\nHost: h\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: h\r\nExpect: 200-ok\r\n\r\n", "417"},
        {post + "Content-Length: 1048577\r\n\r\n", "413"},
        {post + "Content-Length: 99999999999999999999999\r\n\r\n", "413"},
        {post + "Transfer-Encoding: chunked\r\n\r\n100001\r\n", "413"},
        {"GET /" + std::string(17000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", "414"},
        {"GET / HTTP/1.1\r\nHost: h\r\nCookie: " + std::string(8193, 'a') + "\r\n\r\n", "431"},
    };
    for (const Case& c : cases) {
        HttpRequestParser parser;
        // The message is cut to 120 bytes so that the cases with thousands of filler bytes do not
        // flood the log.
        ASSERT_EQ(ParseAll(c.bytes, parser), Result::Error) << c.bytes.substr(0, 120);
        // Only the three digits are compared, so the wording of the reason may change freely.
        EXPECT_EQ(std::string(parser.ErrorStatus()).substr(0, 3), c.status)
            << c.bytes.substr(0, 120);
    }
}

TEST(HttpRequestParser, TakesHeaderLinesOfEightKibibytesAndBoundsTheWholeHead) {
    HttpRequestParser parser;
    // The value alone has 8192 bytes; one byte more is the 431 case in the table above.
    const std::string cookie =
        "GET / HTTP/1.1\r\nHost: h\r\nCookie: " + std::string(8192, 'c') + "\r\n\r\n";
    ASSERT_EQ(parser.Parse(cookie), Result::Complete);
    EXPECT_EQ(parser.Message().headers[1].second.size(), 8192u);

    // With Host this makes 101 headers in about one kibibyte, so the refusal comes from their
    // number and not from their size.
    std::string many = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (int i = 0; i < 100; ++i) {
        many += "X-" + std::to_string(i) + ": 1\r\n";
    }
    HttpRequestParser tooMany;
    EXPECT_EQ(tooMany.Parse(many + "\r\n"), Result::Error);
    // A head that never ends is refused once it passes the bound, not waited for.
    std::string endless = "GET / HTTP/1.1\r\nHost: h\r\n";
    // Each line adds 8010 bytes, so nine lines take the head to 72115 bytes. Every value stays
    // below 8192 bytes and the lines are few, which leaves the size of the whole head as the
    // reason for the refusal. The empty line that would end the head never comes.
    while (endless.size() < 70 * 1024) {
        endless += "X-Long: " + std::string(8000, 'x') + "\r\n";
    }
    HttpRequestParser big;
    EXPECT_EQ(big.Parse(endless), Result::Error);
    EXPECT_EQ(std::string(big.ErrorStatus()).substr(0, 3), "431");
}

TEST(HttpRequestParser, SaysWhenTheClientWaitsForContinue) {
    HttpRequestParser parser;
    std::string input =
        "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n";
    // The head is complete but the three announced body bytes are missing, which is when a client
    // that sent Expect holds its body back.
    ASSERT_EQ(parser.Parse(input), Result::NeedMore);
    EXPECT_TRUE(parser.TakeContinue());
    // Asking takes the flag away, so a caller that asks after every Parse sends the interim answer
    // only once.
    EXPECT_FALSE(parser.TakeContinue());
    input += "abc";
    ASSERT_EQ(parser.Parse(input), Result::Complete);
    EXPECT_EQ(parser.Message().body, "abc");
}

}  // namespace
