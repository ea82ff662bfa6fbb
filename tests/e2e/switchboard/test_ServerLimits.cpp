// The bounds that keep peers from taking the server's threads, memory and attention, against the
// real server binary: slow consoles, connection floods, large frames, buffer bounds and caps.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/QMSocketConn.h"
#include "platform/pipe/PipeClient.h"
#include "tests/support/AgentServer.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ScriptedAgent.h"
#include "tests/support/ServerProcess.h"

using agenttest::Received;
using agenttest::ScriptedAgent;

namespace {

// The voluntary context switches of the server's thread that sleeps in a pause (only the
// acceptor's wait between failed accepts does), -1 while none does.
long PausingThreadSwitches(pid_t pid) {
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string where;
        std::ifstream(task.path() / "wchan") >> where;
        if (where != "hrtimer_nanosleep") {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                return std::stol(line.substr(24));
            }
        }
    }
    return -1;
}

// How many connections wait in the accept queue of the socket that listens on the port, as the
// kernel counts them (/proc/net/tcp and tcp6: a listening socket's rx_queue), -1 when none listens.
long ListenQueueLength(int port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const size_t colon = queues.find(':');
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted &&
                colon != std::string::npos) {
                return std::stol(queues.substr(colon + 1), nullptr, 16);
            }
        }
    }
    return -1;
}

// Under the address sanitizer freed memory stays in its quarantine, so the server's resident
// memory says nothing about what it keeps; threads and mappings still do.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif

class ServerLimits : public ::testing::Test {
protected:
    void StartServer(const std::string& extraIni, rlim_t descriptorLimit = 0) {
        ASSERT_TRUE(servertest::StartAgentServer(
            m_server, m_port, "SITEA", {{"alice", u"Alice", "alicepw"}, {"bob", u"Bob", "bobpw"}},
            extraIni, descriptorLimit));
    }

    // A console signed in and registered, connected from the local address with the receive
    // buffer given (0: the system's).
    std::unique_ptr<ScriptedAgent> Registered(const std::string& agentId,
                                              const std::string& password, int receiveBuffer = 0) {
        auto agent = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(agent->ConnectFrom(m_port, "127.0.0.1", receiveBuffer));
        EXPECT_TRUE(agent->SignInAndRegister(agentId, password))
            << "console got: " << agent->Bytes() << "\nserver log: " << m_server->Log();
        return agent;
    }

    std::string Ask(const std::string& request) { return m_server->Ask(request); }

    static bool GetsLine(ScriptedAgent& agent, const std::string& line, int timeoutMs = 5000) {
        return agent.WaitForLine(line, timeoutMs);
    }

    // A peer past the acceptor's first line, as an agent console before sign-in.
    std::unique_ptr<ScriptedAgent> Unsigned() {
        auto peer = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(peer->Connect(m_port));
        EXPECT_TRUE(peer->SendTokens({"VER", "1", "AGENT", "QM05", "CVR1"}));
        EXPECT_EQ(peer->NextLine(), "VER 1 2\r\n");
        return peer;
    }

    // A server kept short of descriptors goes on after a sanitizer's report; only those of the
    // types the sanitizer could not read while no descriptor was free may be there.
    void TearDown() override {
        if (m_server) {
            EXPECT_EQ(m_server->UnexplainedSanitizerReports(), "");
        }
    }

    std::unique_ptr<servertest::ServerProcess> m_server;
    int m_port = 0;
};

