// Fibers on one thread: turns in the order of resumes and suspends, each with its own stack.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/isapi/host/Fiber.h"

using platform::isapi::Fiber;
using platform::isapi::FiberStacks;

namespace {

// What a frame holds across a suspend stays its own while the other fibers run on theirs.
std::string Fill(char c, Fiber*& self, int depth) {
    char frame[4096];
    std::memset(frame, c, sizeof frame);
    if (depth > 0) {
        return Fill(c, self, depth - 1) + frame[17];
    }
    self->Suspend();
    return std::string(frame, 3);
}

TEST(Fiber, FibersTakeTurnsWithTheirThreadAndKeepTheirOwnStacks) {
    FiberStacks stacks(256 * 1024);
    std::vector<std::string> trace;
    Fiber* a = nullptr;
    Fiber* b = nullptr;
    Fiber first(stacks, [&] {
        trace.push_back("a1");
        trace.push_back("a2 " + Fill('a', a, 8));
    });
    Fiber second(stacks, [&] {
        trace.push_back("b1");
        b->Suspend();
        trace.push_back("b2 " + Fill('b', b, 8));
        trace.push_back("b3");
    });
    a = &first;
    b = &second;
    EXPECT_TRUE(first.Resume());
    EXPECT_TRUE(second.Resume());
    EXPECT_TRUE(second.Resume());
    EXPECT_FALSE(first.Resume());
    EXPECT_TRUE(first.Finished());
    EXPECT_FALSE(second.Finished());
    EXPECT_FALSE(second.Resume());
    // An ended fiber does not run again.
    EXPECT_FALSE(first.Resume());
    EXPECT_EQ(trace,
              (std::vector<std::string>{"a1", "b1", "a2 aaaaaaaaaaa", "b2 bbbbbbbbbbb", "b3"}));
}

TEST(Fiber, AnExceptionCaughtInsideAFiberStaysThereAndItsStackServesTheNext) {
    FiberStacks stacks(64 * 1024);
    std::string caught;
    Fiber* self = nullptr;
    Fiber thrower(stacks, [&] {
        try {
            self->Suspend();
            throw std::runtime_error("inside");
        } catch (const std::exception& e) {
            caught = e.what();
        }
    });
    self = &thrower;
    EXPECT_TRUE(thrower.Resume());
    EXPECT_FALSE(thrower.Resume());
    EXPECT_EQ(caught, "inside");
    // A thousand fibers one after the other run on the one stack given back each time.
    std::vector<const void*> places;
    for (int i = 0; i < 1000; ++i) {
        Fiber next(stacks, [&] {
            volatile char local = 0;
            places.push_back(const_cast<const char*>(&local));
        });
        EXPECT_FALSE(next.Resume());
    }
    ASSERT_EQ(places.size(), 1000u);
    EXPECT_EQ(places.front(), places.back());
}

int Deeper(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return depth > 1000000 ? frame[0] : Deeper(depth + 1) + frame[0];
}

// A fiber that overflows its stack meets the guard page below it, not its neighbour's memory.
TEST(FiberDeathTest, AnOverflowFaultsOnTheGuardPage) {
    EXPECT_DEATH(
        {
            FiberStacks stacks(64 * 1024);
            Fiber deep(stacks, [] { Deeper(0); });
            deep.Resume();
        },
        "");
}

}  // namespace
