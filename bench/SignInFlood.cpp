// Sign-in flood driver: opens idle connections to a running server at a steady rate, each of
// which opens an agent's sign-in ("VER 1 AGENT ...") and then says nothing, while a real agent
// signs in again and again from an address of its own; reports the sign-in times during the
// flood and the server's threads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "tests/support/ScriptedAgent.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options : bench::ServerOptions {
    std::string agent;
    std::string password;
    int idle = 3000;
    int rate = 1000;
    // Loopback addresses the flood comes from (127.2.0.1 and on).
    int addresses = 1;
};

// A connection from the address that opens a sign-in and stays quiet; -1 when it failed.
int IdleConnection(int port, const std::string& from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char line[] = "VER 1 AGENT QM05 CVR1\r\n";
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
        send(fd, line, sizeof line - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof line - 1)) {
        close(fd);
        return -1;
    }
    return fd;
}

double Percentile(std::vector<double>& sorted, double p) {
    return sorted.empty()
               ? 0
               : sorted[std::min(sorted.size() - 1,
                                 static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!bench::ParseDriverArguments(
            argc, argv, o, {{"--agent", &o.agent}, {"--password", &o.password}},
            {{"--idle", &o.idle}, {"--rate", &o.rate}, {"--addresses", &o.addresses}}) ||
        o.ca.empty() || o.agent.empty() || o.idle < 1 || o.rate < 1 || o.addresses < 1 ||
        o.addresses > 250) {
        std::cerr << "usage: switchboard-signin-flood --ca CERT.der --agent USER@SITE --password "
                     "PW [--address 127.0.0.1:PORT] [--idle N] [--rate N/s] [--addresses A<=250] "
                     "[--server-pid PID]\n";
        return 2;
    }
    const int port = std::atoi(o.address.c_str() + o.address.rfind(':') + 1);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(o.idle) + 256);
    setrlimit(RLIMIT_NOFILE, &limit);
    if (!CQMSecureConn::SetTrustedCertificate(o.ca)) {
        std::cerr << "cannot load the certificate " << o.ca << "\n";
        return 1;
    }

    // The same sign-in with no flood, for comparison.
    const auto signIn = [&](std::vector<double>& times) {
        const auto begun = Clock::now();
        agenttest::ScriptedAgent agent;
        bool signedIn = false;
        if (agent.ConnectFrom(port, "127.0.0.1"))
            agent.SignIn(o.agent, o.password, &signedIn);
        if (signedIn)
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
        return signedIn;
    };
    std::vector<double> quiet;
    for (int i = 0; i < 5; ++i) signIn(quiet);
    std::sort(quiet.begin(), quiet.end());

    std::vector<int> idle;
    idle.reserve(o.idle);
    std::atomic<bool> flooding{true};
    int failedToOpen = 0;
    long peakThreads = 0;
    const auto start = Clock::now();
    std::thread flooder([&] {
        for (int i = 0; i < o.idle; ++i) {
            // Paced: connection i goes at i / rate seconds.
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1000000LL * i / o.rate));
            const int fd = IdleConnection(port, "127.2.0." + std::to_string(1 + i % o.addresses));
            if (fd < 0)
                ++failedToOpen;
            else
                idle.push_back(fd);
            if (o.serverPid > 0 && i % 100 == 0)
                peakThreads = std::max(peakThreads, bench::ProcStatus(o.serverPid, "Threads"));
        }
        flooding = false;
    });

    // Sign-ins one after the other from the agent's own address while the flood lasts.
    std::vector<double> times;
    int failed = 0;
    while (flooding) {
        if (!signIn(times))
            ++failed;
    }
    flooder.join();
    const long threadsAfter = o.serverPid > 0 ? bench::ProcStatus(o.serverPid, "Threads") : -1;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (int fd : idle) close(fd);

    std::sort(times.begin(), times.end());
    std::printf(
        "flood                 %d idle connections in %.1f s from %d addresses (%d not "
        "opened)\n",
        o.idle, elapsed, o.addresses, failedToOpen);
    std::printf("sign-in ms, no flood  p50 %.1f  max %.1f\n", Percentile(quiet, 0.5),
                quiet.empty() ? 0.0 : quiet.back());
    std::printf("sign-ins meanwhile    %zu (%d failed)\n", times.size(), failed);
    std::printf("sign-in ms            p50 %.1f  p99 %.1f  max %.1f\n", Percentile(times, 0.5),
                Percentile(times, 0.99), times.empty() ? 0.0 : times.back());
    if (o.serverPid > 0)
        std::printf("server threads        %ld at most during the flood, %ld at its end\n",
                    peakThreads, threadsAfter);
    return failed == 0 && !times.empty() ? 0 : 3;
}