TEST_F(ServerLimits, AConsoleThatStopsReadingIsDroppedWhileTrackingAndTheSiteGoesOn) {
    StartServer("MaxQueuedOutput=65536\nDisableAnalytics=yes\n");
    auto alice = Registered("ALICE@SITEA", "alicepw");
    // Bob's console stops reading after its sign-in, with a small receive buffer.
    auto bob = Registered("BOB@SITEA", "bobpw", 4096);
    ASSERT_TRUE(GetsLine(*alice, "NLN NLN BOB@SITEA\r\n"));

    // The site's visitor is tracked; Alice takes each notice before the next request, so her
    // queue never holds more than one. The notices are large (the department travels in each),
    // so that Bob's queue fills soon.
    const std::string department(16000, 'd');
    const std::string dropped = "WARNING: Closing the connection of BOB@SITEA (127.0.0.1): ";
    int after = -1;
    for (int i = 0; i < 2000 && after != 0; ++i) {
        const std::string reply =
            Ask("VTCC 2 K1 REMOTE_ADDR=10.0.0.7&gid=sitea&url=http%3a%2f%2fshop%2fp" +
                std::to_string(i) + "&qmDept=" + department);
        ASSERT_EQ(reply.rfind("VTU_R 2 ", 0), 0u) << i << ": " << reply;
        Received notice;
        ASSERT_TRUE(alice->WaitForMessage("application/x-qmvtnf", notice)) << i;
        EXPECT_EQ(notice.Message().GetHeader("Department"), department);
        if (after < 0 && m_server->Log().find(dropped) != std::string::npos) {
            after = 20;  // tracking goes on after the drop
        } else if (after > 0) {
            --after;
        }
    }
    ASSERT_EQ(after, 0) << "the stalled console was never dropped\n" << m_server->Log();
    EXPECT_TRUE(GetsLine(*alice, "FLN BOB@SITEA\r\n")) << "no FLN for the dropped console";
    EXPECT_TRUE(bob->WaitForClose(10000));
    EXPECT_NE(m_server->Log().find("more would pass its bound of 65536"), std::string::npos)
        << m_server->Log();
}

TEST_F(ServerLimits, ConnectionsBeyondTheCapAreClosedWithoutAByteAndTheFloodIsLoggedOnce) {
    StartServer("MaxConnections=3\n");
    auto applet = [&] {
        auto peer = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(peer->Connect(m_port));
        peer->SendTokens({"VER", "1", "VJCL"});
        return peer;
    };
    std::vector<std::unique_ptr<ScriptedAgent>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(applet());
        ASSERT_EQ(held.back()->NextLine(), "VER 1 1\r\n") << i;
    }
    for (int i = 0; i < 20; ++i) {
        auto refused = applet();
        EXPECT_TRUE(refused->WaitForClose()) << i;
        EXPECT_EQ(refused->Bytes(), "") << i;
    }
    EXPECT_TRUE(
        m_server->WaitForLog("WARNING: Refused a connection from 127.0.0.1: 3 "
                             "connections are open, the most MaxConnections allows"));
    EXPECT_LE(m_server->CountInLog("Refused a connection"), 2u) << m_server->Log();

    // Once one of them has gone, a new connection is served again.
    held.pop_back();
    std::string answer;
    ASSERT_TRUE(nettest::Eventually(
        [&] {
            auto again = applet();
            answer = again->NextLine(1000);
            return answer == "VER 1 1\r\n";
        },
        15000))
        << answer;
}

TEST_F(ServerLimits, AnAgentSignsInWhileIdleSignInsHoldEveryDescriptor) {
    // About 60 connections' worth of descriptors, and three times as many idle peers that have
    // begun a sign-in and say nothing more, from addresses that stay within their own bound.
    StartServer("", 128);
    std::vector<std::unique_ptr<ScriptedAgent>> idle;
    for (int i = 0; i < 180; ++i) {
        idle.push_back(std::make_unique<ScriptedAgent>());
        ASSERT_TRUE(idle.back()->ConnectFrom(m_port, "127.0.1." + std::to_string(1 + i % 10))) << i;
        ASSERT_TRUE(idle.back()->SendTokens({"VER", "1", "AGENT", "QM05", "CVR1"})) << i;
    }
    auto alice = Registered("ALICE@SITEA", "alicepw");
    ASSERT_TRUE(alice->SendTokens({"PNG"}));
    EXPECT_TRUE(GetsLine(*alice, "QNG\r\n"));
    EXPECT_TRUE(m_server->WaitForLog("that waited longest for its sign-in: the server is "));
    // The idle peers that made room were closed, the oldest first.
    EXPECT_TRUE(idle.front()->WaitForClose());
}

