#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "platform/eventlog/EventLog.h"
#include "platform/pipe/Pipe.h"
#include "platform/pipe/PipeClient.h"
#include "platform/pipe/PipeListener.h"
#include "platform/pipe/PipeServer.h"

using namespace platform::pipe;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

long MillisecondsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A raw client, for what the library's client never does (two requests, oversized ones).
int RawConnect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = AddressOf(path);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket of our own, with the backlog given, that accepts only when told to.
int RawListen(const std::string& path, int backlog) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address = AddressOf(path);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0) {
        return -1;
    }
    return fd;
}

std::string Receive(int fd, size_t size = 1 << 20) {
    std::string buffer(size, '\0');
    ssize_t n;
    // A server that closes with a message of ours unread makes the first read report a reset.
    do {
        n = recv(fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == ECONNRESET);
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
}

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qm-pipe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A folder that does not exist yet: the listener creates it.
        path_ = dir_ + "/run/quillmere/vcpipe";
        platform::eventlog::SetSink(
            [this](platform::eventlog::EventType, uint32_t, const std::string& text) {
                std::lock_guard<std::mutex> lock(logMutex_);
                log_.push_back(text);
            });
    }

    void TearDown() override {
        platform::eventlog::SetSink(nullptr);
        FILELog::ReportingLevel() = savedLevel_;
        std::filesystem::remove_all(dir_);
    }

    bool Logged(const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex_);
        for (const std::string& line : log_) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static TransactOptions Quick() {
        TransactOptions options;
        options.retryPauseMs = 10;
        options.replyTimeoutMs = 5000;
        return options;
    }

    std::string dir_;
    std::string path_;
    int savedLevel_ = FILELog::ReportingLevel();
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

std::string Echo(const std::string& request) {
    return "R:" + request;
}

TEST_F(PipeTest, RequestAndLongReplyKeepTheirBoundaries) {
    std::string longReply(200 * 1024, '\0');
    for (size_t i = 0; i < longReply.size(); ++i) {
        longReply[i] = static_cast<char>('a' + i % 26);
    }
    std::mutex mutex;
    std::vector<std::string> seen;
    PipeServer server([&](const std::string& request) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(request);
        return request == "LONG\r\n" ? longReply : Echo(request);
    });
    std::string error;
    ASSERT_TRUE(server.Start(path_, &error)) << error;

    std::string reply;
    ASSERT_TRUE(Transact(path_, "LONG\r\n", reply, Quick()));
    EXPECT_EQ(reply, longReply);
    ASSERT_TRUE(Transact(path_, "VT 2 x\r\n", reply, Quick()));
    EXPECT_EQ(reply, "R:VT 2 x\r\n");

    // Two requests on one connection, the second sent before the first is answered: each is
    // answered in turn, and the connection stays for more.
    int fd = RawConnect(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "ONE", 3, MSG_NOSIGNAL), 3);
    ASSERT_EQ(send(fd, "TWO", 3, MSG_NOSIGNAL), 3);
    EXPECT_EQ(Receive(fd), "R:ONE");
    EXPECT_EQ(Receive(fd), "R:TWO");
    ASSERT_EQ(send(fd, "THREE", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(Receive(fd), "R:THREE");
    close(fd);

    server.Stop();
    EXPECT_EQ(seen, (std::vector<std::string>{"LONG\r\n", "VT 2 x\r\n", "ONE", "TWO", "THREE"}));
}

TEST_F(PipeTest, RepliesOnEitherSideOfTheReadBufferArriveWhole) {
    auto patterned = [](size_t size) {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            text[i] = static_cast<char>('a' + i % 23);
        }
        return text;
    };
    PipeServer server([&](const std::string& request) {
        return patterned(static_cast<size_t>(std::stoul(request)));
    });
    ASSERT_TRUE(server.Start(path_));

    ConnectionPool pool(2);
    for (size_t size : {size_t{1}, kReplyBufferSize - 1, kReplyBufferSize, kReplyBufferSize + 1,
                        3 * kReplyBufferSize + 7}) {
        SCOPED_TRACE(size);
        std::string reply;
        ASSERT_TRUE(Transact(path_, std::to_string(size), reply, Quick()));
        EXPECT_TRUE(reply == patterned(size));
        // On a kept connection the next exchange finds nothing of this one left behind.
        ASSERT_TRUE(pool.Transact(path_, std::to_string(size), reply, Quick()));
        EXPECT_TRUE(reply == patterned(size));
        ASSERT_TRUE(pool.Transact(path_, "5", reply, Quick()));
        EXPECT_EQ(reply, "abcde");
    }

    // On the wire: a reply of the buffer's size is announced by a message of that size that
    // holds the size, then follows whole.
    int fd = RawConnect(path_);
    ASSERT_GE(fd, 0);
    const std::string size = std::to_string(kReplyBufferSize);
    ASSERT_EQ(send(fd, size.data(), size.size(), MSG_NOSIGNAL), static_cast<ssize_t>(size.size()));
    std::string announcement = size;
    announcement.resize(kReplyBufferSize, '\0');
    EXPECT_TRUE(Receive(fd) == announcement);
    EXPECT_TRUE(Receive(fd) == patterned(kReplyBufferSize));
    close(fd);
}

