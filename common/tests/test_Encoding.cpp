/*
 * Pins the exact output of the text codings: base64 for bytes and for UTF-16 text, zlib streams
 * wrapped in base64, and URL escaping. Known vectors fix the format, and round trips then cover
 * long input and the full byte range. Several decoders end at a zero, so tests with embedded zeros
 * pass an explicit length to std::string, without which the literal would be cut before the call.
 */
#include <gtest/gtest.h>

#include "common/Encoding.h"

using namespace qm;

TEST(Base64, KnownVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64EncodeString(plain), encoded);
        EXPECT_EQ(Base64DecodeBuffer(encoded), plain);
    }
}

TEST(Base64, LongTextIsOneLine) {
    // 300 bytes are 100 groups of three, each giving four characters, hence exactly 400 with no
    // padding and no line breaks.
    std::string bytes(300, '\xAB');
    std::string encoded = Base64EncodeString(bytes);
    EXPECT_EQ(encoded.size(), 400u);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64DecodeBuffer(encoded), bytes);
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(Base64DecodeBuffer(Base64EncodeString(bytes)), bytes);
}

TEST(Base64, DecodingSkipsCharactersOutsideTheAlphabetAndStopsAtZero) {
    EXPECT_EQ(Base64DecodeBuffer("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(Base64DecodeBuffer(" Zm 9v\tYg = = "), "foob");
    EXPECT_EQ(Base64DecodeBuffer(std::string("Zm9v\0YmFy", 9)), "foo");
    EXPECT_EQ(Base64DecodeBuffer("!!!"), "");
}

TEST(Base64Wide, OneCharacterIsItsUtf16LeBytes) {
    EXPECT_EQ(Base64EncodeWide(u"A"), "QQA=");
}

TEST(Base64Wide, KnownUtf16LeBytesIncludingASurrogatePair) {
    // "Ä€😀" is C4 00, AC 20, 3D D8 00 DE in UTF-16LE.
    std::u16string text = u"\u00C4\u20AC\U0001F600";
    ASSERT_EQ(text.size(), 4u);
    std::string expected("\xC4\x00\xAC\x20\x3D\xD8\x00\xDE", 8);
    EXPECT_EQ(Base64EncodeWide(text), Base64EncodeString(expected));
    EXPECT_EQ(Base64DecodeWide(Base64EncodeWide(text)), text);
}

TEST(Base64Wide, DecodingStopsAtZeroCharacterAndKeepsAnOddLastByte) {
    // The pairs are 'a', zero and 'b', so decoding ends at the second. In the next line three
    // bytes make one pair and a lone 'b', which becomes a character with a zero high byte.
    EXPECT_EQ(Base64DecodeWide(Base64EncodeString(std::string("a\0\0\0b\0", 6))), u"a");
    EXPECT_EQ(Base64DecodeWide(Base64EncodeString(std::string("a\0b", 3))), u"ab");
}

TEST(Compress, RoundTripsAndEmptyInputStillGivesAStream) {
    std::string text(10000, 'x');
    std::string encoded = CompressBase64(text);
    EXPECT_LT(encoded.size(), 200u);
    EXPECT_EQ(UncompressBase64(encoded).value(), text);
    std::string empty = CompressBase64("");
    EXPECT_FALSE(empty.empty());
    // Empty text still has a zlib stream, so success with "" stays distinct from failure, which
    // gives no value at all.
    EXPECT_EQ(UncompressBase64(empty).value(), "");
    // zlib header of the default level
    EXPECT_EQ(Base64DecodeBuffer(empty).substr(0, 2), "\x78\x9c");
    EXPECT_FALSE(UncompressBase64("bm90IHpsaWI=").has_value());
}

TEST(Url, EncodeKeepsOnlyLettersAndDigitsInLowerCaseHex) {
    EXPECT_EQ(UrlEncode("a b/c"), "a%20b%2fc");
    EXPECT_EQ(UrlEncode("Az09-_.~\xC3\xA4"), "Az09%2d%5f%2e%7e%c3%a4");
    std::string out = "unchanged";
    // A null source leaves the output string untouched instead of clearing it.
    UrlEncode(nullptr, out);
    EXPECT_EQ(out, "unchanged");
}

TEST(Url, DecodeTable) {
    // An escape needs two hexadecimal digits. In "%4g%41" the first percent sign is copied as it
    // stands, and decoding resumes in time to turn "%41" into 'A'.
    const std::pair<std::string, std::string> cases[] = {
        {"a+b%2Fc", "a b/c"},
        {"%2f%2F", "//"},
        {"abc%4", "abc"},  // "%" with one character left ends the decoding
        {"abc%", "abc"},   // "%" at the end
        {"%zz1", "%zz1"},  // not hexadecimal: copied
        {"%4g%41", "%4gA"},
        {"100%", "100"},
        {"", ""},
    };
    for (const auto& [encoded, plain] : cases) {
        EXPECT_EQ(UrlDecode(encoded), plain) << encoded;
    }
    EXPECT_EQ(UrlDecode(std::string("ab\0cd", 5)), "ab");
}

TEST(Url, RoundTripOfEveryByte) {
    std::string bytes;
    // Starts at 1 because a decoded text ends at a zero byte, as the test above shows for a raw
    // one.
    for (int i = 1; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    EXPECT_EQ(UrlDecode(UrlEncode(bytes)), bytes);
}

TEST(Url, DecodeBufferAsksForTheSizeFirst) {
    // The size counts the terminator: "a b" is three characters plus one.
    size_t needed = UrlDecodeBuffer(nullptr, "a%20b", 0);
    EXPECT_EQ(needed, 4u);
    char small[2] = {'x', 'y'};
    // A buffer that is too small is not partly filled; the call returns the needed size again, so
    // the caller can allocate and retry.
    EXPECT_EQ(UrlDecodeBuffer(small, "a%20b", sizeof small), 4u);
    EXPECT_EQ(small[0], 'x');
    char buffer[4];
    EXPECT_EQ(UrlDecodeBuffer(buffer, "a%20b", sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "a b");
}