TEST_F(ServerLimits, ConnectionsWaitingForTheirSignInHaveABoundADeadlineAndNoPlaceOfTheSignedIn) {
    StartServer("MaxConnections=3\nMaxPendingSignIns=4\nSignInTimeout=3\n");
    auto alice = Registered("ALICE@SITEA", "alicepw");
    // More waiting sign-ins than their bound: the oldest are closed to make room.
    std::vector<std::unique_ptr<ScriptedAgent>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(Unsigned());
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(waiting[i]->WaitForClose()) << i;
    }
    EXPECT_TRUE(
        m_server->WaitForLog("that waited longest for its sign-in: MaxPendingSignIns "
                             "connections wait for their sign-in"));
    // They hold none of the places of signed-in consoles: Bob signs in beside Alice.
    auto bob = Registered("BOB@SITEA", "bobpw");
    ASSERT_TRUE(bob->SendTokens({"PNG"}));
    EXPECT_TRUE(GetsLine(*bob, "QNG\r\n"));
    // A peer that keeps its connection busy without signing in is closed once its sign-in has
    // taken SignInTimeout, as are the quiet ones.
    auto talker = Unsigned();
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        closed = !talker->SendTokens({"PNG"}) || !GetsLine(*talker, "QNG\r\n", 1000);
    }
    EXPECT_TRUE(closed && talker->WaitForClose()) << m_server->Log();
    for (size_t i = 4; i < waiting.size(); ++i) {
        EXPECT_TRUE(waiting[i]->WaitForClose()) << i;
    }
    // Signed-in consoles stay.
    for (ScriptedAgent* agent : {alice.get(), bob.get()}) {
        ASSERT_TRUE(agent->SendTokens({"PNG"}));
        EXPECT_TRUE(GetsLine(*agent, "QNG\r\n"));
    }
}

TEST_F(ServerLimits, IdleSignInsCostNoThreadAreBoundedPerAddressAndAnAgentSignsInDuringTheFlood) {
    constexpr size_t kPerAddress = 16;
    StartServer("MaxPendingSignInsPerAddress=" + std::to_string(kPerAddress) + "\n");
    auto alice = Registered("ALICE@SITEA", "alicepw");
    const long threadsBefore = m_server->Measure().threads;
    // A peer from the address that opens a sign-in and says nothing more.
    const auto idlePeer = [&](const std::string& from) {
        auto peer = std::make_unique<ScriptedAgent>();
        EXPECT_TRUE(peer->ConnectFrom(m_port, from)) << from;
        peer->SendTokens({"VER", "1", "AGENT", "QM05", "CVR1"});
        return peer;
    };

    // From one address: its bound is answered, the ones beyond are closed without a byte.
    std::vector<std::unique_ptr<ScriptedAgent>> held;
    for (size_t i = 0; i < kPerAddress; ++i) {
        held.push_back(idlePeer("127.0.0.2"));
        ASSERT_EQ(held.back()->NextLine(), "VER 1 2\r\n") << i;
    }
    for (int i = 0; i < 5; ++i) {
        auto refused = idlePeer("127.0.0.2");
        EXPECT_TRUE(refused->WaitForClose()) << i;
        EXPECT_EQ(refused->Bytes(), "") << i;
    }
    EXPECT_TRUE(
        m_server->WaitForLog("WARNING: Refused a connection from 127.0.0.2: "
                             "MaxPendingSignInsPerAddress connections from there wait"));

    // From several addresses at once, a flood beside Bob's sign-in: each address up to its bound.
    std::atomic<bool> signedIn{false};
    std::vector<std::unique_ptr<ScriptedAgent>> flood;
    std::thread flooder([&] {
        for (int i = 0; i < 400 && !signedIn; ++i) {
            flood.push_back(idlePeer("127.0.0." + std::to_string(3 + i % 8)));
        }
    });
    auto bob = Registered("BOB@SITEA", "bobpw");
    signedIn = true;
    flooder.join();
    ASSERT_TRUE(bob->SendTokens({"PNG"}));
    EXPECT_TRUE(GetsLine(*bob, "QNG\r\n"));
    for (int i = 0; i < 8 * static_cast<int>(kPerAddress); ++i) {
        flood.push_back(idlePeer("127.0.0." + std::to_string(3 + i % 8)));
    }
    size_t answered = 0;
    for (auto& peer : flood) {
        answered += peer->NextLine(500) == "VER 1 2\r\n" ? 1 : 0;
    }
    EXPECT_EQ(answered, 8 * kPerAddress) << m_server->Log();

    // The first ones are still open, and none of them holds a thread.
    EXPECT_LE(m_server->Measure().threads, threadsBefore + 4);
    for (auto& peer : held) {
        EXPECT_TRUE(peer->Silent(0));
    }
}

