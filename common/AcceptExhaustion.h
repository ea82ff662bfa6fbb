#pragma once

#include <cstdint>
#include <string>

// While descriptors (or kernel memory) are exhausted, accept fails at once, again and again. An
// acceptor keeps one of these: the first failure of such a run is logged once, each further try
// comes after a pause that doubles up to a second, and the first accept that works ends the run
// with one more line.
class CAcceptExhaustion {
public:
    static constexpr int kFirstPauseMs = 10;
    static constexpr int kMostPauseMs = 1000;

    // what names the failing call in the log ("The Accept command failed").
    explicit CAcceptExhaustion(std::string what);

    // Whether accept's error is one that passes once something is freed.
    static bool IsExhaustion(int error);
    // A failure for want of resources: logs the first of a run; returns how long to pause.
    int Failed(int error);
    // An accept worked: the end of a run, if one was going on.
    void Ended();

private:
    std::string m_what;
    uint64_t m_failures = 0;
    int m_pauseMs = kFirstPauseMs;
};
