/*
 * Tests the throttle that slows down repeated failed sign-ins and limits how they are logged. An
 * attempt runs from Begin, which admits it and gives its wait, to Finish, which says whether the
 * password was right. Failures are counted for the agent id and for the address, and both counts
 * fade with time. The clock is a variable of the fixture, so waits are compared as values and time
 * passes just when a test moves it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "switchboard/connections/SignInThrottle.h"

using namespace std::chrono_literals;
using switchboard::SignInThrottle;

namespace {

class Throttle : public ::testing::Test {
protected:
    Throttle() { Make(SignInThrottle::Limits()); }

    // Builds a new throttle, so a test that calls this with limits of its own starts with empty
    // counts.
    void Make(const SignInThrottle::Limits& limits) {
        m_limits = limits;
        // The clock reads m_now at each call, so moving that member moves the throttle's time.
        m_throttle = std::make_unique<SignInThrottle>(limits, [this] { return m_now; });
    }

    // One attempt that fails; its wait.
    std::chrono::milliseconds Fail(const std::string& id, const std::string& address) {
        SignInThrottle::Attempt attempt = m_throttle->Begin(id, address);
        EXPECT_TRUE(attempt.admitted) << id << " " << address;
        m_throttle->Finish(attempt, false);
        return attempt.delay;
    }
    // Looks at the wait without adding a failure. Finishing with success also clears the id's
    // count, so a second call for the same id may give a shorter wait.
    std::chrono::milliseconds NextDelay(const std::string& id, const std::string& address) {
        SignInThrottle::Attempt attempt = m_throttle->Begin(id, address);
        m_throttle->Finish(attempt, true);
        return attempt.delay;
    }

    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::time_point() + 1000h;
    SignInThrottle::Limits m_limits;
    std::unique_ptr<SignInThrottle> m_throttle;
};

TEST_F(Throttle, WaitIsFreeForAFewFailuresThenDoublesUpToTheCap) {
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 9; ++i) {
        waits.push_back(Fail("alice@sitea", ""));
    }
    // Three failures are free, then the wait doubles from 250 ms. The eighth attempt reaches the
    // cap of 4000 ms and the ninth stays there.
    const std::vector<std::chrono::milliseconds> expected = {0ms,    0ms,    0ms,    250ms, 500ms,
                                                             1000ms, 2000ms, 4000ms, 4000ms};
    EXPECT_EQ(waits, expected);
    // Ids are compared without regard to case, and the count goes on rising after the wait has
    // reached its cap.
    EXPECT_EQ(m_throttle->FailuresOfId("ALICE@SITEA"), 9);
}

TEST_F(Throttle, CountsFadeByOneFailurePerDecayInterval) {
    for (int i = 0; i < 5; ++i) {
        Fail("alice@sitea", "10.0.0.1");
    }
    // Counts fade in whole steps: one millisecond short of the interval all five failures still
    // stand.
    m_now += m_limits.decayInterval - 1ms;
    EXPECT_EQ(m_throttle->FailuresOfId("alice@sitea"), 5);
    m_now += 1ms;
    EXPECT_EQ(m_throttle->FailuresOfId("alice@sitea"), 4);
    EXPECT_EQ(m_throttle->FailuresOfAddress("10.0.0.1"), 4);
    // Two more intervals take the count from 4 to 2.
    m_now += 2 * m_limits.decayInterval;
    EXPECT_EQ(m_throttle->FailuresOfId("alice@sitea"), 2);
    // Below the free failures again: the next attempt does not wait.
    EXPECT_EQ(Fail("alice@sitea", "10.0.0.1"), 0ms);
    // The failure just added made the count 3; a hundred intervals bring it to zero and not below.
    m_now += 100 * m_limits.decayInterval;
    EXPECT_EQ(m_throttle->FailuresOfId("alice@sitea"), 0);
}

TEST_F(Throttle, IdsAndAddressesAreCountedApart) {
    for (int i = 0; i < 4; ++i) {
        Fail("alice@sitea", "10.0.0.1");
    }
    // The id waits from anywhere, the address for any id; the id's case does not matter.
    EXPECT_EQ(NextDelay("ALICE@SITEA", "10.0.0.2"), 500ms);
    // Bob has no failures, so this wait comes from the address, whose four failures give 500 ms,
    // as they do for an id.
    EXPECT_EQ(NextDelay("bob@sitea", "10.0.0.1"), 500ms);
    // The success just before did not charge Bob with the address's failures.
    EXPECT_EQ(NextDelay("bob@sitea", "10.0.0.2"), 0ms);
    // Guessing many ids from one address still meets the address's wait.
    for (int i = 0; i < 4; ++i) {
        Fail("guess" + std::to_string(i) + "@sitea", "10.0.0.3");
    }
    // A new id with no failures still waits, because the four earlier guesses all count for the
    // address.
    EXPECT_EQ(NextDelay("guess9@sitea", "10.0.0.3"), 500ms);
}

TEST_F(Throttle, RightPasswordAlwaysGetsInAndClearsTheIdOnly) {
    for (int i = 0; i < 20; ++i) {
        Fail("alice@sitea", "10.0.0.66");
    }
    // The real agent elsewhere waits at most the cap and signs in.
    SignInThrottle::Attempt right = m_throttle->Begin("alice@sitea", "10.0.0.5");
    EXPECT_TRUE(right.admitted);
    // Twenty failures would double the wait far beyond the cap, so the cap is what an agent at a
    // new address meets at worst.
    EXPECT_EQ(right.delay, m_limits.maxDelay);
    m_throttle->Finish(right, true);
    EXPECT_EQ(m_throttle->FailuresOfId("alice@sitea"), 0);
    // The successful attempt leaves no failure behind at its own address.
    EXPECT_EQ(m_throttle->FailuresOfAddress("10.0.0.5"), 0);
    EXPECT_EQ(NextDelay("alice@sitea", "10.0.0.5"), 0ms);
    // The guesser's address stays slowed down, whoever it signs in as.
    SignInThrottle::Attempt own = m_throttle->Begin("mallory@sitea", "10.0.0.66");
    m_throttle->Finish(own, true);
    // The count is still exactly 20: a success from this address neither adds a failure nor clears
    // the earlier ones, so signing in to an account of one's own does not reset it.
    EXPECT_EQ(m_throttle->FailuresOfAddress("10.0.0.66"), 20);
}

TEST_F(Throttle, OnlyAFewAttemptsOfAnAddressWaitAtOnce) {
    // Uses up the free failures, so that the attempts below have to wait.
    for (int i = 0; i < 3; ++i) {
        Fail("alice@sitea", "10.0.0.9");
    }
    std::vector<SignInThrottle::Attempt> waiting;
    for (int i = 0; i < m_limits.maxWaitingPerAddress; ++i) {
        // Kept without a Finish, so that they go on holding the places of this address.
        waiting.push_back(m_throttle->Begin("alice@sitea", "10.0.0.9"));
        EXPECT_TRUE(waiting.back().admitted);
        EXPECT_GT(waiting.back().delay, 0ms);
    }
    // Parallel attempts count from their start: each waits longer than the one before.
    EXPECT_LT(waiting[0].delay, waiting[1].delay);
    const int counted = m_throttle->FailuresOfId("alice@sitea");
    SignInThrottle::Attempt refused = m_throttle->Begin("alice@sitea", "10.0.0.9");
    EXPECT_FALSE(refused.admitted);
    // A refused attempt may be finished like an admitted one, but must not change the count.
    // Otherwise refusals would lengthen the id's wait.
    m_throttle->Finish(refused, false);
    EXPECT_EQ(m_throttle->FailuresOfId("alice@sitea"), counted);
    // Another address is not affected, and a finished wait frees a place.
    EXPECT_TRUE(m_throttle->Begin("alice@sitea", "10.0.0.10").admitted);
    // A failed Finish gives the place back just as a successful one would.
    m_throttle->Finish(waiting[0], false);
    EXPECT_TRUE(m_throttle->Begin("alice@sitea", "10.0.0.9").admitted);
}

TEST_F(Throttle, TableIsCappedAndDropsTheOldestEntries) {
    SignInThrottle::Limits limits;
    limits.maxEntries = 6;
    Make(limits);
    // Five failures make this entry the heaviest, but also the oldest.
    for (int i = 0; i < 5; ++i) {
        Fail("old@sitea", "");
    }
    for (int i = 0; i < 100; ++i) {
        Fail("agent" + std::to_string(i) + "@sitea", "10.0.1." + std::to_string(i));
        // Each round brings a new id and a new address, so the cap is tested long before the
        // hundred rounds end.
        EXPECT_LE(m_throttle->Entries(), 6u);
    }
    // Age decides what is dropped, not the number of failures: the entry with five is gone while
    // the newest, with one, remains.
    EXPECT_EQ(m_throttle->FailuresOfId("old@sitea"), 0);
    EXPECT_EQ(m_throttle->FailuresOfId("agent99@sitea"), 1);
    EXPECT_EQ(m_throttle->FailuresOfAddress("10.0.1.99"), 1);
    // Long ids share an entry rather than grow it.
    Fail(std::string(100000, 'x') + "1", "");
    Fail(std::string(100000, 'x') + "2", "");
    // The two ids differ in their last character and this one lacks it, yet all three meet in one
    // entry, so just a limited leading part of an id can count.
    EXPECT_EQ(m_throttle->FailuresOfId(std::string(100000, 'x')), 2);
}

TEST_F(Throttle, FailureLinesAreRateLimitedAndReportWhatTheyLeftOut) {
    SignInThrottle::Limits limits;
    limits.logLinesPerWindow = 2;
    Make(limits);
    auto failure = [&](const std::string& id) {
        return m_throttle->Finish(m_throttle->Begin(id, "10.0.0.1"), false);
    };
    EXPECT_TRUE(failure("a@s").log);
    EXPECT_TRUE(failure("b@s").log);
    // The first two failures used up the window's lines. This one and the two after it are counted
    // but not logged.
    EXPECT_FALSE(failure("c@s").log);
    EXPECT_FALSE(failure("d@s").log);
    EXPECT_FALSE(failure("d@s").log);
    m_now += limits.logWindow;
    SignInThrottle::Failure next = failure("e@s");
    EXPECT_TRUE(next.log);
    // The three left out are one of C@S and two of D@S.
    EXPECT_EQ(next.unlogged, 3u);
    // Named, the most frequent first.
    EXPECT_EQ(next.unloggedNames, "D@S from 10.0.0.1 (2), C@S from 10.0.0.1 (1)");
    // The previous line took the report with it, so this one has nothing left to mention.
    EXPECT_EQ(failure("f@s").unlogged, 0u);
    // Successes are never logged as failures.
    EXPECT_FALSE(m_throttle->Finish(m_throttle->Begin("g@s", ""), true).log);
}

TEST_F(Throttle, GuessesLeftOutOfTheLogAreNamedOnceTheirWindowHasPassed) {
    SignInThrottle::Limits limits;
    limits.logLinesPerWindow = 2;
    Make(limits);
    // Other failures use the window's lines; then a run of guesses at one account.
    for (const char* id : {"x@s", "y@s"}) {
        EXPECT_TRUE(m_throttle->Finish(m_throttle->Begin(id, "10.0.0.2"), false).log);
    }
    // The window's two lines are already spent, so all thirty go unlogged.
    for (int i = 0; i < 30; ++i) {
        m_throttle->Finish(m_throttle->Begin("alice@site", "10.0.0.9"), false);
    }
    for (int i = 0; i < 12; ++i) {
        m_throttle->Finish(m_throttle->Begin("u" + std::to_string(i) + "@s", ""), false);
    }
    // The window is still running, so nothing is reported yet and nothing is lost.
    EXPECT_EQ(m_throttle->TakeUnloggedReport(), "");
    m_now += limits.logWindow;
    // Without any further failure, the report comes by itself, once.
    EXPECT_EQ(m_throttle->TakeUnloggedReport(),
              "42 failed sign-ins were not logged: ALICE@SITE from 10.0.0.9 (30), U0@S from an "
              "unknown address (1), U10@S from an unknown address (1), U11@S from an unknown "
              "address (1), U1@S from an unknown address (1), U2@S from an unknown address (1), "
              "U3@S from an unknown address (1), U4@S from an unknown address (1), U5@S from an "
              "unknown address (1), U6@S from an unknown address (1), 3 others");
    // Taking the report empties it. It held 30 + 12 = 42 failures under 13 names, of which ten
    // were listed and U7, U8 and U9 became the "3 others". Equal counts are in text order, where a
    // digit sorts before "@", so U10@S and U11@S precede U1@S.
    EXPECT_EQ(m_throttle->TakeUnloggedReport(), "");
    // The report was the new window's first line.
    EXPECT_TRUE(m_throttle->Finish(m_throttle->Begin("z@s", ""), false).log);
    // The report and the line before this one make up the new window's two lines.
    EXPECT_FALSE(m_throttle->Finish(m_throttle->Begin("z@s", ""), false).log);
}

}  // namespace

TEST_F(Throttle, TheSummaryComesOncePerPeriodAndNamesTheMostFailedFirstAndCountsTheRest) {
    EXPECT_EQ(m_throttle->TakeSummary(60s), "") << "no failure, no summary";
    // Successes are not failures.
    NextDelay("bob@s", "10.0.0.9");
    // More names than a summary lists: one each, and the guessed account most.
    const size_t others = SignInThrottle::kSummaryNames + 5;
    for (size_t i = 0; i < others; ++i) {
        Fail("noise" + std::to_string(i) + "@s",
             "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    }
    for (int i = 0; i < 7; ++i) {
        m_throttle->Finish(m_throttle->Begin("alice@s", "10.0.0." + std::to_string(1 + i % 2)),
                           false);
    }
    m_now += 59s;
    // Asking too early must not use up the counts, as the next call still expects them all.
    EXPECT_EQ(m_throttle->TakeSummary(60s), "") << "not yet";
    m_now += 1s;
    const std::string summary = m_throttle->TakeSummary(60s);
    // A search from position 0 makes this a test of the beginning. The total is Alice's seven plus
    // one for each other name.
    EXPECT_EQ(summary.rfind("Failed sign-ins in the last 60 s: " + std::to_string(others + 7) +
                                "; by agent: ALICE@S (7), NOISE0@S (1), ",
                            0),
              0u)
        << summary;
    EXPECT_NE(summary.find(", 6 more; by address: 10.0.0.1 (4), 10.0.0.2 (3), 10.1.0.0 (1)"),
              std::string::npos)
        << summary;
    // Bob's attempt succeeded, so he must not appear among the failures.
    EXPECT_EQ(summary.find("BOB"), std::string::npos);
    EXPECT_TRUE(summary.ends_with(", 7 more")) << summary;
    // Counted afresh from the next failure on.
    EXPECT_EQ(m_throttle->TakeSummary(60s), "");
    Fail("carol@s", "10.0.0.3");
    // The failure above opens a new period, so a full 60 seconds from it are enough for the next
    // summary, which holds no trace of the last one.
    m_now += 60s;
    EXPECT_EQ(
        m_throttle->TakeSummary(60s),
        "Failed sign-ins in the last 60 s: 1; by agent: CAROL@S (1); by address: 10.0.0.3 (1)");
}
