/*
 * Checks how ApplySettings turns key and value pairs into a ServerSettings, and how SplitAddress
 * divides an address into host and port. The tests start from a default ServerSettings, apply a
 * few keys and compare; a number that is unreadable or out of range must leave the default in
 * place. The visitor timeouts live outside the struct, in shared state read through
 * GetVisitorTimeouts, so the test that changes them has to reset them itself.
 */
#include <gtest/gtest.h>

#include "switchboard/process/ServerSettings.h"
#include "switchboard/registry/VisitorTimeouts.h"

using namespace switchboard;

TEST(ServerSettings, DefaultsApplyWhenKeysAreEmptyOrAbsent) {
    ServerSettings s;
    // Address is present but empty and the keys checked below are absent, so both ways of not
    // giving a value must end at the defaults.
    ApplySettings({{"Address", ""}, {"ConnectionString", "Provider=SQLite;Data Source=x"}}, s);
    EXPECT_EQ(s.Address, "localhost:5258");
    EXPECT_EQ(s.AgentVersion, "4.0.0.0");
    EXPECT_EQ(s.ConnectionString, "Provider=SQLite;Data Source=x");
    EXPECT_TRUE(s.AnalyticsEnabled);
    EXPECT_EQ(s.PipePath, "/run/quillmere/quillmerevcpipe");
    EXPECT_EQ(s.MaxLineLength, 65536u);
    EXPECT_EQ(s.MaxPayloadLength, 16u * 1024 * 1024);
    EXPECT_EQ(s.MaxConnections, 1000u);
    EXPECT_EQ(s.MaxPendingSignIns, 4096u);
    EXPECT_EQ(s.MaxPendingSignInsPerAddress, 64u);
    EXPECT_EQ(s.FailedSignInReportSeconds, 60u);
    EXPECT_EQ(s.MaxQueuedOutput, 4u * 1024 * 1024);
    EXPECT_EQ(s.SendTimeout, 120u);
    EXPECT_EQ(s.PipeWorkers, 8u);
    EXPECT_EQ(s.AnalyticsQueueSize, 100000u);
    EXPECT_EQ(s.MaxBufferedBytes, 256u * 1024 * 1024);
}

TEST(ServerSettings, DisableAnalyticsTable) {
    // The key is a negative, so the expected flag is the inverse of the value: yes, TRUE and 1
    // switch analytics off, while 0, no and an empty value leave them on.
    const std::pair<std::string, bool> cases[] = {{"yes", false}, {"TRUE", false}, {"1", false},
                                                  {"0", true},    {"no", true},    {"", true}};
    for (const auto& [value, enabled] : cases) {
        // A fresh struct for each case, or a false left by one value could pass for the result of
        // the next.
        ServerSettings s;
        ApplySettings({{"DisableAnalytics", value}}, s);
        EXPECT_EQ(s.AnalyticsEnabled, enabled) << value;
    }
}

TEST(ServerSettings, SplitAddressFillsEmptyParts) {
    struct Case {
        std::string address, host, port;
    };
    // The missing half is filled in: ":6000" keeps its port and gets localhost, while "host" and
    // "host:" both get 5258, so a trailing colon counts as no port.
    const Case cases[] = {
        {":6000", "localhost", "6000"}, {"chat.example.com:7000", "chat.example.com", "7000"},
        {"host", "host", "5258"},       {"host:", "host", "5258"},
        {"", "localhost", "5258"},
    };
    for (const Case& c : cases) {
        std::string host, port;
        SplitAddress(c.address, host, port);
        EXPECT_EQ(host, c.host) << c.address;
        EXPECT_EQ(port, c.port) << c.address;
    }
}

TEST(ServerSettings, CapsAreSettings) {
    ServerSettings s;
    // One call mixes good and bad values: "junk" and "0" must keep the defaults of their own keys
    // without stopping the keys around them from being applied.
    ApplySettings({{"MaxLineLength", "1024"},
                   {"MaxPayloadLength", "junk"},
                   {"MaxConnections", "50"},
                   {"MaxQueuedOutput", "0"},
                   {"SendTimeout", "30"},
                   {"PipeWorkers", "3"},
                   {"AnalyticsQueueSize", "7"},
                   {"MaxBufferedBytes", "1048576"}},
                  s);
    EXPECT_EQ(s.MaxLineLength, 1024u);
    EXPECT_EQ(s.MaxPayloadLength, 16u * 1024 * 1024);
    EXPECT_EQ(s.MaxConnections, 50u);
    EXPECT_EQ(s.MaxQueuedOutput, 4u * 1024 * 1024) << "0 is no bound to take";
    EXPECT_EQ(s.SendTimeout, 30u);
    EXPECT_EQ(s.PipeWorkers, 3u);
    EXPECT_EQ(s.AnalyticsQueueSize, 7u);
    EXPECT_EQ(s.MaxBufferedBytes, 1048576u);
}

// How long a silent visitor is kept: a day at most, a value that is none keeps the one before.
TEST(ServerSettings, VisitorSilenceSecondsSetsTheSweepersSpan) {
    // 86400 is the last value taken; 86401 is refused and leaves the 60 that a default
    // VisitorTimeouts holds.
    const std::pair<std::string, int64_t> cases[] = {{"15", 15},    {"0", 60},        {"junk", 60},
                                                     {"86401", 60}, {"86400", 86400}, {"", 60}};
    for (const auto& [value, seconds] : cases) {
        // The value goes to shared state and not to s. Without this reset the 15 of the first case
        // would still stand when the second case's 0 is refused, and the expected 60 would not be
        // found.
        SetVisitorTimeoutsForTesting(VisitorTimeouts{});
        ServerSettings s;
        ApplySettings({{"VisitorSilenceSeconds", value}}, s);
        EXPECT_EQ(GetVisitorTimeouts().VisitorSilenceSeconds, seconds) << value;
        // The chat page's span is a value of its own and must not move with the visitor's.
        EXPECT_EQ(GetVisitorTimeouts().ChatPageSilenceSeconds,
                  VisitorTimeouts{}.ChatPageSilenceSeconds);
    }
    // Leaves the defaults behind for tests that run later in the same process.
    SetVisitorTimeoutsForTesting(VisitorTimeouts{});
}

TEST(ServerSettings, PasswordHashRoundsWithinTheHashersBounds) {
    // The accepted 10000000 and the refused 99999999 place the upper bound between them; 0, text
    // and an empty value keep kPasswordHashIterations.
    const std::pair<std::string, int> cases[] = {
        {"", qm::kPasswordHashIterations},         {"1000", 1000},
        {"0", qm::kPasswordHashIterations},        {"x", qm::kPasswordHashIterations},
        {"99999999", qm::kPasswordHashIterations}, {"10000000", 10000000},
    };
    for (const auto& [value, rounds] : cases) {
        ServerSettings s;
        ApplySettings({{"PasswordHashIterations", value}}, s);
        EXPECT_EQ(s.PasswordHashIterations, rounds) << value;
    }
}