TEST_F(PipeTest, AReplyThatBreaksTheFramingFailsRatherThanArrivingCut) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    const int listener = RawListen(path_, 4);
    ASSERT_GE(listener, 0);
    const std::string tooLong(kReplyBufferSize + 10, 'x');
    std::string badAnnouncement(kReplyBufferSize, '\0');
    badAnnouncement.replace(0, 3, "12x");
    std::string shortAnnouncement(kReplyBufferSize, '\0');
    shortAnnouncement.replace(0, 2, "99");
    std::string announcement(kReplyBufferSize, '\0');
    const std::string announced = std::to_string(kReplyBufferSize + 5);
    announcement.replace(0, announced.size(), announced);
    // Each case: what the server sends on one connection before it closes.
    const std::vector<std::vector<std::string>> cases = {
        {tooLong},                   // longer than the buffer, unannounced
        {badAnnouncement, tooLong},  // no size
        {shortAnnouncement, "hi"},   // a size the buffer holds
        {announcement, std::string(kReplyBufferSize + 4, 'y')},  // not the size announced
        {announcement},                                          // the announced reply never came
    };
    std::thread peer([&] {
        for (const auto& messages : cases) {
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            Receive(client);
            for (const std::string& message : messages) {
                send(client, message.data(), message.size(), MSG_NOSIGNAL);
            }
            close(client);
        }
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::string reply = "stale";
        EXPECT_FALSE(TransactOnce(path_, "VT 1 x\r\n", reply, Quick()));
        EXPECT_TRUE(reply.empty()) << reply.size() << " bytes came";
    }
    peer.join();
    close(listener);
}

TEST_F(PipeTest, RequestLimitIsTheSameOnBothSides) {
    std::atomic<int> handled{0};
    PipeServer server([&](const std::string& request) {
        ++handled;
        return "size " + std::to_string(request.size());
    });
    ASSERT_TRUE(server.Start(path_));

    // Over the limit from a raw client: no reply, a log line, and the server goes on.
    int fd = RawConnect(path_);
    ASSERT_GE(fd, 0);
    std::string tooLong(kMaxRequestSize + 1, 'x');
    ASSERT_EQ(send(fd, tooLong.data(), tooLong.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(tooLong.size()));
    EXPECT_EQ(Receive(fd), "");
    close(fd);
    EXPECT_EQ(handled.load(), 0);
    EXPECT_TRUE(Logged("exceeds the limit"));

    std::string reply;
    ASSERT_TRUE(Transact(path_, std::string(kMaxRequestSize, 'y'), reply, Quick()));
    EXPECT_EQ(reply, "size " + std::to_string(kMaxRequestSize));

    // The client refuses what the server would drop, and an empty request, without trying again.
    for (const std::string& refused : {tooLong, std::string()}) {
        auto start = Clock::now();
        EXPECT_FALSE(Transact(path_, refused, reply, TransactOptions{}));
        EXPECT_EQ(reply, "");
        EXPECT_LT(MillisecondsSince(start), 250);
    }
    EXPECT_EQ(handled.load(), 1);
}

TEST_F(PipeTest, EmptyReplyReadsAsNoReplyAndIsTriedAgain) {
    std::atomic<int> handled{0};
    PipeServer server([&](const std::string&) {
        ++handled;
        return std::string();
    });
    ASSERT_TRUE(server.Start(path_));

    int fd = RawConnect(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "X", 1, MSG_NOSIGNAL), 1);
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);  // a close, never a zero-length record
    close(fd);

    std::string reply = "stale";
    EXPECT_FALSE(Transact(path_, "SOL2 2 DEMO\r\n", reply, Quick()));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(handled.load(), 1 + Quick().tries);
}

