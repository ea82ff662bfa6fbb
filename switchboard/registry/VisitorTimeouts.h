#pragma once

#include <cstdint>

// The time spans that decide when a visitor or a chat page counts as gone, in one place so that
// tests can shorten them. Read by the sweeper at every round.
namespace switchboard {

struct VisitorTimeouts {
    // Pause between two rounds of the stale-visitor sweeper.
    int64_t SweepIntervalMs = 3500;
    // A visitor whose monitoring script has been silent for longer is dropped.
    int64_t VisitorSilenceSeconds = 60;
    // A chat whose page has stopped polling for longer is ended.
    int64_t ChatPageSilenceSeconds = 45;
};

// The spans in force.
VisitorTimeouts GetVisitorTimeouts();
// Replaces the spans (app.ini's VisitorSilenceSeconds, at start).
void SetVisitorTimeouts(const VisitorTimeouts& timeouts);
// For tests only: replaces the spans; the defaults come back with VisitorTimeouts{}.
void SetVisitorTimeoutsForTesting(const VisitorTimeouts& timeouts);

}  // namespace switchboard
