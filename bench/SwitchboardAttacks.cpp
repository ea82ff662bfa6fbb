// Attack driver for a running server: a churn of empty connections beside a trickle of sign-ins
// and pipe requests, a console that stops reading while the site's visitor is tracked, and large
// frames before sign-in. It prints what the server's /proc shows before and after each, and how
// the server's other users fared meanwhile.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/QMSecureConn.h"
#include "platform/pipe/PipeClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedAgent.h"

namespace {

using Clock = std::chrono::steady_clock;
using agenttest::Received;
using agenttest::ScriptedAgent;

struct Options {
    int port = 5258;
    std::string pipe;
    std::string site = "ATTACK";
    std::string ca;
    std::string reader;  // user@site and password of the console that keeps reading
    std::string readerPassword;
    std::string staller;  // and of the one that stops
    std::string stallerPassword;
    int serverPid = 0;
    // Total over all the clients, not per client: 40000 cycles with 8 clients make 5000 each.
    int cycles = 40000;
    int clients = 8;
    int peers = 60;
};

// The two maps hold pointers into o, so a matched name writes straight to its field and an option
// that is not given keeps its default. Numbers go through atoi, which turns text that is no number
// into 0; for --server-pid the check at the end then refuses it.
bool ParseArguments(int argc, char** argv, Options& o) {
    const std::map<std::string, std::string*> texts = {{"--pipe", &o.pipe},
                                                       {"--site", &o.site},
                                                       {"--ca", &o.ca},
                                                       {"--reader", &o.reader},
                                                       {"--reader-password", &o.readerPassword},
                                                       {"--staller", &o.staller},
                                                       {"--staller-password", &o.stallerPassword}};
    const std::map<std::string, int*> numbers = {{"--port", &o.port},
                                                 {"--server-pid", &o.serverPid},
                                                 {"--cycles", &o.cycles},
                                                 {"--clients", &o.clients},
                                                 {"--peers", &o.peers}};
    // Arguments are taken as name and value pairs. A last name without a value is not read here;
    // the parity check below catches it, since argc counts the program too: three pairs give 7,
    // and "--port 5258 --pipe" gives 4, which is even.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (auto text = texts.find(name); text != texts.end()) {
            *text->second = argv[i + 1];
        } else if (auto number = numbers.find(name); number != numbers.end()) {
            *number->second = std::atoi(argv[i + 1]);
        } else {
            std::cerr << "unknown argument " << name << "\n";
            return false;
        }
    }
    if (argc % 2 == 0 || o.pipe.empty() || o.serverPid <= 0 || o.reader.empty() ||
        o.staller.empty()) {
        std::cerr << "usage: switchboard-attacks --port P --pipe PATH --server-pid PID --ca DER "
                     "--reader ID --reader-password PW --staller ID --staller-password PW "
                     "[--cycles N] [--clients N] [--peers N]\n";
        return false;
    }
    return true;
}

// One reading of the server process. Churn also uses it to hold the highest value of each figure,
// so there the three numbers may come from different moments.
struct Resources {
    long threads = 0;
    long mappings = 0;
    long rssKiB = 0;
};

// Every figure starts at 0 and stays there if /proc cannot be read, for example because the
// process has ended, so zeros in the output mean no reading rather than no use.
Resources Measure(int pid) {
    Resources r;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        // rfind with position 0 is a prefix test. "Threads:" is 8 characters and "VmRSS:" is 6, so
        // the offsets land just behind the colon, and atol skips the blanks before the number.
        if (line.rfind("Threads:", 0) == 0) {
            r.threads = std::atol(line.c_str() + 8);
        } else if (line.rfind("VmRSS:", 0) == 0) {
            r.rssKiB = std::atol(line.c_str() + 6);
        }
    }
    std::ifstream maps(proc + "/maps");
    // The file has one line for each mapping, so counting lines is enough.
    for (std::string line; std::getline(maps, line);) {
        ++r.mappings;
    }
    return r;
}