// The failures that the summary lines of the log count for a name (an agent id or an address).
int SummedFailures(const std::string& log, const std::string& name) {
    int total = 0;
    std::istringstream lines(log);
    const std::regex counted("(: |, )" + std::regex_replace(name, std::regex("[.]"), "\\.") +
                             " \\(([0-9]+)\\)");
    for (std::string line; std::getline(lines, line);) {
        if (line.find("WARNING: Failed sign-ins in the last ") == std::string::npos) {
            continue;
        }
        for (std::sregex_iterator it(line.begin(), line.end(), counted), end; it != end; ++it) {
            total += std::stoi((*it)[2]);
        }
    }
    return total;
}

TEST_F(ServerLimits, ThePeriodicSummaryNamesEveryAgentAndAddressWithFailedSignInsAndTheirCounts) {
    StartServer("FailedSignInReportSeconds=2\n");
    // Guesses at Alice's password from six clients at once, two each, and unknown agents from
    // addresses of their own beside them: more failures than the log's lines per minute.
    constexpr int kGuessers = 6;
    constexpr int kGuessesEach = 2;
    constexpr int kNoise = 20;
    std::vector<std::thread> clients;
    for (int c = 0; c < kGuessers; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kGuessesEach; ++i) {
                ScriptedAgent guesser;
                if (guesser.ConnectFrom(m_port, "127.0.2." + std::to_string(1 + c))) {
                    guesser.SignIn("ALICE@SITEA",
                                   "guess-" + std::to_string(c) + "-" + std::to_string(i) + "-Zq");
                }
            }
        });
    }
    clients.emplace_back([&] {
        for (int i = 0; i < kNoise; ++i) {
            ScriptedAgent other;
            if (other.ConnectFrom(m_port, "127.0.3." + std::to_string(1 + i))) {
                other.SignIn("NOISE" + std::to_string(i) + "@SITEA", "noise-Zq");
            }
        }
    });
    for (std::thread& client : clients) {
        client.join();
    }
    // Whatever the per-line bound left out, the summaries count every one of them.
    std::string log;
    EXPECT_TRUE(nettest::Eventually(
        [&] {
            log = m_server->Log();
            return SummedFailures(log, "ALICE@SITEA") >= kGuessers * kGuessesEach &&
                   SummedFailures(log, "NOISE" + std::to_string(kNoise - 1) + "@SITEA") > 0;
        },
        30000))
        << log;
    EXPECT_EQ(SummedFailures(log, "ALICE@SITEA"), kGuessers * kGuessesEach) << log;
    for (int c = 0; c < kGuessers; ++c) {
        EXPECT_EQ(SummedFailures(log, "127.0.2." + std::to_string(1 + c)), kGuessesEach) << c;
    }
    for (int i = 0; i < kNoise; ++i) {
        EXPECT_EQ(SummedFailures(log, "NOISE" + std::to_string(i) + "@SITEA"), 1) << i;
        EXPECT_EQ(SummedFailures(log, "127.0.3." + std::to_string(1 + i)), 1) << i;
    }
    EXPECT_LT(m_server->CountInLog("WARNING: Failed sign-in of "),
              static_cast<size_t>(kGuessers * kGuessesEach + kNoise));
    EXPECT_EQ(log.find("-Zq"), std::string::npos) << log;
}

TEST_F(ServerLimits, APeerThatStopsReadingIsGoneAfterTheSendTimeEvenWithNothingLeftToQueue) {
    StartServer("SendTimeout=2\n");
    // An applet connection with a small receive buffer that it never reads.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 2048;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const auto send_all = [&](const std::string& bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    };
    ASSERT_TRUE(send_all("VER 1 VJCL\r\n"));
    // Answers that fill its buffer and sit in the server's socket: the server has written them
    // all, and has nothing queued of its own.
    std::string pings;
    for (int i = 0; i < 2000; ++i) {
        pings += "PNG\r\n";
    }
    ASSERT_TRUE(send_all(pings));
    // The peer goes on sending what needs no answer; once the server has given the connection
    // up, the next of them is answered with a reset.
    bool gone = false;
    const auto start = std::chrono::steady_clock::now();
    while (!gone && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        gone = !send_all("QNG\r\n");
        pollfd entry{fd, 0, 0};
        gone = gone || (poll(&entry, 1, 500) > 0 && (entry.revents & (POLLERR | POLLHUP)) != 0);
    }
    close(fd);
    EXPECT_TRUE(gone) << m_server->Log();
}

