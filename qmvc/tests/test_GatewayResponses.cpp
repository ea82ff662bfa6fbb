// The response operations on the in-memory host: header blocks, the result images, redirects,
// writes and the cookie texts.
#include "qmvc/GatewayResponses.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "qmvc/GatewaySite.h"
#include "qmvc/tests/GatewayTestSupport.h"

using gwtest::FakeExtensionRequest;
using platform::isapi::Response;

namespace {

// The pixels of a GIF's first image, decoded from its LZW data; empty when the data is not valid.
std::vector<int> DecodeGifPixels(const std::string& gif, size_t dataStart) {
    // dataStart is the position of the minimum code size byte. Data blocks follow it, each a
    // length byte and that many bytes, up to a block of length 0. The loop joins them because a
    // code may begin in one block and end in the next.
    const int minCodeSize = static_cast<unsigned char>(gif[dataStart]);
    std::string data;
    size_t at = dataStart + 1;
    while (at < gif.size() && gif[at] != 0) {
        const size_t length = static_cast<unsigned char>(gif[at]);
        data += gif.substr(at + 1, length);
        at += length + 1;
    }
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    // The table starts with one entry for each colour and two fillers for the clear and end codes,
    // so that a new entry's index equals its code. With a minimum code size of 2, clear is 4, end
    // is 5 and the first new entry is 6.
    std::vector<std::vector<int>> table;
    auto reset = [&] {
        table.clear();
        for (int i = 0; i < clear + 2; ++i) {
            table.push_back({i});
        }
    };
    reset();
    int codeSize = minCodeSize + 1;
    size_t bit = 0;
    std::vector<int> pixels;
    std::vector<int> previous;
    // Codes are packed from the lowest bit up and may cross a byte. The bytes 44 01, read three
    // bits at a time, give 4 (clear), 0 (one pixel of colour 0) and 5 (end).
    while (bit + codeSize <= data.size() * 8) {
        int code = 0;
        for (int i = 0; i < codeSize; ++i, ++bit) {
            code |= ((static_cast<unsigned char>(data[bit / 8]) >> (bit % 8)) & 1) << i;
        }
        // A clear code also forgets the previous entry, so the first code after it adds nothing to
        // the table.
        if (code == clear) {
            reset();
            codeSize = minCodeSize + 1;
            previous.clear();
            continue;
        }
        if (code == end) {
            return pixels;
        }
        std::vector<int> entry;
        if (code < static_cast<int>(table.size())) {
            entry = table[code];
        } else if (code == static_cast<int>(table.size()) && !previous.empty()) {
            // The code may name the entry that this very step is about to add. That entry is the
            // previous one plus its own first pixel. In the bytes 84 0B the codes are 4, 0, 6 and
            // 5: at 6 the table holds entries 0 to 5, so 6 stands for two pixels, three in all.
            entry = previous;
            entry.push_back(previous[0]);
        } else {
            return {};
        }
        pixels.insert(pixels.end(), entry.begin(), entry.end());
        if (!previous.empty()) {
            std::vector<int> added = previous;
            added.push_back(entry[0]);
            table.push_back(added);
            // Codes grow by one bit when the table has filled the current size. In 84 5F the codes
            // 4, 0, 6 and 7 give 1 + 2 + 3 pixels and bring the table to 8 entries, so the end
            // code is read with four bits. Twelve bits is the limit.
            if (static_cast<int>(table.size()) == (1 << codeSize) && codeSize < 12) {
                ++codeSize;
            }
        }
        previous = entry;
    }
    // Data that runs out before an end code counts as not valid, even if the pixels so far were
    // right.
    return {};
}

int Width(const std::string& gif, size_t offset) {
    // GIF stores its 16-bit numbers low byte first. The heights are read with this function too.
    return static_cast<unsigned char>(gif[offset]) | static_cast<unsigned char>(gif[offset + 1])
                                                         << 8;
}

TEST(ResultGif, EachCodeGetsItsImageWithItsOwnHeaders) {
    for (int code : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1000}) {
        // Codes 1 to 7 are shown by an image of that width; all the others tested, negative ones
        // included, share the width 8.
        const int width = code >= 1 && code <= 7 ? code : 8;
        FakeExtensionRequest ecb;
        CGatewayRequest request(&ecb);
        request.SendResultGif(code);
        const Response& response = ecb.GetResponse();
        const std::string& gif = response.Body();
        // 37 bytes come before the image data. The code size, the block length, the zero block and
        // the trailer add 4, and the data itself is 2 bytes up to width 6 and 3 bytes for 7 and 8,
        // which makes 43 or 44.
        const std::string size = width <= 6 ? "43" : "44";
        EXPECT_EQ(response.RawHeaders(),
                  "Content-Type: image/gif\r\nContent-Length: " + size +
                      "\r\nP3P: CP=\"DEV INT NON SAM ADM IVA BUS CUR OTP NAV IVD\"\r\n"
                      "Cache-Control: no-cache\r\nPragma: no-cache\r\n"
                      "Expires: Sat, 12 Mar 2005 11:44:51 GMT\r\nX-Powered-By: Quillmere\r\n\r\n")
            << code;
        EXPECT_EQ(response.StatusCode(), 200);
        EXPECT_TRUE(response.KeepConnection());
        ASSERT_EQ(gif.size(), std::stoul(size)) << code;
        EXPECT_EQ(gif.substr(0, 6), "GIF89a");
        EXPECT_EQ(Width(gif, 6), width) << code;  // screen
        EXPECT_EQ(Width(gif, 8), 1);              // 1 high
        // The explicit lengths are needed because these texts contain zero bytes, at which a plain
        // literal would end.
        EXPECT_EQ(gif.substr(10, 9), std::string("\x80\0\0\0\0\0\xFF\xFF\xFF", 9));
        EXPECT_EQ(gif.substr(19, 8), std::string("\x21\xF9\x04\0\0\0\0\0", 8));
        EXPECT_EQ(gif[27], '\x2C');
        EXPECT_EQ(Width(gif, 32), width) << code;  // image
        EXPECT_EQ(Width(gif, 34), 1);
        EXPECT_EQ(gif.back(), '\x3B');
        // The pixel count has to match the width given in the two size fields, so this ties the
        // compressed data to the header.
        EXPECT_EQ(DecodeGifPixels(gif, 37), std::vector<int>(width, 0)) << code;
    }
}