void Print(const char* label, const Resources& r) {
    std::printf("  %-26s threads %5ld   mappings %6ld   RSS %8ld KiB\n", label, r.threads,
                r.mappings, r.rssKiB);
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One pipe request; its reply (empty on failure) and how long it took.
std::string Ask(const Options& o, const std::string& request, double* seconds = nullptr) {
    std::string reply;
    platform::pipe::TransactOptions options;
    // With a single try, a refused request shows up as a failure, not as a slow success.
    options.tries = 1;
    const Clock::time_point start = Clock::now();
    platform::pipe::Transact(o.pipe, request, reply, options);
    if (seconds != nullptr) {
        *seconds = Seconds(Clock::now() - start);
    }
    return reply;
}

// Null when either the connection or the sign-in fails. The caller owns the agent, and dropping
// the pointer destroys it. Only SlowReader passes a receive buffer size, for the console that is
// to stall.
std::unique_ptr<ScriptedAgent> SignIn(const Options& o, const std::string& id,
                                      const std::string& password, int receiveBuffer = 0) {
    auto agent = std::make_unique<ScriptedAgent>();
    if (!agent->ConnectFrom(o.port, "127.0.0.1", receiveBuffer) ||
        !agent->SignInAndRegister(id, password)) {
        return nullptr;
    }
    return agent;
}

// Waits up to the time for the server to come back near the resources it had before.
Resources Settle(const Options& o, const Resources& before, double& seconds) {
    const Clock::time_point start = Clock::now();
    Resources now = Measure(o.serverPid);
    // Threads and mappings must both be close to the earlier reading: from 20 threads and 900
    // mappings, the wait ends at 22 and 1100 or fewer. RSS is not waited for, because an allocator
    // may keep freed memory. After 60 seconds the last reading is returned as it is, and only the
    // figures tell that the server did not settle.
    while (Clock::now() - start < std::chrono::seconds(60) &&
           !(now.threads <= before.threads + 2 && now.mappings <= before.mappings + 200)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = Measure(o.serverPid);
    }
    seconds = Seconds(Clock::now() - start);
    return now;
}

void Churn(const Options& o) {
    std::printf(
        "churn: %d connect-and-close cycles from %d clients, with sign-ins and pipe "
        "requests beside them\n",
        o.cycles, o.clients);
    const std::string solRequest = "SOL2 2 " + o.site;
    const Resources before = Measure(o.serverPid);
    Print("before", before);
    std::atomic<int> failed{0};
    // Set to the full number before any thread starts, so the loop below cannot see 0 while
    // clients are still being created.
    std::atomic<int> running{o.clients};
    std::vector<std::thread> clients;
    const Clock::time_point start = Clock::now();
    for (int c = 0; c < o.clients; ++c) {
        // c is captured by value because the loop goes on changing it. The other captures are
        // references to locals, which hold only because the threads are joined before the function
        // returns.
        clients.emplace_back([&, c] {
            // The clients share the cycles by stride: with 8 clients, client 3 takes 3, 11, 19 and
            // so on, so no counter is needed between them.
            for (int i = c; i < o.cycles; i += o.clients) {
                if (!nettest::ConnectAndClose(o.port, i % 2 == 0)) {
                    ++failed;
                }
            }
            --running;
        });
    }
    int requests = 0;
    int requestFailures = 0;
    int signIns = 0;
    int signInFailures = 0;
    double slowest = 0;
    Resources peak = before;
    // This thread plays the ordinary users while the clients churn. Each round makes a pipe
    // request, a reading and a pause, so a peak shorter than a round can be missed.
    while (running > 0) {
        double seconds = 0;
        ++requests;
        if (Ask(o, solRequest, &seconds).rfind("SOL_R", 0) != 0) {
            ++requestFailures;
        }
        slowest = std::max(slowest, seconds);
        if (requests % 20 == 0) {
            ++signIns;
            // The returned agent is a temporary that is destroyed as soon as the condition is
            // tested, so these sign-ins do not pile up as open connections and distort the
            // readings.
            if (!SignIn(o, o.reader, o.readerPassword)) {
                ++signInFailures;
            }
        }
        const Resources now = Measure(o.serverPid);
        peak.threads = std::max(peak.threads, now.threads);
        peak.mappings = std::max(peak.mappings, now.mappings);
        peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const double churnSeconds = Seconds(Clock::now() - start);
    Print("highest during the churn", peak);
    double settleSeconds = 0;
    // Called after the join, so the driver's own connections no longer hold the figures up.
    const Resources after = Settle(o, before, settleSeconds);
    Print("after", after);
    std::printf("  %.1f s, %.0f cycles/s, %d connects failed; settled in %.1f s\n", churnSeconds,
                o.cycles / churnSeconds, failed.load(), settleSeconds);
    std::printf("  pipe requests %d (failed %d, slowest %.3f s), sign-ins %d (failed %d)\n",
                requests, requestFailures, slowest, signIns, signInFailures);
    // One last sign-in and request, made after the settling time, tell a server that recovered
    // from one that merely stayed alive.
    std::printf("  afterwards: sign-in %s, pipe request %s\n",
                SignIn(o, o.reader, o.readerPassword) ? "works" : "FAILS",
                Ask(o, solRequest).rfind("SOL_R", 0) == 0 ? "works" : "FAILS");
}

void SlowReader(const Options& o) {
    std::printf(
        "slow reader: one console stops reading (4 KiB receive buffer) while the "
        "site's visitor is tracked\n");
    auto reader = SignIn(o, o.reader, o.readerPassword);
    // Nothing reads from this connection after sign-in. Its 4 KiB buffer fills, TCP stops
    // accepting more, and what the server sends it has to wait on the server's side.
    auto staller = SignIn(o, o.staller, o.stallerPassword, 4096);
    if (!reader || !staller) {
        std::printf("  sign-in failed; skipped\n");
        return;
    }
    // The line that the loop below, watching through the other console, takes as the sign that the
    // server has dropped the stalled one.
    const std::string fln = "FLN " + o.staller + "\r\n";
    const Resources before = Measure(o.serverPid);
    Print("before", before);
    const std::string department(16000, 'd');
    std::vector<double> latencies;
    int notices = 0;
    int droppedAt = -1;
    int requests = 0;
    // Ends 50 requests after the drop, or at 5000 without one. If request 120 brings the drop, 170
    // are made, so the latencies cover the time before and after it.
    for (; requests < 5000 && (droppedAt < 0 || requests < droppedAt + 50); ++requests) {
        double seconds = 0;
        const std::string reply = Ask(o,
                                      "VTCC 2 ATTACKVISITOR REMOTE_ADDR=10.0.0.7&gid=" + o.site +
                                          "&url=http%3a%2f%2fshop%2fp" + std::to_string(requests) +
                                          "&qmDept=" + department,
                                      &seconds);
        // A failed request counts as 1e9 seconds. It sorts to the end and shows as an absurd
        // maximum instead of making the figures look better by being left out.
        latencies.push_back(reply.rfind("VTU_R", 0) == 0 ? seconds : 1e9);
        Received r;
        // The reader takes its notice before the next request goes out, so it keeps pace and only
        // the other console falls behind.
        if (reader->WaitForMessage("application/x-qmvtnf", r, 10000)) {
            ++notices;
        }
        // A wait of 0 looks only at what has already come, so the check does not slow the loop.
        // droppedAt counts from 1, and -1 means not yet.
        if (droppedAt < 0 &&
            reader->WaitFor([&](const Received& item) { return item.line == fln; }, r, 0)) {
            droppedAt = requests + 1;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    const Resources after = Measure(o.serverPid);
    Print("after", after);
    // The loop runs at least once, so there is an element to index. With 170 samples the median is
    // element 85 and the 99th percentile element 168, counted from 0.
    std::printf("  %d tracking requests: median %.4f s, 99th %.4f s, slowest %.4f s\n", requests,
                latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
                latencies.back());
    std::printf("  reading console got %d of %d notices; stalled console dropped %s%s\n", notices,
                requests, droppedAt > 0 ? "after request " : "NEVER",
                droppedAt > 0 ? std::to_string(droppedAt).c_str() : "");
}

void LargeFrames(const Options& o) {
    std::printf(
        "large frames before sign-in: %d peers each declare 8 MiB and send 1 MiB, or "
        "send a 1 MiB line\n",
        o.peers);
    const Resources before = Measure(o.serverPid);
    Print("before", before);
    const std::string chunk(1024 * 1024, 'x');
    int closed = 0;
    const Clock::time_point start = Clock::now();
    // Holds the peers until the function ends, so that all their connections are open together; a
    // peer destroyed in the loop would free its share of the server's memory too early.
    std::vector<std::unique_ptr<ScriptedAgent>> peers;
    for (int i = 0; i < o.peers; ++i) {
        auto peer = std::make_unique<ScriptedAgent>();
        // The version exchange is as far as a peer goes, so what follows reaches the server from a
        // connection that has not signed in. A peer that fails here is skipped but still counts in
        // the total printed at the end.
        if (!peer->Connect(o.port) || !peer->SendTokens({"VER", "1", "AGENT", "QM05", "CVR1"}) ||
            peer->NextLine() != "VER 1 2\r\n") {
            continue;
        }
        // Even peers announce 8388608 bytes, which is 8 MiB, and then deliver an eighth of it. Odd
        // peers send the same chunk with no line end in it, so to the server it is one line that
        // does not finish.
        if (i % 2 == 0) {
            peer->SendRaw("MSG 2 N 8388608 SVR\r\n");
        }
        peer->SendRaw(chunk);
        peers.push_back(std::move(peer));
    }
    // The peers are waited for in turn, but the server can close them all meanwhile, so the later
    // waits may return at once.
    for (auto& peer : peers) {
        if (peer->WaitForClose(5000)) {
            ++closed;
        }
    }
    // Taken while the peers are still held, so memory kept for connections that the server left
    // open is part of the growth.
    const Resources after = Measure(o.serverPid);
    Print("after", after);
    std::printf("  %d of %d closed by the server within %.1f s; RSS grew by %ld KiB\n", closed,
                o.peers, Seconds(Clock::now() - start), after.rssKiB - before.rssKiB);
}

}  // namespace

// Exits with 2 for bad arguments and 1 for an unusable certificate. Failures inside the three runs
// are only printed, and the exit code is then still 0.
int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, o)) {
        return 2;
    }
    // Has to come before Churn, which opens the first connections.
    if (!o.ca.empty() && !CQMSecureConn::SetTrustedCertificate(o.ca)) {
        std::cerr << "cannot use the certificate " << o.ca << "\n";
        return 1;
    }
    std::printf("switchboard attacks on 127.0.0.1:%d (server pid %d, %u cores)\n", o.port,
                o.serverPid, std::thread::hardware_concurrency());
    Churn(o);
    SlowReader(o);
    LargeFrames(o);
    return 0;
}
