/*
 * Checks how long the pauses after failed accepts are and which errno values count as a shortage
 * of resources.
 */
#include "common/AcceptExhaustion.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

TEST(AcceptExhaustion, PausesDoubleUpToASecondAndStartAgainAfterASuccess) {
    CAcceptExhaustion exhaustion("accept");
    std::vector<int> pauses;
    for (int i = 0; i < 9; ++i) {
        pauses.push_back(exhaustion.Failed(EMFILE));
    }
    // Doubling from 10 reaches 640; the next step, 1280, is held at 1000.
    EXPECT_EQ(pauses, (std::vector<int>{10, 20, 40, 80, 160, 320, 640, 1000, 1000}));
    exhaustion.Ended();
    EXPECT_EQ(exhaustion.Failed(ENFILE), 10);
}

TEST(AcceptExhaustion, OnlyAWantOfResourcesPasses) {
    for (int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        EXPECT_TRUE(CAcceptExhaustion::IsExhaustion(error)) << error;
    }
    // Errors of the socket or of one connection are no shortage.
    for (int error : {EBADF, EINVAL, ENOTSOCK, ECONNABORTED}) {
        EXPECT_FALSE(CAcceptExhaustion::IsExhaustion(error)) << error;
    }
}
