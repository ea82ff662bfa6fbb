// Load driver: signs agents in to a running server, tracks visitors over the pipe at the page
// cadence, runs chats with one visitor message per second each and measures how long a visitor
// message takes to reach an agent connection of the site.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "common/Encoding.h"
#include "common/PasswordHash.h"
#include "common/ProtocolMessage.h"
#include "common/SqlServerDL.h"
#include "common/StringUtil.h"
#include "platform/pipe/PipeClient.h"
#include "tests/support/ScriptedAgent.h"

namespace {

using Clock = std::chrono::steady_clock;

// The connection string, pipe, certificate, address and server process come from the base; the
// fields here set the size of the load.
struct Options : bench::ServerOptions {
    std::string site = "BENCH";
    int agents = 50;
    int visitors = 10000;
    int chats = 500;
    int seconds = 60;
    // Workers for tracking only; main adds up to half as many again for the chats.
    int workers = 32;
};

bool ParseArguments(int argc, char** argv, Options& o) {
    if (!bench::ParseDriverArguments(argc, argv, o, {{"--site", &o.site}},
                                     {{"--agents", &o.agents},
                                      {"--visitors", &o.visitors},
                                      {"--chats", &o.chats},
                                      {"--seconds", &o.seconds},
                                      {"--workers", &o.workers}})) {
        return false;
    }
    // Bounded so that a typo cannot flood the machine.
    if (o.connection.empty() || o.pipe.empty() || o.ca.empty() || o.agents < 1 || o.agents > 1000 ||
        o.visitors < 1 || o.visitors > 200000 || o.chats < 0 || o.chats > o.visitors ||
        o.seconds < 1 || o.seconds > 3600 || o.workers < 1 || o.workers > 256) {
        std::cerr
            << "usage: switchboard-load --connection STR --pipe PATH --ca CERT.der "
               "[--address 127.0.0.1:PORT] [--site NAME] [--agents N<=1000] "
               "[--visitors M<=200000] [--chats K<=M] [--seconds S<=3600] "
               "[--server-pid PID] [--workers W (pipe workers for tracking; chats get W/2 more)]\n";
        return false;
    }
    return true;
}

// Seeding and sign-in both build the name here, with numbers from 1, so the two cannot drift
// apart.
std::string AgentUser(int i) {
    return "loadagent" + std::to_string(i);
}
// SeedAgents leaves existing accounts alone, so after a change to this pattern the agents seeded
// by an earlier run could no longer sign in.
std::string AgentPassword(int i) {
    return "loadpw" + std::to_string(i);
}

// Adds the agents that are missing; a low hash cost keeps fifty sign-ins quick.
bool SeedAgents(const Options& o) {
    CSqlServerDL db(qm::FromUtf8(o.connection));
    std::u16string siteId;
    // The site must already exist; only its users are added here.
    if (!db.QueryValue(u"SELECT ID FROM Sites WHERE Name = ?", {qm::FromUtf8(o.site)}, siteId) ||
        siteId.empty()) {
        std::cerr << "site " << o.site << " is not in the database\n";
        return false;
    }
    for (int i = 1; i <= o.agents; ++i) {
        std::u16string count;
        if (!db.QueryValue(u"SELECT COUNT(*) FROM Users WHERE UserName = ? AND SiteID = ?",
                           {qm::FromUtf8(AgentUser(i)), siteId}, count))
            return false;
        // The count comes back as text. An agent that is already there is left as it is, so the
        // driver can run repeatedly on one database, and a run with more agents adds just the new
        // ones.
        if (count != u"0")
            continue;
        if (!db.Execute(
                u"INSERT INTO Users (DisplayName, UserName, Password, SiteID) VALUES "
                u"(?, ?, ?, ?)",
                {qm::FromUtf8("Load Agent " + std::to_string(i)), qm::FromUtf8(AgentUser(i)),
                 qm::FromUtf8(qm::HashPassword(AgentPassword(i), 1000)), siteId})) {
            std::cerr << "could not add agent " << AgentUser(i) << "\n";
            return false;
        }
    }
    return true;
}

// The steady clock has no relation to the time of day, but the threads of this process share it,
// so a reader can subtract a worker's send time directly.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Send times of every chat message, indexed chat * perChat + sequence.
struct MessageBook {
    // Slots for each chat. With 62 slots, message 5 of chat 3 is at 3 * 62 + 5 = 191. A send time
    // of 0 means the message was not sent.
    int perChat = 0;
    std::unique_ptr<std::atomic<int64_t>[]> sent;
    std::unique_ptr<std::atomic<bool>[]> seen;
};

// main sizes it before it starts any thread. After that only the atomic elements change, so the
// threads need no lock.
MessageBook g_book;
std::atomic<bool> g_stop{false};

// Reads one agent connection until told to stop; records the first arrival of each message.
void ReadAgent(agenttest::ScriptedAgent& agent, std::vector<int64_t>& latencies,
               std::atomic<long>& frames) {
    // The stream mixes plain lines with MSG frames, whose header line is followed by a payload of
    // a declared length. Bytes are gathered in pending and cut into frames there, because one read
    // can end in the middle of either.
    CQMSecureConn& conn = agent.Connection();
    std::string pending;
    char buffer[65536];
    auto lastPing = Clock::now();
    while (!g_stop.load()) {
        // Checked on every round, and since the wait below is short, an agent with no traffic
        // still sends its ping in time.
        if (Clock::now() - lastPing > std::chrono::seconds(20)) {
            agent.SendTokens({"PNG"});
            lastPing = Clock::now();
        }
        // Bytes the connection already holds do not make the socket readable, so they are asked
        // for before the wait. The limit of 200 lets the loop notice g_stop when nothing arrives.
        if (!conn.HasPendingData() &&
            (conn.GetConn() == nullptr || conn.GetConn()->WaitFor(POLLIN, 200) != 1))
            continue;
        const int n = conn.Recv(buffer, sizeof buffer);
        // -2 means there is nothing to take yet and the loop goes on; any other result without
        // data ends this reader for the rest of the run.
        if (n == -2)
            continue;
        if (n <= 0)
            return;
        // One arrival time for everything in this read, taken before the parsing so that the
        // driver's own work does not count as latency.
        const int64_t now = NowNs();
        pending.append(buffer, static_cast<size_t>(n));
        size_t at = 0;
        while (true) {
            const size_t end = pending.find("\r\n", at);
            if (end == std::string::npos)
                break;
            const std::vector<std::string> tokens =
                qm::Tokenize(qm::TrimCopy(pending.substr(at, end - at)));
            size_t next = end + 2;
            if (tokens.size() >= 4 && tokens[0] == "MSG") {
                const size_t length = std::strtoul(tokens[3].c_str(), nullptr, 10);
                // The payload is not whole yet. Leaving before at moves keeps the header in
                // pending, so the frame is parsed again from its start: with a 30-byte header and
                // a length of 100, nothing is consumed until 130 bytes are there.
                if (pending.size() < next + length)
                    break;
                const std::string payload = pending.substr(next, length);
                next += length;
                if (payload.find("text/x-qmmsgbase64") != std::string::npos) {
                    CProtocolMessage message;
                    message.Parse(payload);
                    const std::string text = qm::ToUtf8(qm::Base64DecodeWide(message.GetBody()));
                    int chat = -1;
                    int seq = -1;
                    if (std::sscanf(text.c_str(), "load %d %d", &chat, &seq) == 2 && chat >= 0 &&
                        seq >= 0 && seq < g_book.perChat) {
                        const size_t slot = static_cast<size_t>(chat) * g_book.perChat + seq;
                        // Counts every copy. A message delivered to 50 agents adds 50 here but
                        // only one latency.
                        ++frames;
                        const int64_t sent = g_book.sent[slot].load();
                        // exchange returns the old value, so of all the readers that get a copy
                        // only the first records a latency. The test for 0 passes over text whose
                        // slot was not stamped in this run.
                        if (sent != 0 && !g_book.seen[slot].exchange(true))
                            latencies.push_back(now - sent);
                    }
                }
            }
            at = next;
        }
        // Drops all consumed frames in one go after the loop and keeps the unfinished rest for the
        // next read.
        pending.erase(0, at);
    }
}

// A chat has one Open, which queues its first Message, and each Message queues the next. Track
// events renew themselves in the same way.
enum class Kind { Track, Open, Message };

struct Event {
    // Nanoseconds on the clock of NowNs.
    int64_t due;
    Kind kind;
    // The visitor's number for Track, the chat's number for the other two.
    int index;
    // Used through std::greater, this turns the priority queue round so that the earliest event is
    // on top.
    bool operator>(const Event& other) const { return due > other.due; }
};

// Each worker has its own, so counting needs no lock; main adds them up after the join.
struct WorkerCounts {
    long requests = 0;
    long failures = 0;
    long late = 0;
    // How long each exchange took, start to reply.
    std::vector<int64_t> exchanges;
};

// One pipe worker. Tracking workers keep their share of the visitors at the page cadence; chat
// workers open their share of the chats during the ramp and send the messages, so that a tracking
// backlog cannot hold the chats back.
void RunWorker(const Options& o, bool chats, int worker, int count, int64_t start, int64_t end,
               WorkerCounts& counts) {
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
    // Ten seconds, both the time between two polls of a visitor and the length of the ramp.
    const int64_t period = 10'000'000'000LL;
    // Has a place for every chat, though this worker uses only those of its own share.
    std::vector<int> sequence(o.chats, 0);
    if (chats) {
        // Shares by stride, with the openings spread over the ramp: of 500 chats, number 250 opens
        // 5 seconds after the start.
        for (int c = worker; c < o.chats; c += count)
            events.push({start + period * c / o.chats, Kind::Open, c});
    } else {
        // With 10000 visitors the first polls are 1 ms apart, so the server does not get them all
        // at once.
        for (int v = worker; v < o.visitors; v += count)
            events.push({start + period * v / o.visitors, Kind::Track, v});
    }
    const std::string gid = "gid=" + o.site;
    platform::pipe::TransactOptions options;
    options.tries = 2;
    options.busyWaitMs = 5000;
    options.replyTimeoutMs = 10000;
    std::string reply;
    // The time is noted for failed exchanges as well, and with two tries it covers the retry. The
    // result only says that an exchange took place; callers still have to look at reply.
    auto Exchange = [&](const std::string& request) {
        const int64_t begun = NowNs();
        const bool done = platform::pipe::Transact(o.pipe, request, reply, options);
        counts.exchanges.push_back(NowNs() - begun);
        return done;
    };
    // Spreads the visitor's number over the last three bytes of the address, which the limit of
    // 200000 visitors fits: 70000 becomes 10.1.17.112. The page depends on the visitor alone, so
    // each poll repeats it.
    auto track = [&](int v) {
        const std::string request =
            "VTCC 2 LV" + std::to_string(v) + " REMOTE_ADDR=10." + std::to_string((v >> 16) & 255) +
            "." + std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255) + "&" + gid +
            "&url=" + qm::UrlEncode("http://load.example/page" + std::to_string(v % 97));
        return Exchange(request) && reply != "error";
    };
    while (!events.empty() && !g_stop.load()) {
        Event e = events.top();
        events.pop();
        const int64_t now = NowNs();
        // A worker that fell behind stops at the end all the same.
        if (e.due >= end || now >= end)
            continue;
        // Early events are slept for and not counted as late. One that starts more than a second
        // behind its time is counted but still sent.
        if (e.due > now)
            std::this_thread::sleep_for(std::chrono::nanoseconds(e.due - now));
        else if (now - e.due > 1'000'000'000LL)
            ++counts.late;
        bool ok = false;
        if (e.kind == Kind::Track) {
            ok = track(e.index);
            // The next poll is planned from the due time, not from when the reply came, so a slow
            // server does not lower the load it is given.
            events.push({e.due + period, Kind::Track, e.index});
        } else {
            // Chat c is visitor v; the visitor's own page tracking is the tracking workers' job.
            const int c = e.index;
            // Spreads the chats over the visitors: with 500 chats and 10000 visitors, chat 3 is
            // visitor 60. There are no more chats than visitors, so no two share one. The product
            // is taken in 64 bits because 200000 * 200000 does not fit an int.
            const int v = static_cast<int>(static_cast<int64_t>(c) * o.visitors / o.chats);
            const std::string key = "LV" + std::to_string(v);
            const std::string uid = "LU" + std::to_string(v);
            if (e.kind == Kind::Open) {
                const std::string request =
                    "TXP 2 " + key + " DN=Zoe&" + gid + "&sid=" + key + "&qmsuid=" + uid;
                // Chat 3 and visitor 60 are both due 60 ms into the ramp, so the tracking worker
                // may not have been there yet. Tracking the visitor here first puts it ahead of
                // its chat.
                ok = track(v);
                // Counts the tracking call; the chat request is counted with the other events at
                // the end of the loop.
                ++counts.requests;
                ok = ok && Exchange(request) && reply != "error";
                // Messages start after the ramp, spread evenly over each second.
                events.push({start + period + 1'000'000'000LL * c / o.chats, Kind::Message, c});
            } else {
                const int seq = sequence[c]++;
                // The book has no slot for this number, so the chat stops: nothing is sent,
                // counted or queued again.
                if (seq >= g_book.perChat)
                    continue;
                const std::u16string text =
                    qm::FromUtf8("load " + std::to_string(c) + " " + std::to_string(seq));
                const std::string request = "VMSG 5 " + key + " " + gid + "&qmsuid=" + uid +
                                            "&qmsid=" + key + " " + qm::Base64EncodeWide(text);
                // Stamped before the request goes out, because an agent can receive the message
                // before the pipe reply is back, and a reader that finds 0 ignores it.
                g_book.sent[static_cast<size_t>(c) * g_book.perChat + seq].store(NowNs());
                ok = Exchange(request) && reply == "OK\r\n";
                events.push({e.due + 1'000'000'000LL, Kind::Message, c});
            }
        }
        ++counts.requests;
        if (!ok)
            ++counts.failures;
    }
}

// Needs sorted values in nanoseconds and returns milliseconds. For 200 samples and 0.99 it takes
// element 198, and the minimum keeps a p of 1 inside the vector.
double Percentile(std::vector<int64_t>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * sorted.size()));
    return sorted[at] / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, o))
        return 2;
    const size_t colon = o.address.rfind(':');
    const std::string host = colon == std::string::npos ? o.address : o.address.substr(0, colon);
    const int port = colon == std::string::npos ? 5258 : std::atoi(o.address.c_str() + colon + 1);
    // Stands before the seeding, so a refused address leaves the database untouched as well.
    if (host != "127.0.0.1" && host != "localhost" && host != "::1") {
        std::cerr << "the driver talks to a server on loopback only\n";
        return 2;
    }
    if (!SeedAgents(o))
        return 1;
    if (!CQMSecureConn::SetTrustedCertificate(o.ca)) {
        std::cerr << "cannot load the certificate " << o.ca << "\n";
        return 1;
    }

    std::vector<std::unique_ptr<agenttest::ScriptedAgent>> agents;
    // One agent that cannot sign in ends the run, so the figures hold for exactly the number of
    // agents asked for.
    for (int i = 1; i <= o.agents; ++i) {
        auto agent = std::make_unique<agenttest::ScriptedAgent>();
        if (!agent->Connect(port, host) ||
            !agent->SignInAndRegister(AgentUser(i) + "@" + o.site, AgentPassword(i))) {
            std::cerr << "agent " << AgentUser(i) << " could not sign in\n";
            return 1;
        }
        agents.push_back(std::move(agent));
    }
    // Taken with the agents signed in and no visitor tracked yet, so the growth reported at the
    // end leaves the agents' sign-in out.
    const long rssBefore = o.serverPid > 0 ? bench::ResidentKiB(o.serverPid) : -1;

    // A chat is due one message for each measured second: chat 0 of a 60-second run sends from
    // second 10 to second 69. The other two slots are spare.
    g_book.perChat = o.seconds + 2;
    // Counts at least one chat, so the arrays are not empty when there are none.
    const size_t slots = static_cast<size_t>(std::max(o.chats, 1)) * g_book.perChat;
    g_book.sent = std::make_unique<std::atomic<int64_t>[]>(slots);
    g_book.seen = std::make_unique<std::atomic<bool>[]>(slots);
    for (size_t i = 0; i < slots; ++i) {
        g_book.sent[i] = 0;
        g_book.seen[i] = false;
    }

    // One vector for each reader, sized before the threads start: they hold references to the
    // elements, which growing the outer vector would break.
    std::vector<std::vector<int64_t>> latencies(agents.size());
    std::atomic<long> frames{0};
    std::vector<std::thread> readers;
    for (size_t i = 0; i < agents.size(); ++i)
        readers.emplace_back(ReadAgent, std::ref(*agents[i]), std::ref(latencies[i]),
                             std::ref(frames));

    // The run lasts the ramp of one tracking period plus the measured seconds.
    const int64_t start = NowNs() + 100'000'000LL;
    const int64_t end = start + 10'000'000'000LL + o.seconds * 1'000'000'000LL;
    // Half the tracking workers, but at least one and no more than there are chats: 32 workers
    // give 16, or 5 for 5 chats.
    const int chatWorkers = o.chats > 0 ? std::min(o.chats, std::max(1, o.workers / 2)) : 0;
    std::vector<WorkerCounts> counts(o.workers + chatWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < o.workers; ++w)
        workers.emplace_back(RunWorker, std::cref(o), false, w, o.workers, start, end,
                             std::ref(counts[w]));
    for (int w = 0; w < chatWorkers; ++w)
        workers.emplace_back(RunWorker, std::cref(o), true, w, chatWorkers, start, end,
                             std::ref(counts[o.workers + w]));
    // The workers run out of events by themselves at the end time. The readers are stopped only
    // later, so they are still listening when the last messages arrive.
    for (std::thread& t : workers) t.join();
    const double elapsed = (NowNs() - start) / 1e9;
    const long rssAfter = o.serverPid > 0 ? bench::ResidentKiB(o.serverPid) : -1;
    // Late arrivals still count.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    g_stop = true;
    // The latencies may be read only after this join, since the readers append to them without a
    // lock.
    for (std::thread& t : readers) t.join();

    WorkerCounts total;
    for (WorkerCounts& c : counts) {
        total.exchanges.insert(total.exchanges.end(), c.exchanges.begin(), c.exchanges.end());
        total.requests += c.requests;
        total.failures += c.failures;
        total.late += c.late;
    }
    std::vector<int64_t> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    // Counts stamped slots, so a message whose request failed is included. The gap to the number
    // that reached an agent is what was lost or came too late.
    long sent = 0;
    for (size_t i = 0; i < slots; ++i) sent += g_book.sent[i].load() != 0 ? 1 : 0;

    std::printf("cores                 %u\n", std::thread::hardware_concurrency());
    std::printf("agents (N)            %d\n", o.agents);
    std::printf("visitors (M)          %d\n", o.visitors);
    std::printf("chats (K)             %d\n", o.chats);
    std::printf("duration              %.1f s (10 s ramp + %d s)\n", elapsed, o.seconds);
    std::printf("pipe requests         %ld (%ld failed, %ld sent over 1 s late)\n", total.requests,
                total.failures, total.late);
    std::printf("pipe requests/s       %.0f\n", total.requests / elapsed);
    std::sort(total.exchanges.begin(), total.exchanges.end());
    std::printf("pipe exchange ms      p50 %.2f  p95 %.2f  p99 %.2f  max %.2f\n",
                Percentile(total.exchanges, 0.50), Percentile(total.exchanges, 0.95),
                Percentile(total.exchanges, 0.99),
                total.exchanges.empty() ? 0.0 : total.exchanges.back() / 1e6);
    std::printf("chat messages         %ld sent, %zu reached an agent, %ld frames at agents\n",
                sent, all.size(), frames.load());
    std::printf("message latency ms    p50 %.2f  p95 %.2f  p99 %.2f  max %.2f\n",
                Percentile(all, 0.50), Percentile(all, 0.95), Percentile(all, 0.99),
                all.empty() ? 0.0 : all.back() / 1e6);
    if (o.serverPid > 0) {
        std::printf("server VmRSS           %ld KiB after sign-in, %ld KiB at the end\n", rssBefore,
                    rssAfter);
        std::printf("server RSS / visitor   %.2f KiB (growth / visitor %.2f KiB)\n",
                    static_cast<double>(rssAfter) / o.visitors,
                    static_cast<double>(rssAfter - rssBefore) / o.visitors);
    }
    // 3 means that at least one pipe request failed. Messages that reached no agent, or high
    // latencies, do not change the exit code.
    return total.failures == 0 ? 0 : 3;
}