TEST(ResultGif, DataBlocksAreTheOnesBrowsersKnow) {
    // The key is the width. Each value is a whole data block with its length byte in front; the
    // expected text adds the minimum code size before it and the zero block and trailer after it.
    const std::map<int, std::string> blocks = {
        {1, "\x02\x44\x01"}, {2, "\x02\x04\x0A"}, {3, "\x02\x84\x0B"},     {4, "\x02\x84\x51"},
        {5, "\x02\x84\x5D"}, {6, "\x02\x84\x5F"}, {7, "\x03\x84\x0F\x05"}, {8, "\x03\x84\x6F\x05"},
    };
    for (const auto& [width, block] : blocks) {
        const qmvc::ResultGif gif = qmvc::ResultGifFor(width);
        const std::string bytes(reinterpret_cast<const char*>(gif.bytes), gif.size);
        EXPECT_EQ(bytes.substr(37), std::string("\x02", 1) + block + std::string("\0\x3B", 2))
            << width;
    }
}

TEST(GatewayResponse, OnlyTheFirstHeaderOfARequestGoesOut) {
    FakeExtensionRequest ecb;
    CGatewayRequest request(&ecb);
    request.SendHtmlHeaders();
    request.SendHeaders("Content-Type: text/plain\r\n\r\n");
    request.SendHtmlHeaders();
    // With headers already sent, the image's bytes are held back along with its headers: the final
    // body is just "body".
    request.SendResultGif(1);
    request.Redirect("imgs/x.jpg");
    request.Write("body");
    const Response& response = ecb.GetResponse();
    EXPECT_EQ(response.HeaderCalls(), 1);
    EXPECT_EQ(response.RawHeaders(),
              "Content-Type: text/html; charset=utf-8\r\npragma: no-cache\r\n"
              "cache-control: no-cache\r\nExpires: Sat, 01 Jan 2005 11:44:51 GMT\r\n\r\n");
    // A page closes the connection, whereas a result image keeps it open.
    EXPECT_FALSE(response.KeepConnection());
    EXPECT_EQ(response.Body(), "body");
}

