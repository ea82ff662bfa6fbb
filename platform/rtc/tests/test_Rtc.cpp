// The platform's real-time communications client.
#include <gtest/gtest.h>

#include "platform/rtc/Rtc.h"

namespace {

TEST(RtcClient, IsNotAvailable) {
    std::string why;
    EXPECT_EQ(rtc::CreateClient(&why), nullptr);
    EXPECT_EQ(why, "not available");
    EXPECT_EQ(rtc::CreateClient(), nullptr);
}

}  // namespace