TEST_F(ServerLimits, APeerThatSendsNothingIsClosedLongBeforeTheLineTime) {
    StartServer("");
    CQMSocketConn silent;
    ASSERT_TRUE(silent.Connect("127.0.0.1", m_port));
    silent.SetRecvTimeout(25000);
    const auto start = std::chrono::steady_clock::now();
    char buffer[16];
    EXPECT_EQ(silent.Recv(buffer, sizeof buffer), 0);
    // The whole first line may take 30 seconds; a peer that sends nothing gets a few.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(ServerLimits, ConnectionChurnLeavesNoThreadsMappingsOrMemoryBehind) {
    StartServer("");
    auto alice = Registered("ALICE@SITEA", "alicepw");
    ASSERT_EQ(Ask("SOL2 2 sitea").rfind("SOL_R 2 ", 0), 0u);
    const servertest::ServerProcess::Resources before = m_server->Measure();

    constexpr int kClients = 4;
    constexpr int kCyclesEach = 5000;
    std::atomic<int> connected{0};
    std::atomic<int> running{kClients};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < kCyclesEach; ++i) {
                if (nettest::ConnectAndClose(m_port, (i + c) % 2 == 0)) {
                    ++connected;
                }
            }
            --running;
        });
    }
    // A steady trickle of pipe requests and sign-ins meanwhile. A sign-in waits in the accept
    // queue behind the churn, so on a loaded machine one may outlast the scripted console's
    // patience; only the pipe, which has its own acceptor, must answer every time.
    int signIns = 0;
    while (running > 0) {
        EXPECT_EQ(Ask("SOL2 2 sitea").rfind("SOL_R 2 ", 0), 0u);
        if (signIns < 10) {
            ScriptedAgent bob;
            if (bob.Connect(m_port)) {
                bob.SignInAndRegister("BOB@SITEA", "bobpw");
            }
            ++signIns;
        }
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_GT(connected, kClients * kCyclesEach * 9 / 10) << m_server->Log();

    // Connections the clients closed may still wait in the accept queue, each to get a thread of
    // its own; a console answered after them shows the queue is through.
    const bool drained = nettest::Eventually(
        [&] {
            ScriptedAgent probe;
            return probe.Connect(m_port) && probe.SendTokens({"VER", "1", "AGENT", "QM05"}) &&
                   probe.NextLine() == "VER 1 2\r\n";
        },
        180000);
    ASSERT_TRUE(drained) << m_server->Log();

    // Back near the start: the threads are released, and so are their stacks and memory. The
    // margins leave room for the allocator's arenas: glibc makes one more each time threads meet
    // in one (so more on a busy machine), up to 8 per processor, each two mappings, and keeps them.
    const long mappingsMargin =
        std::max(200L, 64 + 2 * 8 * static_cast<long>(std::thread::hardware_concurrency()));
    servertest::ServerProcess::Resources after;
    const bool settled = nettest::Eventually(
        [&] {
            after = m_server->Measure();
            return after.threads <= before.threads + 2 &&
                   after.mappings <= before.mappings + mappingsMargin &&
                   (!kResidentMemoryTells || after.rssKiB <= before.rssKiB + 32 * 1024);
        },
        60000);
    EXPECT_TRUE(settled) << "threads " << before.threads << " -> " << after.threads << ", mappings "
                         << before.mappings << " -> " << after.mappings << ", RSS KiB "
                         << before.rssKiB << " -> " << after.rssKiB;
    auto bob = Registered("BOB@SITEA", "bobpw");
    EXPECT_TRUE(GetsLine(*alice, "NLN NLN BOB@SITEA\r\n"));
    EXPECT_EQ(Ask("SOL2 2 sitea").rfind("SOL_R 2 ", 0), 0u);
}

TEST_F(ServerLimits, LargeLinesAndFramesBeforeSignInCloseAtOnceAndHoldNoMemory) {
    StartServer("");
    const servertest::ServerProcess::Resources before = m_server->Measure();
    constexpr int kPeers = 40;
    const std::string chunk(1024 * 1024, 'x');
    for (int i = 0; i < kPeers; ++i) {
        auto peer = Unsigned();
        // A payload or a line larger than anything before sign-in needs, trickled in.
        if (i % 2 == 0) {
            peer->SendRaw("MSG 2 N 8388608 SVR\r\n");
        }
        peer->SendRaw(chunk);
        EXPECT_TRUE(peer->WaitForClose()) << i;
    }
    // Each such peer held at most a few KiB before it was closed: the server has not grown by
    // anything like the megabyte each of them sent.
    const servertest::ServerProcess::Resources after = m_server->Measure();
    EXPECT_LT(after.rssKiB - before.rssKiB, 16 * 1024)
        << "RSS KiB " << before.rssKiB << " -> " << after.rssKiB;
}