TEST(GatewayResponse, RedirectsGoVerbatimAndNeverWithALineBreak) {
    struct Case {
        const char* address;
        bool sent;
    };
    // A carriage return or a line feed alone is enough to refuse an address. Query text and "%20"
    // pass unchanged, with no further encoding.
    const std::vector<Case> cases = {
        {"imgs/agentoffline.jpg", true},
        {"http://h:8080/a?b=c&d=%20", true},
        {"imgs/x.jpg\r\nSet-Cookie: a=1", false},
        {"imgs/x.jpg\nX: 1", false},
        {"imgs/x.jpg\rX: 1", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        FakeExtensionRequest ecb;
        CGatewayRequest request(&ecb);
        request.Redirect(c.address);
        const Response& response = ecb.GetResponse();
        if (c.sent) {
            EXPECT_EQ(response.GetKind(), Response::Kind::Redirect) << c.address;
            EXPECT_EQ(response.Location(), c.address);
        } else {
            EXPECT_TRUE(ecb.Silent()) << (c.address != nullptr ? c.address : "(null)");
            // A refused redirect leaves the request unanswered and its headers unsent, so the
            // caller can still send another response.
            EXPECT_FALSE(request.HeadersSent());
        }
    }
    // A NUL inside the address.
    FakeExtensionRequest ecb;
    CGatewayRequest request(&ecb);
    request.Redirect(std::string("a\0b", 3));
    EXPECT_EQ(ecb.GetResponse().Location(), "a");
}

TEST(GatewayResponse, WritesStopAtZeroAndBinaryWritesReportAGoneClient) {
    FakeExtensionRequest ecb;
    CGatewayRequest request(&ecb);
    request.SendHeaders("Content-Type: text/plain\r\n\r\n");
    request.Write(nullptr);
    // Write takes its text up to the first zero byte, so "ab" goes out here. WriteBinary goes by
    // the given count and sends all three bytes, which makes a body of five.
    request.Write(std::string("ab\0cd", 5));
    EXPECT_EQ(request.WriteBinary(3, "x\0y"), 0);
    EXPECT_EQ(ecb.GetResponse().Body(), std::string("abx\0y", 5));
    ecb.SetClientGone();
    // Only WriteBinary tells the caller that the client is gone, by returning -1. The Write after
    // it just has to do no harm.
    EXPECT_EQ(request.WriteBinary(3, "xyz"), -1);
    request.Write("ignored");
}

TEST(Cookies, SetCookieAndExpiryTexts) {
    // The text ends with its own line break, so it can be joined to a header block as it is.
    EXPECT_EQ(qmvc::MakeSetCookieHeader("A", "1", "E"), "Set-Cookie: A=1; Expires=E; path=/;\r\n");
    // Five years of 365 days later, in UTC, with English names whatever the process locale is.
    EXPECT_EQ(qmvc::CookieExpiryText(0), "Tue, 31-Dec-1974 00:00:00 GMT");
    // 1700000000 is 14 November 2023, 22:13:20. Adding 1825 days gives the 12th and not the 14th,
    // because the leap days of 2024 and 2028 lie between.
    EXPECT_EQ(qmvc::CookieExpiryText(1700000000), "Sun, 12-Nov-2028 22:13:20 GMT");
}

TEST(SessionIds, AreRandomVersion4UuidsInLowerCaseHex) {
    // 12 + 1 + 3 + 1 + 15 makes 32 digits without hyphens. The 13th is the version, and the 17th
    // carries the variant, which allows only 8, 9, a or b.
    const std::regex form("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = qmvc::NewSessionId();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // A repeated id would collapse in the set and leave fewer than 100.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
