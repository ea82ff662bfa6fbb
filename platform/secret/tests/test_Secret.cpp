// Protecting the saved password: a private key file, and nothing readable without it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/secret/Secret.h"
#include "tests/support/TempFolder.h"

using platform::secret::Protector;

namespace {

// A path that cannot be examined gives 0, which differs from the modes expected below.
mode_t Mode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(SecretProtector, ProtectsUnderAPrivateKeyOfItsOwn) {
    qmtest::TempFolder dir;
    const std::string keyFile = dir.File("Quillmere/secret.key");
    Protector protector(keyFile);
    // The two-byte UTF-8 character takes the round trip beyond ASCII.
    const std::string password = "p\xc3\xa4ssw0rd secret";
    std::optional<std::string> sealed = protector.Protect(password);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(Mode(keyFile), 0600u);
    EXPECT_EQ(Mode(dir.File("Quillmere")), 0700u);
    EXPECT_EQ(sealed->find("secret"), std::string::npos);
    EXPECT_EQ(sealed->find("p\xc3\xa4ss"), std::string::npos);
    EXPECT_EQ(protector.Unprotect(*sealed), password);
    // Each protection uses a fresh nonce.
    EXPECT_NE(protector.Protect(password), sealed);
    // An empty secret seals to 32 bytes, exactly the least that Unprotect accepts.
    EXPECT_EQ(protector.Unprotect(*protector.Protect("")), "");
}

TEST(SecretProtector, AnythingNotSealedUnderThisKeyIsRefused) {
    qmtest::TempFolder dir;
    Protector mine(dir.File("a/secret.key"));
    Protector theirs(dir.File("b/secret.key"));
    std::optional<std::string> sealed = mine.Protect("secret");
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(theirs.Unprotect(*sealed));

    std::string changed = *sealed;
    // Six plain bytes seal to 38, so the flipped bit is in byte 19, within the cipher text at 16
    // to 21; the tag check has to catch it.
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(mine.Unprotect(changed));
    // The 37 bytes left still pass the length check, so this refusal too comes from the tag.
    EXPECT_FALSE(mine.Unprotect(sealed->substr(0, sealed->size() - 1)));
    // Six bytes and none are both under the minimum of 32 and are refused before the key file is
    // opened.
    EXPECT_FALSE(mine.Unprotect("secret"));
    EXPECT_FALSE(mine.Unprotect(""));
}

TEST(SecretProtector, AKeyFileOthersCanReadIsNeverUsed) {
    qmtest::TempFolder dir;
    const std::string keyFile = dir.File("secret.key");
    Protector protector(keyFile);
    std::optional<std::string> sealed = protector.Protect("secret");
    ASSERT_TRUE(sealed);
    ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
    EXPECT_FALSE(protector.Unprotect(*sealed));
    // Nor is it replaced by a new key behind the user's back.
    EXPECT_FALSE(protector.Protect("secret"));
    // The unchanged mode shows that Protect neither replaced the file nor tightened its
    // permissions.
    EXPECT_EQ(Mode(keyFile), 0644u);

    // A key file of the wrong size neither.
    const std::string shortKey = dir.File("short.key");
    std::ofstream(shortKey) << "0123456789";
    // With the mode and owner in order, the size of 10 bytes instead of 32 is what gets this file
    // refused.
    ASSERT_EQ(chmod(shortKey.c_str(), 0600), 0);
    EXPECT_FALSE(Protector(shortKey).Protect("secret"));
}

}  // namespace
