// sweeper-hold: how long the stale-visitor sweep keeps request threads from the visitor map.
//   sweeper-hold [--visitors=20000] [--seconds=3] [--stale=0]
// Fills the live registry with V visitors (a share --stale of them silent for longer than the
// sweep allows, replaced after each round), then runs sweep rounds while a prober thread takes
// a visitor's record (its stripe of the map) again and again as a request would, for S seconds of
// rounds back to back. Prints the time of a round and the longest and 99th-percentile wait of the
// prober, in milliseconds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "switchboard/registry/LiveRegistry.h"
#include "switchboard/visitors/StaleVisitorsThread.h"

using namespace switchboard;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void AddVisitors(int from, int count, int64_t lastRequest) {
    for (int i = from; i < from + count; ++i) {
        VisitorRecord record;
        record.SiteName = "LOAD";
        record.LastRequestTime = lastRequest;
        record.VisitStartTime = lastRequest;
        record.IpAddress = "10.0." + std::to_string(i / 250 % 250) + "." + std::to_string(i % 250);
        record.PageUrl = "http://shop.example/p" + std::to_string(i % 50);
        record.CurrentPage = "gid=LOAD&url=" + record.PageUrl;
        record.VisitedPages.emplace_back(lastRequest, record.PageUrl);
        AddVisitorRecord("V" + std::to_string(i), record);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int visitors = 20000;
    double seconds = 3;
    double stale = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--visitors=", 11) == 0)
            visitors = std::atoi(argv[i] + 11);
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            seconds = std::atof(argv[i] + 10);
        if (std::strncmp(argv[i], "--stale=", 8) == 0)
            stale = std::atof(argv[i] + 8);
    }
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const int staleCount = static_cast<int>(visitors * stale);
    AddVisitors(0, visitors - staleCount, now + 3600);  // fresh for the whole run
    int next = visitors;
    CStaleVisitorsThread sweeper;

    std::atomic<bool> stop{false};
    std::vector<double> waits;
    std::thread prober([&] {
        while (!stop) {
            const auto before = Clock::now();
            // What a request about one visitor waits for.
            UpdateVisitorRecord("V0", [](VisitorRecord&) {});
            waits.push_back(Ms(Clock::now() - before));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<double> roundTimes;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        AddVisitors(next, staleCount, now - 3600);
        next += staleCount;
        const auto before = Clock::now();
        sweeper.SweepOnce();
        roundTimes.push_back(Ms(Clock::now() - before));
    }
    stop = true;
    prober.join();
    std::sort(waits.begin(), waits.end());
    std::sort(roundTimes.begin(), roundTimes.end());
    const double p99 =
        waits.empty() ? 0 : waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
    std::printf(
        "visitors %d (%d stale a round), %zu rounds: round ms median %.2f max %.2f; "
        "a request's wait for a visitor's record ms p99 %.3f max %.3f (%zu probes)\n",
        visitors, staleCount, roundTimes.size(), roundTimes[roundTimes.size() / 2],
        roundTimes.back(), p99, waits.empty() ? 0 : waits.back(), waits.size());
    ClearRegistryForTesting();
    return 0;
}
