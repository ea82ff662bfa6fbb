/*
 * Checks the stored form of passwords and the comparison against it. HashPassword draws a new salt
 * and writes scheme, round count, salt and hash into one text, from which VerifyPassword takes all
 * it needs to repeat the calculation. The tests also cover malformed texts, the placeholder from
 * DummyPasswordHash and the byte comparison SecretsEqual.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/PasswordHash.h"

namespace {

constexpr int kFast = 1000;  // rounds for tests that are not about the default

TEST(PasswordHash, StoresOneSaltedTextThatOnlyTheSamePasswordMatches) {
    const std::string stored = qm::HashPassword("correct horse", kFast);
    // The fields are separated by dollar signs. In base64 a 16 byte salt takes 22 characters and
    // two padding signs, and a 32 byte hash takes 43 and one.
    EXPECT_TRUE(std::regex_match(
        stored, std::regex(R"(pbkdf2-sha256\$1000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=)")))
        << stored;
    EXPECT_EQ(stored.find("correct horse"), std::string::npos);
    EXPECT_TRUE(qm::VerifyPassword("correct horse", stored));
    // The near misses differ in the case of one letter, a trailing blank or a missing end, so
    // there is no trimming, case folding or prefix match.
    for (const char* wrong : {"", "correct horsE", "correct horse ", "correct"})
        EXPECT_FALSE(qm::VerifyPassword(wrong, stored)) << wrong;
    // A new salt every time.
    const std::string again = qm::HashPassword("correct horse", kFast);
    EXPECT_NE(again, stored);
    EXPECT_TRUE(qm::VerifyPassword("correct horse", again));
}

TEST(PasswordHash, DefaultRoundsAndTextBeyondAscii) {
    // Split in two because a hexadecimal escape takes every hex digit that follows; the 'e' would
    // otherwise become part of "\x9F".
    const std::string password =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9F\x94\x91";
    const std::string stored = qm::HashPassword(password);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$" + std::to_string(qm::kPasswordHashIterations) + "$", 0),
              0u);
    EXPECT_TRUE(qm::VerifyPassword(password, stored));
    EXPECT_FALSE(qm::VerifyPassword("Grusse", stored));
}

TEST(PasswordHash, AnythingButAWellFormedHashNeverMatches) {
    const std::string good = qm::HashPassword("pw", kFast);
    const size_t hashAt = good.rfind('$') + 1;
    // Starts just before the last dollar sign to find the one in front of the salt; the length in
    // the next line leaves out the sign between salt and hash.
    const size_t saltAt = good.rfind('$', hashAt - 2) + 1;
    const std::string salt = good.substr(saltAt, hashAt - saltAt - 1);
    const std::string hash = good.substr(hashAt);
    // Most rows damage one part of the valid text: the scheme, the round count, the salt, the hash
    // or the number of fields.
    const std::string bad[] = {
        "",
        "pw",  // a password stored in the clear
        "pbkdf2-sha1$1000$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$-5$" + salt + "$" + hash,
        "pbkdf2-sha256$99999999$" + salt + "$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 40),
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "$x",
        "pbkdf2-sha256$1000$$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 42) + "!=",
        "pbkdf2-sha256$1000$" + salt,
    };
    for (const std::string& stored : bad) EXPECT_FALSE(qm::VerifyPassword("pw", stored)) << stored;
    EXPECT_TRUE(qm::VerifyPassword("pw", good));
    // A round count of zero gives an empty text, which the first row above shows to match no
    // password.
    EXPECT_EQ(qm::HashPassword("pw", 0), "");
}

TEST(PasswordHash, DummyHashIsMadeOncePerRoundCountAndMatchesNothingUsual) {
    const std::string dummy = qm::DummyPasswordHash(kFast);
    EXPECT_EQ(dummy.rfind("pbkdf2-sha256$1000$", 0), 0u) << dummy;
    EXPECT_TRUE(qm::IsPasswordHash(dummy));
    // The same text comes back for the same round count, unlike HashPassword, which salts anew on
    // each call.
    EXPECT_EQ(qm::DummyPasswordHash(kFast), dummy);
    EXPECT_NE(qm::DummyPasswordHash(kFast + 1), dummy);
    for (const char* guess : {"", "password", "0", "dummy"})
        EXPECT_FALSE(qm::VerifyPassword(guess, dummy)) << guess;
    EXPECT_EQ(qm::DummyPasswordHash(0), "");
    EXPECT_FALSE(qm::IsPasswordHash("pw"));
    EXPECT_FALSE(qm::IsPasswordHash(""));
}

}  // namespace

TEST(PasswordHash, SecretsAreEqualOnlyWhenEveryByteAndTheLengthAgree) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    // The last pair differs only after a zero byte, so the comparison must use the string lengths
    // and not stop at the zero.
    const std::vector<Case> cases = {
        {"0123abcd", "0123abcd", true},  {"", "", true},
        {"0123abcd", "0123abce", false}, {"0123abcd", "0123abc", false},
        {"0123abcd", "0123ABCD", false}, {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qm::SecretsEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}