TEST_F(ServerLimits, InputThatWouldPassTheServersBufferBoundClosesThatConnection) {
    StartServer("MaxBufferedBytes=1048576\n");
    auto alice = Registered("ALICE@SITEA", "alicepw");
    auto bob = Registered("BOB@SITEA", "bobpw");
    // Allowed by the payload cap, but more than all connections together may hold.
    alice->SendRaw("MSG 20 N 3000000 SVR\r\n");
    alice->SendRaw(std::string(2 * 1024 * 1024, 'p'));
    EXPECT_TRUE(alice->WaitForClose(10000));
    EXPECT_TRUE(GetsLine(*bob, "FLN ALICE@SITEA\r\n"));
    EXPECT_NE(m_server->Log().find("WARNING: Closing the connection of ALICE@SITEA (127.0.0.1): "
                                   "its input would pass the server's buffer bound of 1048576 "
                                   "bytes"),
              std::string::npos)
        << m_server->Log();
    ASSERT_TRUE(bob->SendTokens({"PNG"}));
    EXPECT_TRUE(GetsLine(*bob, "QNG\r\n"));
}

TEST_F(ServerLimits, TheConfiguredLineAndPayloadCapsBoundSignedInConsoles) {
    StartServer("MaxLineLength=2000\nMaxPayloadLength=5000\n");
    // A line of exactly the cap (without its CR LF) is served; one byte more closes.
    auto alice = Registered("ALICE@SITEA", "alicepw");
    ASSERT_TRUE(alice->SendRaw("PNG " + std::string(2000 - 4, 'x') + "\r\n"));
    EXPECT_TRUE(GetsLine(*alice, "QNG\r\n"));
    ASSERT_TRUE(alice->SendRaw("PNG " + std::string(2000 - 3, 'x') + "\r\n"));
    EXPECT_TRUE(alice->WaitForClose());

    auto bob = Registered("BOB@SITEA", "bobpw");
    const std::string header = "Content-Type: text/x-unknown\r\n\r\n";
    ASSERT_TRUE(bob->SendFrame("SVR", header + std::string(5000 - header.size(), 'b')));
    ASSERT_TRUE(bob->SendTokens({"PNG"}));
    EXPECT_TRUE(GetsLine(*bob, "QNG\r\n"));
    ASSERT_TRUE(bob->SendFrame("SVR", header + std::string(5001 - header.size(), 'b')));
    EXPECT_TRUE(bob->WaitForClose());
}

TEST_F(ServerLimits, AStopWithManyConsolesEndsEachConnectionBeforeTheServerExits) {
    // Enough consoles that their ends overlap the stop.
    constexpr int kConsoles = 200;
    constexpr int kSigningThreads = 8;
    std::vector<servertest::TestAgent> accounts;
    for (int i = 0; i < kConsoles; ++i) {
        accounts.push_back({"agent" + std::to_string(i), u"Agent", "pw" + std::to_string(i)});
    }
    ASSERT_TRUE(servertest::StartAgentServer(m_server, m_port, "SITEA", accounts));
    const auto agentId = [](int i) { return "AGENT" + std::to_string(i) + "@SITEA"; };
    std::vector<std::unique_ptr<ScriptedAgent>> consoles(kConsoles);
    std::atomic<int> signedIn{0};
    std::vector<std::thread> signing;
    for (int t = 0; t < kSigningThreads; ++t) {
        signing.emplace_back([&, t] {
            for (int i = t; i < kConsoles; i += kSigningThreads) {
                // Each from an address of its own: sign-ins at once from one address wait.
                const std::string address =
                    "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
                consoles[i] = std::make_unique<ScriptedAgent>();
                if (consoles[i]->ConnectFrom(m_port, address) &&
                    consoles[i]->SignInAndRegister(agentId(i), "pw" + std::to_string(i))) {
                    ++signedIn;
                }
            }
        });
    }
    for (std::thread& thread : signing) {
        thread.join();
    }
    ASSERT_EQ(signedIn, kConsoles) << m_server->Log();

    // Half of them hang up while the stop begins; the others are still signed in when it comes.
    std::thread hangUps([&] {
        for (int i = 0; i < kConsoles; i += 2) {
            consoles[i]->Connection().Close();
        }
    });
    m_server->Signal(SIGTERM);
    hangUps.join();
    EXPECT_EQ(m_server->WaitForExit(60000), 0) << m_server->Log();

    // The stop ended each connection itself, so the consoles still there heard some of the
    // others that were still there sign out before their own connection ended.
    int heard = 0;
    for (int i = 1; i < kConsoles; i += 2) {
        EXPECT_TRUE(consoles[i]->WaitForClose()) << i;
        for (int other = 1; other < kConsoles; other += 2) {
            for (const agenttest::Received& item : consoles[i]->Log()) {
                heard += item.line == "FLN " + agentId(other) + "\r\n" ? 1 : 0;
            }
        }
    }
    EXPECT_GT(heard, 0);
}

