// Crowd driver: signs many agents in to a running server at once, spread over many sites, keeps
// them all connected and reports how long the sign-ins took, what the server holds for them and
// whether the server counts them all.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/PasswordHash.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeClient.h"
#include "tests/support/ScriptedAgent.h"

namespace {

using Clock = std::chrono::steady_clock;

// Deriving from ServerOptions lets ParseDriverArguments fill the server's fields through the base,
// while these three are reached by pointer. The initial values stand when an argument is not
// given.
struct Options : bench::ServerOptions {
    int agents = 10000;
    int sites = 100;
    int threads = 32;
};

// Numbers arrive through atoi, so text that is not a number becomes 0 and fails the lower bounds
// below. Requiring sites <= agents means no site is left without an agent.
bool ParseArguments(int argc, char** argv, Options& o) {
    if (!bench::ParseDriverArguments(
            argc, argv, o, {},
            {{"--agents", &o.agents}, {"--sites", &o.sites}, {"--threads", &o.threads}})) {
        return false;
    }
    if (o.connection.empty() || o.pipe.empty() || o.ca.empty() || o.agents < 1 ||
        o.agents > 20000 || o.sites < 1 || o.sites > o.agents || o.threads < 1 || o.threads > 256) {
        std::cerr << "usage: switchboard-crowd --connection STR --pipe PATH --ca CERT.der "
                     "[--address 127.0.0.1:PORT] [--agents N<=20000] [--sites S<=N] "
                     "[--threads T<=256] [--server-pid PID]\n";
        return false;
    }
    return true;
}

// Seeding, the agents' sign-in ids and the site counts all build the name here, so the three must
// keep agreeing on it.
std::string SiteName(int s) {
    return "CROWD" + std::to_string(s);
}
// Agent i belongs to site i % sites.
std::string AgentId(int i, int sites) {
    // With 100 sites, agent 205 signs in as "crowd205@CROWD5". Seed picks the site by the same
    // modulus; changing one alone would send agents to sites that do not hold their account.
    return "crowd" + std::to_string(i) + "@" + SiteName(i % sites);
}
constexpr const char* kPassword = "crowd pw";

std::string LocalAddress(int i) {
    return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// The sites and agents, in one transaction; every agent shares one low-cost hash.
bool Seed(const Options& o) {
    CSqlServerDL db(qm::FromUtf8(o.connection));
    if (!db.BeginTransaction())
        return false;
    // Hashed once, outside the loop, so that seeding thousands of users does not pay for a hash
    // each.
    const std::u16string hash = qm::FromUtf8(qm::HashPassword(kPassword, 1000));
    std::vector<std::u16string> siteIds(o.sites);
    for (int s = 0; s < o.sites; ++s) {
        const std::u16string name = qm::FromUtf8(SiteName(s));
        // The ID is read back because the user rows below refer to their site by ID, not by name.
        if (!db.Execute(u"INSERT INTO Sites (Name) VALUES (?)", {name}) ||
            !db.QueryValue(u"SELECT ID FROM Sites WHERE Name = ?", {name}, siteIds[s]))
            return false;
    }
    for (int i = 0; i < o.agents; ++i) {
        const std::string user = "crowd" + std::to_string(i);
        if (!db.Execute(u"INSERT INTO Users (DisplayName, UserName, Password, SiteID) VALUES "
                        u"(?, ?, ?, ?)",
                        {qm::FromUtf8("Crowd " + std::to_string(i)), qm::FromUtf8(user), hash,
                         siteIds[i % o.sites]}))
            return false;
    }
    return db.CommitTransaction();
}

// Agents the server counts on the site ("SOL": available, total).
int CountedAgents(const Options& o, int s) {
    std::string reply;
    platform::pipe::TransactOptions options;
    options.busyWaitMs = 5000;
    if (!platform::pipe::Transact(o.pipe, "SOL 2 " + SiteName(s), reply, options))
        return -1;
    const std::vector<std::string> tokens = qm::Tokenize(qm::TrimCopy(reply));
    // The total is the fourth token. A shorter reply gives -1, as a failed exchange does.
    return tokens.size() >= 4 ? std::atoi(tokens[3].c_str()) : -1;
}

// Expects nanoseconds in ascending order and returns milliseconds. Of 10 values, p = 0.5 takes
// index 5 and p = 0.99 index 9; the min keeps p = 1.0 from running past the end.
double Percentile(std::vector<int64_t>& sorted, double p) {
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()))] / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, o))
        return 2;
    const int port = std::atoi(o.address.c_str() + o.address.rfind(':') + 1);
    // One descriptor per agent, and a few more.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is raised, to 10064 for 10000 agents, and no further than the hard
    // limit.
    if (limit.rlim_cur < static_cast<rlim_t>(o.agents) + 64) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(o.agents) + 64);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (!Seed(o)) {
        std::cerr << "could not seed the sites and agents\n";
        return 1;
    }
    if (!CQMSecureConn::SetTrustedCertificate(o.ca)) {
        std::cerr << "cannot load the certificate " << o.ca << "\n";
        return 1;
    }
    // Read before any agent connects, so that the later difference is what the sign-ins added.
    const long rssBefore = o.serverPid > 0 ? bench::ResidentKiB(o.serverPid) : -1;

    // Declared outside the threads so that signed-in agents outlive them and are still held while
    // the server is counted and measured. Each thread writes only the slots it claimed, so no lock
    // is needed; a failed agent's slot stays null.
    std::vector<std::unique_ptr<agenttest::ScriptedAgent>> agents(o.agents);
    // One list per thread, so that recording a time needs no lock.
    std::vector<std::vector<int64_t>> times(o.threads);
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < o.threads; ++t) {
        threads.emplace_back([&, t] {
            // The atomic counter hands each index to exactly one thread, and a slow sign-in holds
            // up only its own thread. A thread ends once it draws an index past the last agent.
            for (int i = next++; i < o.agents; i = next++) {
                const auto begun = Clock::now();
                auto agent = std::make_unique<agenttest::ScriptedAgent>();
                // Each from an address of its own, as agents are: the sign-in throttle counts
                // attempts per address.
                if (!agent->ConnectFrom(port, LocalAddress(i)) ||
                    !agent->SignInAndRegister(AgentId(i, o.sites), kPassword)) {
                    ++failed;
                    continue;
                }
                // The time spans creating the agent, connecting, signing in and registering.
                // Failed attempts leave no time, so the percentiles describe successes only.
                times[t].push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun)
                        .count());
                agents[i] = std::move(agent);
            }
        });
    }
    // The lists and slots are read without locks below, which is sound only after every thread has
    // been joined.
    for (std::thread& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    long counted = 0;
    // A site that gave no usable answer adds 0 instead of taking 1 off, so the total falls short
    // and the run exits with 3.
    for (int s = 0; s < o.sites; ++s) counted += std::max(0, CountedAgents(o, s));
    std::vector<int64_t> all;
    for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
    // Percentile and the maximum, taken from the last element, both rely on this order.
    std::sort(all.begin(), all.end());

    std::printf("cores                 %u\n", std::thread::hardware_concurrency());
    std::printf("agents                %d on %d sites (%d failed to sign in)\n", o.agents, o.sites,
                failed.load());
    std::printf("sign-ins              %.1f s for all, %.0f per second, %d at a time\n", elapsed,
                all.size() / elapsed, o.threads);
    std::printf("sign-in ms            p50 %.1f  p99 %.1f  max %.1f\n", Percentile(all, 0.5),
                Percentile(all, 0.99), all.empty() ? 0.0 : all.back() / 1e6);
    std::printf("signed in, counted    %ld by the server's site counts\n", counted);
    if (o.serverPid > 0) {
        const long rssAfter = bench::ResidentKiB(o.serverPid);
        std::printf("server                %ld threads, VmRSS %ld KiB (%.1f KiB per agent)\n",
                    bench::ProcStatus(o.serverPid, "Threads"), rssAfter,
                    static_cast<double>(rssAfter - rssBefore) / o.agents);
    }
    // Success needs both no failed sign-in and a server count equal to the agents asked for.
    // Otherwise the exit code is 3, apart from 2 for bad arguments and 1 for a failed setup.
    return failed == 0 && counted == o.agents ? 0 : 3;
}
