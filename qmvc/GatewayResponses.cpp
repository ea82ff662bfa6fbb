/*
 * Builds the result images at compile time and puts together the cookie header lines at run time.
 * Callers get an image as a pointer into a constant table, which they must not free, and a header
 * line as a new string ready to join into a header block.
 */
#include "qmvc/GatewayResponses.h"

#include <array>
#include <initializer_list>

#include "common/StringUtil.h"

namespace qmvc {

namespace {

// In seconds: 5 * 365 * 86400.
constexpr long kFiveYears = 157680000;

struct GifImage {
    // 38 head bytes, a length byte, at most 3 LZW bytes and 2 closing bytes make 44; with 2 LZW
    // bytes the size is 43. A longer list would stop the constexpr table from compiling.
    std::array<unsigned char, 44> bytes{};
    size_t size = 0;
};

// Screen and image width as given, 1 high, a black and white palette, no transparency, then one
// LZW sub-block of the pixels (clear code, width pixels of colour 0, end code).
constexpr GifImage MakeResultGif(unsigned char width, std::initializer_list<unsigned char> lzw) {
    const unsigned char head[] = {'G',  'I',  'F',   '8',  '9',  'a',  width, 0,    1,    0,
                                  0x80, 0,    0,     0x00, 0x00, 0x00, 0xFF,  0xFF, 0xFF, 0x21,
                                  0xF9, 0x04, 0x00,  0x00, 0x00, 0x00, 0x00,  0x2C, 0x00, 0x00,
                                  0x00, 0x00, width, 0x00, 0x01, 0x00, 0x00,  0x02};
    GifImage gif;
    for (unsigned char b : head) {
        gif.bytes[gif.size++] = b;
    }
    gif.bytes[gif.size++] = static_cast<unsigned char>(lzw.size());
    for (unsigned char b : lzw) {
        gif.bytes[gif.size++] = b;
    }
    gif.bytes[gif.size++] = 0x00;
    gif.bytes[gif.size++] = 0x3B;
    return gif;
}

constexpr GifImage kResultGifs[] = {
    MakeResultGif(1, {0x44, 0x01}),       MakeResultGif(2, {0x04, 0x0A}),
    MakeResultGif(3, {0x84, 0x0B}),       MakeResultGif(4, {0x84, 0x51}),
    MakeResultGif(5, {0x84, 0x5D}),       MakeResultGif(6, {0x84, 0x5F}),
    MakeResultGif(7, {0x84, 0x0F, 0x05}), MakeResultGif(8, {0x84, 0x6F, 0x05}),
};

}  // namespace

ResultGif ResultGifFor(int code) {
    // Code 3 takes index 2; codes 0, 8 and -1 take index 7.
    const GifImage& gif = kResultGifs[code >= 1 && code <= 7 ? code - 1 : 7];
    return {gif.bytes.data(), gif.size};
}

std::string MakeSetCookieHeader(const std::string& name, const std::string& value,
                                const std::string& expiry) {
    return "Set-Cookie: " + name + "=" + value + "; " + "Expires=" + expiry + "; " + "path=/;\r\n";
}

std::string MakeChatWindowCookieHeader(const std::string& site, const std::string& qmsuid) {
    return "Set-Cookie: " + std::string(kChatWindowCookiePrefix) + site + "=" + qmsuid +
           "; path=/; HttpOnly; SameSite=Strict\r\n";
}

std::string CookieExpiryText(time_t now) {
    // With now at 0 this gives "Tue, 31-Dec-1974 00:00:00 GMT": 1825 days, with no day added for
    // the leap year 1972.
    return qm::FormatUtcTime(now + kFiveYears, "%a, %d-%b-%Y %H:%M:%S GMT");
}

}  // namespace qmvc
