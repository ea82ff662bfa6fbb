// The keys an agent was given for session connections.
#include <gtest/gtest.h>

#include <string>

#include "switchboard/connections/SessionGrants.h"

namespace {

TEST(SessionGrants, AnAgentHoldsItsNewestKeysUntilItGoes) {
    using namespace switchboard;
    GrantSessionKey("Grace@SiteG", "~first@SITEG");
    EXPECT_TRUE(IsSessionKeyGranted("GRACE@SITEG", "~first@SITEG"));
    EXPECT_FALSE(IsSessionKeyGranted("HEIDI@SITEG", "~first@SITEG"));
    EXPECT_FALSE(IsSessionKeyGranted("GRACE@SITEG", "~FIRST@SITEG")) << "keys keep their case";

    // Granting a held key again does not make it newer; past the bound the oldest goes.
    for (int i = 0; i < 4095; ++i) {
        GrantSessionKey("GRACE@SITEG", "key" + std::to_string(i));
    }
    GrantSessionKey("GRACE@SITEG", "~first@SITEG");
    EXPECT_TRUE(IsSessionKeyGranted("GRACE@SITEG", "~first@SITEG"));
    GrantSessionKey("GRACE@SITEG", "newest");
    EXPECT_FALSE(IsSessionKeyGranted("GRACE@SITEG", "~first@SITEG"));
    EXPECT_TRUE(IsSessionKeyGranted("GRACE@SITEG", "key0"));
    EXPECT_TRUE(IsSessionKeyGranted("GRACE@SITEG", "newest"));

    RevokeAgentGrants("grace@siteg");
    EXPECT_FALSE(IsSessionKeyGranted("GRACE@SITEG", "newest"));
    GrantSessionKey("", "x");
    GrantSessionKey("GRACE@SITEG", "");
    EXPECT_FALSE(IsSessionKeyGranted("GRACE@SITEG", ""));
}

}  // namespace
