/*
 * Checks the MD5 digest, its salted form, and the random identifiers and salts. The MD5 object
 * must be fed with update, closed once with finalize and then read; calls out of that order print
 * a message to stderr and leave the digest alone. The salt is a process-wide setting, so each test
 * that changes it puts the default back before it ends.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/MD5.h"

using namespace qm;

TEST(Md5, Rfc1321TestSuiteInUpperCase) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [text, digest] : suite) {
        EXPECT_EQ(Md5Hex(text), digest) << text;
    }
}

TEST(Md5, IncrementalUpdatesMatchOneShot) {
    std::string text(1000, 'q');
    MD5 md5;
    // 1000 bytes give 27 pieces of 37 and one of a single byte. The pieces do not line up with the
    // 64 byte blocks of MD5, so partial blocks must be carried between calls.
    for (size_t i = 0; i < text.size(); i += 37) {
        md5.update(text.substr(i, 37));
    }
    md5.finalize();
    EXPECT_EQ(md5.hex_digest(), Md5Hex(text));
}

TEST(Md5, MisuseIsReportedAndChangesNothing) {
    MD5 md5;
    testing::internal::CaptureStderr();
    // Reading before finalize gives an empty string. The expected messages below follow the order
    // of the misused calls.
    EXPECT_EQ(md5.raw_digest(), "");
    md5.update("abc");
    md5.finalize();
    md5.finalize();
    md5.update("more");
    std::string err = testing::internal::GetCapturedStderr();
    // Still the digest of "abc": neither the second finalize nor the late update altered it.
    EXPECT_EQ(md5.hex_digest(), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(err,
              "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::finalize:  Already finalized this digest!\n"
              "MD5::update:  Can't update a finalized digest!\n");
}

TEST(SaltedMd5, IsMd5OfTextAndSaltAndFollowsTheSetting) {
    std::string defaultHex = DefaultDigestSaltHex();
    ASSERT_EQ(defaultHex.size(), 18u);
    std::string salted = SaltedMd5Hex("abc");
    EXPECT_NE(salted, Md5Hex("abc"));
    EXPECT_EQ(salted, SaltedMd5Hex("abc"));

    // The salt is given as 18 hexadecimal digits for 9 bytes and is appended after the text, so
    // "xyz" is hashed as "xyzabcdefghi".
    ASSERT_TRUE(SetDigestSalt("616263646566676869"));  // "abcdefghi"
    EXPECT_EQ(SaltedMd5Hex("xyz"), Md5Hex("xyzabcdefghi"));
    EXPECT_FALSE(SetDigestSalt("61626364656667686"));   // too short
    EXPECT_FALSE(SetDigestSalt("61626364656667686z"));  // not hexadecimal
    // Both refused salts, one of 17 digits and one with a 'z', leave the earlier salt in force.
    EXPECT_EQ(SaltedMd5Hex("xyz"), Md5Hex("xyzabcdefghi"));
    ASSERT_TRUE(SetDigestSalt(defaultHex));
    EXPECT_EQ(SaltedMd5Hex("abc"), salted);
}

TEST(SaltedMd5, ANewInstallationSaltIsRandomAndTakenAsASetting) {
    const std::string first = NewDigestSaltHex();
    EXPECT_TRUE(std::regex_match(first, std::regex("^[0-9A-F]{18}$"))) << first;
    EXPECT_NE(first, NewDigestSaltHex());
    EXPECT_NE(first, DefaultDigestSaltHex());
    // Taken while the default salt is active, to compare with the same text under the new salt.
    const std::string defaultToken = SaltedMd5Hex("DEMO");
    ASSERT_TRUE(SetDigestSalt(first));
    EXPECT_NE(SaltedMd5Hex("DEMO"), defaultToken);
    ASSERT_TRUE(SetDigestSalt(DefaultDigestSaltHex()));
}

TEST(Identifiers, GuidFormatAndUniqueKeys) {
    // The fixed 4 and the digit from 8 to B are the version and variant marks of a random GUID.
    const std::regex guid("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> keys;
    for (int i = 0; i < 100; ++i) {
        std::string g = NewGuidString();
        EXPECT_TRUE(std::regex_match(g, guid)) << g;
        std::string key = MakeUniqueKey();
        EXPECT_TRUE(std::regex_match(key, std::regex("^[0-9A-F]{32}$"))) << key;
        keys.insert(key);
    }
    // The set drops duplicates, so a size of 100 means that no key was repeated.
    EXPECT_EQ(keys.size(), 100u);
}