TEST_F(ServerLimits, WhileDescriptorsAreExhaustedTheAcceptorPausesLogsOnceAndResumesWhenOneIsFree) {
    const nettest::Certificate& cert = nettest::LocalhostCertificate();
    ASSERT_TRUE(cert.ok);
    m_server = std::make_unique<servertest::ServerProcess>(servertest::MakeTempDir());
    m_server->LimitDescriptors(128);
    m_port = m_server->StartForAgents(servertest::MakeDatabase(m_server->Dir(), "SITEA"), cert.cert,
                                      cert.key);
    ASSERT_NE(m_port, 0) << m_server->Log();
    const std::string failed = "ERROR: The Accept command failed: Too many open files";

    // Applet connections, which stay open, until the server cannot take the next one; that one
    // waits in the listening queue. The failures of one run are logged once. A server at its limit
    // fails accept even while nobody waits, so the failure alone does not tell the waiting peer
    // from one that was accepted and is not answered yet (on a loaded machine): only the queue
    // does.
    std::vector<std::unique_ptr<ScriptedAgent>> held;
    std::unique_ptr<ScriptedAgent> waiting;
    const auto exhaust = [&](size_t episode) {
        while (waiting == nullptr && held.size() < 200) {
            auto peer = std::make_unique<ScriptedAgent>();
            ASSERT_TRUE(peer->Connect(m_port));
            ASSERT_TRUE(peer->SendTokens({"VER", "1", "VJCL"}));
            std::string answer;
            ASSERT_TRUE(nettest::Eventually(
                [&] {
                    answer = peer->NextLine(20);
                    return !answer.empty() || (m_server->CountInLog(failed) == episode &&
                                               ListenQueueLength(m_port) > 0);
                },
                ScriptedAgent::kWaitMs))
                << "episode " << episode << ", " << held.size() << " held\n"
                << m_server->Log();
            if (answer.empty()) {
                waiting = std::move(peer);
            } else {
                ASSERT_EQ(answer, "VER 1 1\r\n");
                held.push_back(std::move(peer));
            }
        }
        ASSERT_NE(waiting, nullptr) << "the descriptors never ran out\n" << m_server->Log();
    };
    exhaust(1);
    // The acceptor tries again several times before anything is freed.
    long first = -1;
    ASSERT_TRUE(nettest::Eventually(
        [&] {
            const long switches = PausingThreadSwitches(m_server->Pid());
            first = first < 0 ? switches : first;
            return first >= 0 && switches >= first + 4;
        },
        ScriptedAgent::kWaitMs))
        << m_server->Log();

    // Freed descriptors let it accept the waiting connection.
    for (int i = 0; i < 4; ++i) {
        held.pop_back();
    }
    EXPECT_TRUE(waiting->WaitForLine("VER 1 1\r\n")) << m_server->Log();
    EXPECT_TRUE(m_server->WaitForLog("INFO: Accepting connections again after "));
    EXPECT_EQ(m_server->CountInLog(failed), 1u) << m_server->Log();

    // A later run of failures is logged again, once.
    held.push_back(std::move(waiting));
    exhaust(2);
    held.clear();
    EXPECT_TRUE(waiting->WaitForLine("VER 1 1\r\n")) << m_server->Log();
    EXPECT_EQ(m_server->CountInLog(failed), 2u) << m_server->Log();
    m_server->Signal(SIGTERM);
    EXPECT_EQ(m_server->WaitForExit(60000), 0) << m_server->Log();
}

}  // namespace