TEST_F(PipeTest, APoolCarriesManyExchangesOnAFewConnections) {
    std::atomic<int> handled{0};
    PipeServer server([&](const std::string& request) {
        ++handled;
        return "R:" + request;
    });
    ASSERT_TRUE(server.Start(path_));
    ConnectionPool pool(3);
    std::vector<std::thread> clients;
    std::atomic<int> right{0};
    std::atomic<size_t> mostOpen{0};
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            for (int round = 0; round < 50; ++round) {
                const std::string request = std::to_string(i) + "/" + std::to_string(round);
                std::string reply;
                right += pool.Transact(path_, request, reply, Quick()) && reply == "R:" + request;
                const size_t open = std::max(pool.OpenCount(), server.Connections());
                size_t seen = mostOpen.load();
                while (open > seen && !mostOpen.compare_exchange_weak(seen, open)) {
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(right.load(), 400);
    EXPECT_EQ(handled.load(), 400);
    EXPECT_LE(mostOpen.load(), 3u);
    EXPECT_GE(pool.OpenCount(), 1u);
    EXPECT_EQ(server.Connections(), pool.OpenCount());
}

// Waits until the server holds that many connections; false after five seconds.
bool HoldsConnections(PipeServer& server, size_t count) {
    const auto end = Clock::now() + 5s;
    while (server.Connections() != count) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST_F(PipeTest, AKeptConnectionTheServerEndedIsReplacedWithoutARetry) {
    // A retry would show as its pause.
    TransactOptions options = Quick();
    options.retryPauseMs = 3000;
    PipeServer::Options quickIdle;
    quickIdle.readTimeoutMs = 50;
    ConnectionPool pool(2);
    std::string reply;
    {
        PipeServer server(Echo, quickIdle);
        ASSERT_TRUE(server.Start(path_));
        ASSERT_TRUE(pool.Transact(path_, "one", reply, options));
        EXPECT_EQ(server.Connections(), 1u);
        // The server closes the idle connection; the next exchange takes a new one.
        ASSERT_TRUE(HoldsConnections(server, 0));
        const auto start = Clock::now();
        ASSERT_TRUE(pool.Transact(path_, "two", reply, options));
        EXPECT_EQ(reply, "R:two");
        EXPECT_LT(MillisecondsSince(start), 1000);
        EXPECT_EQ(pool.OpenCount(), 1u);
    }
    // A restarted server: the kept connection of the one before is broken.
    std::atomic<int> handled{0};
    PipeServer restarted([&](const std::string& request) {
        ++handled;
        return "again " + request;
    });
    ASSERT_TRUE(restarted.Start(path_));
    const auto start = Clock::now();
    ASSERT_TRUE(pool.Transact(path_, "three", reply, options));
    EXPECT_EQ(reply, "again three");
    EXPECT_LT(MillisecondsSince(start), 1000);
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST_F(PipeTest, AKeptConnectionEndedWithItsRequestUnreadIsReplacedWithinTheOneAttempt) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    const int listener = RawListen(path_, 4);
    ASSERT_GE(listener, 0);
    auto reply = [](int fd, const std::string& text) {
        return send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    };
    // The server answers the first request, then ends that connection as soon as the next
    // request is there, without reading it; on a new connection it answers again.
    std::atomic<bool> served{false};
    // Gives up after five seconds, so that a client that never comes leaves no thread waiting.
    auto accept = [listener] {
        pollfd entry{listener, POLLIN, 0};
        return poll(&entry, 1, 5000) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    };
    std::thread server([&] {
        const int first = accept();
        reply(first, "R:" + Receive(first));
        pollfd entry{first, POLLIN, 0};
        poll(&entry, 1, 5000);
        close(first);
        const int second = accept();
        served = reply(second, "again " + Receive(second));
        close(second);
    });
    TransactOptions once = Quick();
    once.tries = 1;
    std::string answer;
    {
        ConnectionPool pool(1);
        EXPECT_TRUE(pool.TransactOnce(path_, "one", answer, once));
        EXPECT_EQ(answer, "R:one");
        EXPECT_TRUE(pool.TransactOnce(path_, "two", answer, once));
        EXPECT_EQ(answer, "again two");
    }
    server.join();
    EXPECT_TRUE(served.load());
    close(listener);
}

TEST_F(PipeTest, APooledEmptyReplyIsTriedAgainOnANewConnection) {
    std::atomic<int> handled{0};
    PipeServer server([&](const std::string& request) {
        // The first two attempts get the empty reply.
        return ++handled <= 2 ? std::string() : "R:" + request;
    });
    ASSERT_TRUE(server.Start(path_));
    ConnectionPool pool(1);
    std::string reply;
    EXPECT_TRUE(pool.Transact(path_, "VNAME 2 s\r\n", reply, Quick()));
    EXPECT_EQ(reply, "R:VNAME 2 s\r\n");
    EXPECT_EQ(handled.load(), 3);
    EXPECT_EQ(pool.OpenCount(), 1u);
}

TEST_F(PipeTest, AClientComingWhileAllPlacesAreHeldTakesAnIdleOnesPlace) {
    PipeServer::Options one;
    one.maxConcurrent = 1;
    PipeServer server(Echo, one);
    ASSERT_TRUE(server.Start(path_));
    TransactOptions options = Quick();
    options.tries = 1;
    options.busyWaitMs = 3000;
    ConnectionPool kept(1);
    std::string reply;
    ASSERT_TRUE(kept.Transact(path_, "first", reply, options));
    ASSERT_EQ(server.Connections(), 1u);
    // Without the room made, this one would wait out its busy wait.
    const auto start = Clock::now();
    EXPECT_TRUE(Transact(path_, "second", reply, options));
    EXPECT_EQ(reply, "R:second");
    EXPECT_TRUE(kept.Transact(path_, "third", reply, options));
    EXPECT_EQ(reply, "R:third");
    EXPECT_LT(MillisecondsSince(start), 2000);

    // A client that has not sent its first request keeps its place: the next one waits.
    int silent = RawConnect(path_);
    ASSERT_GE(silent, 0);
    // It gets into the listen queue and waits there for a reply.
    options.replyTimeoutMs = 100;
    ASSERT_TRUE(HoldsConnections(server, 1));
    EXPECT_FALSE(Transact(path_, "fourth", reply, options));
    close(silent);
}

TEST_F(PipeTest, AClientThatReadsNoRepliesHoldsNoWorker) {
    PipeServer::Options one;
    one.workers = 1;
    PipeServer server(Echo, one);
    ASSERT_TRUE(server.Start(path_));
    // Requests one after another without reading a reply, until the server gives up on it.
    int greedy = RawConnect(path_);
    ASSERT_GE(greedy, 0);
    const auto end = Clock::now() + 5s;
    bool ended = false;
    while (!ended && Clock::now() < end) {
        if (send(greedy, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
            continue;
        }
        if (errno != EAGAIN) {
            ended = true;
            break;
        }
        pollfd entry{greedy, POLLOUT, 0};
        poll(&entry, 1, 100);
    }
    EXPECT_TRUE(ended);
    std::string reply;
    EXPECT_TRUE(Transact(path_, "meanwhile", reply, Quick()));
    EXPECT_EQ(reply, "R:meanwhile");
    close(greedy);
}

TEST_F(PipeTest, SocketHasMode0660AndGoesWithTheServer) {
    {
        PipeServer server(Echo);
        ASSERT_TRUE(server.Start(path_));
        struct stat info {};
        ASSERT_EQ(lstat(path_.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0660u);
    }
    EXPECT_FALSE(std::filesystem::exists(path_));
    std::string reply;
    TransactOptions once = Quick();
    once.tries = 1;
    EXPECT_FALSE(Transact(path_, "X", reply, once));
}

TEST_F(PipeTest, SocketCanBeGivenToAGroupBeforeAnyoneConnects) {
    PipeServer::Options options;
    options.group = "no-such-group-of-quillmere";
    {
        PipeServer server(Echo, options);
        std::string error;
        EXPECT_FALSE(server.Start(path_, &error));
        EXPECT_NE(error.find("no-such-group-of-quillmere"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(path_));
    }
    // Any group other than one's own needs root.
    const group* daemonGroup = getgrnam("daemon");
    if (geteuid() != 0 || daemonGroup == nullptr) {
        GTEST_SKIP() << "giving the socket to another group needs root and a group daemon";
    }
    options.group = "daemon";
    PipeServer server(Echo, options);
    std::string error;
    ASSERT_TRUE(server.Start(path_, &error)) << error;
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, daemonGroup->gr_gid);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    std::string reply;
    ASSERT_TRUE(Transact(path_, "x", reply, Quick()));
    EXPECT_EQ(reply, "R:x");
}

TEST_F(PipeTest, StaleSocketIsReplaced) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    int fd = RawListen(path_, 5);
    ASSERT_GE(fd, 0);
    close(fd);  // the file stays, nobody answers: what a crash leaves
    ASSERT_TRUE(std::filesystem::is_socket(path_));

    PipeServer server(Echo);
    std::string error;
    ASSERT_TRUE(server.Start(path_, &error)) << error;
    std::string reply;
    ASSERT_TRUE(Transact(path_, "after", reply, Quick()));
    EXPECT_EQ(reply, "R:after");
}

TEST_F(PipeTest, PathInUseIsRefused) {
    PipeServer first(Echo);
    ASSERT_TRUE(first.Start(path_));
    std::string error;
    {
        PipeServer second(Echo);
        EXPECT_FALSE(second.Start(path_, &error));
        EXPECT_NE(error.find("Another server"), std::string::npos) << error;
    }
    // The refused server neither took nor removed the live socket.
    std::string reply;
    ASSERT_TRUE(Transact(path_, "still", reply, Quick()));
    EXPECT_EQ(reply, "R:still");

    std::string file = dir_ + "/plain";
    std::ofstream(file) << "data";
    PipeListener listener;
    EXPECT_FALSE(listener.Open(file, &error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST_F(PipeTest, ClientTriesAgainUntilTheServerAppears) {
    FILELog::ReportingLevel() = logDEBUG;
    PipeServer server(Echo);
    // A budget that outlasts any slow start by far: the server comes once the client's first
    // attempt has failed, not after a time.
    TransactOptions options;
    options.tries = 400;
    options.retryPauseMs = 25;
    auto answered = std::async(std::launch::async, [&] {
        std::string reply;
        return Transact(path_, "hello", reply, options) ? reply : "failed";
    });
    for (int i = 0; i < 1000 && !Logged("Pipe connect to " + path_ + " failed"); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(Logged("Pipe connect to " + path_ + " failed"));
    ASSERT_TRUE(server.Start(path_));
    EXPECT_EQ(answered.get(), "R:hello");
}

TEST_F(PipeTest, ClientGivesUpAfterItsTries) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    std::string stale = path_ + ".stale";
    int fd = RawListen(stale, 5);
    ASSERT_GE(fd, 0);
    close(fd);
    // No file at all, and a socket file nobody answers on.
    for (const std::string& path : {path_, stale}) {
        auto start = Clock::now();
        std::string reply;
        EXPECT_FALSE(Transact(path, "hello", reply, TransactOptions{}));
        EXPECT_EQ(reply, "");
        EXPECT_GE(MillisecondsSince(start), 3 * 250);
    }
}

// A waiter that notes every wait it is given and runs a step of the test's at it, then waits by
// polling, as the thread itself would.
class ScriptedWaiter final : public Waiter {
public:
    struct Wait {
        bool onDescriptor;
        int timeoutMs;
    };
    std::function<void(int fd)> atWait = [](int) {};
    std::vector<Wait> waits;

    bool WaitReadable(int fd, int timeoutMs) override {
        waits.push_back({fd >= 0, timeoutMs});
        atWait(fd);
        pollfd entry{fd, POLLIN, 0};
        return poll(&entry, fd >= 0 ? 1 : 0, fd >= 0 ? timeoutMs : 0) > 0;
    }
    size_t Pauses() const {
        return static_cast<size_t>(std::count_if(waits.begin(), waits.end(),
                                                 [](const Wait& w) { return !w.onDescriptor; }));
    }
};

// With a waiter the thread never sleeps in the exchange: the pause before another try, the reply
// and a server whose queue is full are all waited for through it.
TEST_F(PipeTest, AWaiterTakesEveryWaitOfAnExchange) {
    PipeServer server(Echo);
    ScriptedWaiter waiter;
    // The server comes at the first pause, after the first try found none.
    waiter.atWait = [&](int fd) {
        if (fd < 0 && !server.IsAtPath()) {
            ASSERT_TRUE(server.Start(path_));
        }
    };
    TransactOptions options = Quick();
    options.waiter = &waiter;
    std::string reply;
    ASSERT_TRUE(Transact(path_, "hello", reply, options));
    EXPECT_EQ(reply, "R:hello");
    ASSERT_EQ(waiter.waits.size(), 2u);
    EXPECT_FALSE(waiter.waits[0].onDescriptor);
    EXPECT_EQ(waiter.waits[0].timeoutMs, options.retryPauseMs);
    EXPECT_TRUE(waiter.waits[1].onDescriptor);
    EXPECT_GT(waiter.waits[1].timeoutMs, 0);
    server.Stop();

    // A queue of one, full: the connect is tried again after short pauses until the waiter makes
    // room, and then the waiter answers the request itself.
    std::filesystem::remove(path_);
    const int listenFd = RawListen(path_, 0);
    ASSERT_GE(listenFd, 0);
    int filler = RawConnect(path_);
    ASSERT_GE(filler, 0);
    ScriptedWaiter busy;
    busy.atWait = [&](int fd) {
        if (fd < 0 && busy.Pauses() == 3) {
            close(accept(listenFd, nullptr, nullptr));
            close(filler);
        } else if (fd >= 0) {
            const int served = accept(listenFd, nullptr, nullptr);
            EXPECT_EQ(Receive(served), "busy");
            send(served, "served", 6, MSG_NOSIGNAL);
            close(served);
        }
    };
    options.waiter = &busy;
    options.tries = 1;
    ASSERT_TRUE(Transact(path_, "busy", reply, options));
    EXPECT_EQ(reply, "served");
    EXPECT_EQ(busy.Pauses(), 3u);
    for (const ScriptedWaiter::Wait& wait : busy.waits) {
        EXPECT_TRUE(wait.onDescriptor || wait.timeoutMs <= 5) << wait.timeoutMs;
    }
    close(listenFd);
}

// A pool whose every connection is in use makes a waiter's exchange wait for none: the attempt
// ends, and the next one, after the waiter's pause, finds the connection given back.
TEST_F(PipeTest, APoolWithEveryConnectionInUseHoldsNoWaitersThread) {
    PipeServer server(Echo);
    ASSERT_TRUE(server.Start(path_));
    ConnectionPool pool(1);
    ConnectionPool::Lease held;
    ASSERT_TRUE(pool.Acquire(path_, 0, held));
    ScriptedWaiter waiter;
    waiter.atWait = [&](int fd) {
        if (fd < 0) {
            pool.Release(path_, held.fd, true);
        }
    };
    TransactOptions options = Quick();
    // Without a waiter this would wait for the connection for ever.
    options.busyWaitMs = -1;
    options.tries = 2;
    options.waiter = &waiter;
    std::string reply;
    ASSERT_TRUE(pool.Transact(path_, "pooled", reply, options));
    EXPECT_EQ(reply, "R:pooled");
    EXPECT_EQ(waiter.Pauses(), 1u);
}

TEST_F(PipeTest, ClientWaitsWhileTheServerQueueIsFull) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    int listenFd = RawListen(path_, 0);
    ASSERT_GE(listenFd, 0);
    int filler = RawConnect(path_);  // fills a queue of one
    ASSERT_GE(filler, 0);

    TransactOptions options = Quick();
    options.tries = 1;
    options.busyWaitMs = 200;
    std::string reply;
    auto start = Clock::now();
    EXPECT_FALSE(Transact(path_, "busy", reply, options));
    EXPECT_GE(MillisecondsSince(start), 200);

    // Room comes within the wait: the client gets through and is served.
    options.busyWaitMs = 5000;
    auto answered = std::async(std::launch::async, [&] {
        std::string text;
        bool ok = Transact(path_, "busy", text, options);
        return ok ? text : "failed";
    });
    std::this_thread::sleep_for(300ms);
    int first = accept(listenFd, nullptr, nullptr);  // the filler
    ASSERT_GE(first, 0);
    close(first);
    close(filler);
    int fd = accept(listenFd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Receive(fd), "busy");
    send(fd, "served", 6, MSG_NOSIGNAL);
    close(fd);
    EXPECT_EQ(answered.get(), "served");
    close(listenFd);
}

TEST_F(PipeTest, ReplyTimeOutEndsWithoutAnotherTry) {
    std::atomic<int> handled{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    PipeServer server([&](const std::string&) {
        ++handled;
        released.wait();
        return std::string("late");
    });
    ASSERT_TRUE(server.Start(path_));
    TransactOptions options = Quick();
    options.replyTimeoutMs = 100;
    std::string reply;
    EXPECT_FALSE(Transact(path_, "slow", reply, options));
    EXPECT_EQ(handled.load(), 1);
    release.set_value();
}

TEST_F(PipeTest, TheWholeExchangeEndsAtItsDeadlineWhateverStepItMeets) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    // A server that takes connections into its queue and never answers (a stopped one), and the
    // same with its queue full.
    int listenFd = RawListen(path_, 0);
    ASSERT_GE(listenFd, 0);
    std::vector<int> queued;
    for (const char* step : {"the reply", "a place in the queue"}) {
        TransactOptions options;  // the waits of the default: 10 s busy, 30 s for the reply
        options.exchangeTimeoutMs = 300;
        std::string reply;
        const auto start = Clock::now();
        EXPECT_FALSE(Transact(path_, "hello", reply, options)) << step;
        EXPECT_EQ(reply, "") << step;
        EXPECT_GE(MillisecondsSince(start), 290) << step;
        EXPECT_LT(MillisecondsSince(start), 5000) << step;
        // Connections that nobody takes until the queue is full.
        for (;;) {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address = AddressOf(path_);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(fd);
                break;
            }
            queued.push_back(fd);
        }
    }
    for (int fd : queued) {
        close(fd);
    }
    // A server that is not there: the tries end with the exchange.
    close(listenFd);
    std::filesystem::remove(path_);
    TransactOptions options;
    options.tries = 1000;
    options.retryPauseMs = 50;
    options.exchangeTimeoutMs = 300;
    std::string reply;
    const auto start = Clock::now();
    EXPECT_FALSE(Transact(path_, "hello", reply, options));
    EXPECT_LT(MillisecondsSince(start), 5000);
}

TEST_F(PipeTest, ConcurrentClientsEachGetTheirOwnReply) {
    PipeServer server([](const std::string& request) {
        std::this_thread::sleep_for(5ms);
        return "reply to " + request;
    });
    ASSERT_TRUE(server.Start(path_));
    constexpr int kClients = 50;
    std::vector<std::string> replies(kClients);
    std::vector<int> ok(kClients, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            ok[i] = Transact(path_, "client " + std::to_string(i), replies[i], Quick());
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_TRUE(ok[i]) << i;
        EXPECT_EQ(replies[i], "reply to client " + std::to_string(i));
    }
}

TEST_F(PipeTest, ServerServesNoMoreAtOnceThanAllowed) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    PipeServer::Options limits;
    limits.maxConcurrent = 2;
    PipeServer server(
        [&](const std::string& request) {
            int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(20ms);
            --inside;
            return request;
        },
        limits);
    ASSERT_TRUE(server.Start(path_));
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            std::string reply;
            served += Transact(path_, "x", reply, Quick()) ? 1 : 0;
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(served.load(), 8);
    EXPECT_LE(most.load(), 2);
}

TEST_F(PipeTest, AFixedPoolOfWorkersAnswersAndASilentClientHoldsNoneOfThem) {
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    PipeServer::Options options;
    options.workers = 2;
    PipeServer server(
        [&](const std::string& request) {
            {
                std::lock_guard<std::mutex> lock(threadsMutex);
                threads.insert(std::this_thread::get_id());
            }
            int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --inside;
            return "R:" + request;
        },
        options);
    ASSERT_TRUE(server.Start(path_));
    // Two clients that connect and say nothing, as many as there are workers.
    int silent[2] = {RawConnect(path_), RawConnect(path_)};
    ASSERT_GE(silent[0], 0);
    ASSERT_GE(silent[1], 0);
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                std::string reply;
                const std::string request = std::to_string(i) + "/" + std::to_string(round);
                served += Transact(path_, request, reply, Quick()) && reply == "R:" + request;
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(served.load(), 40);
    EXPECT_LE(most.load(), 2);
    EXPECT_LE(threads.size(), 2u);
    close(silent[0]);
    close(silent[1]);
}

TEST_F(PipeTest, TheDescriptorOfAConnectionClosedForItsTimeServesTheNextClient) {
    PipeServer::Options options;
    options.workers = 2;
    // Long enough for the kept client's two exchanges on a loaded machine.
    options.readTimeoutMs = 250;
    PipeServer server(Echo, options);
    ASSERT_TRUE(server.Start(path_));
    ConnectionPool pool(1);
    for (int round = 0; round < 6; ++round) {
        // The server closes the silent one, and the next connection it accepts takes its number.
        int silent = RawConnect(path_);
        ASSERT_GE(silent, 0);
        EXPECT_EQ(Receive(silent), "");
        close(silent);
        const std::string request = "round " + std::to_string(round);
        std::string reply;
        ASSERT_TRUE(pool.TransactOnce(path_, request, reply, Quick())) << request;
        EXPECT_EQ(reply, "R:" + request);
        int kept = RawConnect(path_);
        ASSERT_GE(kept, 0);
        for (const char* text : {"one", "two"}) {
            ASSERT_EQ(send(kept, text, std::strlen(text), MSG_NOSIGNAL),
                      static_cast<ssize_t>(std::strlen(text)));
            EXPECT_EQ(Receive(kept), std::string("R:") + text);
        }
        close(kept);
    }
}

TEST_F(PipeTest, StopAnswersTheRequestThatCameAndClosesASilentClient) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    PipeServer server([&](const std::string& request) {
        entered.set_value();
        released.wait();
        return "R:" + request;
    });
    ASSERT_TRUE(server.Start(path_));
    int silent = RawConnect(path_);
    ASSERT_GE(silent, 0);
    auto answered = std::async(std::launch::async, [&] {
        std::string reply;
        Transact(path_, "late", reply, Quick());
        return reply;
    });
    entered.get_future().wait();
    auto stopped = std::async(std::launch::async, [&] { server.Stop(); });
    // The silent client is let go by the stop, long before its read time-out.
    EXPECT_EQ(Receive(silent), "");
    release.set_value();
    stopped.get();
    EXPECT_EQ(answered.get(), "R:late");
    close(silent);
}

TEST_F(PipeTest, AListenerKnowsWhenItsSocketFileIsGone) {
    for (bool replaced : {false, true}) {
        PipeListener listener;
        ASSERT_TRUE(listener.Open(path_));
        EXPECT_TRUE(listener.IsAtPath());
        ASSERT_TRUE(std::filesystem::remove(path_));
        EXPECT_FALSE(listener.IsAtPath());
        if (replaced) {
            // Another socket at the same path is not this listener's: it stays when it goes.
            int fd = RawListen(path_, 1);
            ASSERT_GE(fd, 0);
            close(fd);
            EXPECT_FALSE(listener.IsAtPath());
        }
    }
    EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(PipeTest, CloseWakesAWaitingAccept) {
    PipeListener listener;
    ASSERT_TRUE(listener.Open(path_));
    auto accepted = std::async(std::launch::async, [&] { return listener.Accept() != nullptr; });
    EXPECT_EQ(accepted.wait_for(100ms), std::future_status::timeout);
    listener.Close();
    EXPECT_FALSE(accepted.get());
    EXPECT_EQ(listener.Accept(), nullptr);
    // Clients are refused from now on rather than left waiting in the queue.
    EXPECT_LT(RawConnect(path_), 0);
}

// How often the thread whose status file is open at that descriptor has given up the processor
// of its own accord. Read again from the start each time, since the file is made anew.
long VoluntarySwitches(int statusFd) {
    char buffer[4096];
    const ssize_t n = pread(statusFd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) {
        return -1;
    }
    const std::string status(buffer, static_cast<size_t>(n));
    const std::string key = "voluntary_ctxt_switches:";
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
}

TEST_F(PipeTest, WhileDescriptorsAreExhaustedAcceptPausesAndLogsTheRunOnce) {
    PipeListener listener;
    ASSERT_TRUE(listener.Open(path_));
    const int client = RawConnect(path_);
    ASSERT_GE(client, 0);
    // The accepting thread starts first, so that its status file is open before descriptors go.
    std::promise<long> started;
    std::promise<void> go;
    auto accepted = std::async(std::launch::async, [&] {
        started.set_value(static_cast<long>(syscall(SYS_gettid)));
        go.get_future().wait();
        return listener.Accept() != nullptr;
    });
    const std::string statusPath =
        "/proc/self/task/" + std::to_string(started.get_future().get()) + "/status";
    const int statusFd = open(statusPath.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(statusFd, 0);

    // Every descriptor this process may have is taken, so the queued client cannot be accepted.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int fd; (fd = dup(client)) >= 0;) {
        filler.push_back(fd);
    }
    ASSERT_EQ(errno, EMFILE);
    go.set_value();

    const auto countLogged = [&](const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex_);
        return std::count_if(log_.begin(), log_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    };
    const std::string failed = "Pipe accept failed: Too many open files";
    while (countLogged(failed) == 0) {
        std::this_thread::sleep_for(1ms);
    }
    // Several more tries, each after a pause, and still one line.
    const long first = VoluntarySwitches(statusFd);
    ASSERT_GE(first, 0);
    while (VoluntarySwitches(statusFd) < first + 4) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(accepted.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(countLogged(failed), 1);

    // A freed descriptor lets the waiting client in, and the run's end is logged.
    close(filler.back());
    filler.pop_back();
    EXPECT_TRUE(accepted.get());
    // The descriptors come back before anything else is looked at: the sanitizers' check of an
    // object's type probes memory through a pipe, which it cannot open while all are taken.
    for (int fd : filler) {
        close(fd);
    }
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(Logged("Accepting connections again after "));
    EXPECT_EQ(countLogged(failed), 1);
    close(statusFd);
    close(client);
}

TEST_F(PipeTest, ListenerServesOneExchangePerConnection) {
    PipeListener listener;
    ASSERT_TRUE(listener.Open(path_));
    auto client = std::async(std::launch::async, [&] {
        std::string reply;
        Transact(path_, "QUIT", reply, Quick());
        return reply;
    });
    std::unique_ptr<PipeConnection> connection = listener.Accept();
    ASSERT_NE(connection, nullptr);
    std::string request;
    ASSERT_TRUE(connection->ReadRequest(request, 5000));
    EXPECT_EQ(request, "QUIT");
    EXPECT_TRUE(connection->WriteReply("error"));
    connection.reset();
    EXPECT_EQ(client.get(), "error");
}

TEST_F(PipeTest, SilentClientIsDropped) {
    PipeListener listener;
    ASSERT_TRUE(listener.Open(path_));
    int fd = RawConnect(path_);
    ASSERT_GE(fd, 0);
    std::unique_ptr<PipeConnection> connection = listener.Accept();
    ASSERT_NE(connection, nullptr);
    std::string request;
    EXPECT_FALSE(connection->ReadRequest(request, 50));
    close(fd);
}

}  // namespace
