// Password-guessing driver: measures how long the server takes to refuse a wrong password of a
// known agent and a sign-in of an unknown one (each from a fresh loopback address, so that the
// sign-in throttle stays out of it), then lets guessers run wrong passwords of the known agent in
// parallel from one address and reports the attempts per second it allows. At the end the real
// agent signs in from another address.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScriptedAgent.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string address = "127.0.0.1:5258";
    std::string ca;
    std::string agent;  // user@site of an existing agent
    std::string password;
    int guessers = 48;
    int seconds = 20;
    int samples = 5;
};

bool ParseArguments(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--address") {
            o.address = value;
        } else if (name == "--ca") {
            o.ca = value;
        } else if (name == "--agent") {
            o.agent = value;
        } else if (name == "--password") {
            o.password = value;
        } else if (name == "--guessers") {
            o.guessers = std::atoi(value.c_str());
        } else if (name == "--seconds") {
            o.seconds = std::atoi(value.c_str());
        } else if (name == "--samples") {
            o.samples = std::atoi(value.c_str());
        } else {
            std::cerr << "unknown argument " << name << "\n";
            return false;
        }
    }
    if (argc % 2 == 0 || o.ca.empty() || o.agent.find('@') == std::string::npos ||
        o.password.empty() || o.guessers < 1 || o.guessers > 256 || o.seconds < 1 ||
        o.seconds > 600 || o.samples < 1 || o.samples > 200) {
        std::cerr
            << "usage: switchboard-signin-guess --ca CERT.der --agent USER@SITE --password PW "
               "[--address 127.0.0.1:PORT] [--guessers N<=256] [--seconds S<=600] "
               "[--samples K<=200]\n";
        return false;
    }
    return true;
}

// The K-th loopback address of a range that the guessers do not use.
std::string FreshAddress(int k) {
    return "127.1." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1);
}

enum class Result { Refused, Answered, SignedIn, Failed };

// One sign-in; the server's time to answer the credentials.
Result Attempt(int port, const std::string& host, const std::string& from, const std::string& id,
               const std::string& password, double* waitMs = nullptr) {
    agenttest::ScriptedAgent agent;
    if (!(from.empty() ? agent.Connect(port, host) : agent.ConnectFrom(port, from, 0, host))) {
        return Result::Failed;
    }
    bool signedIn = false;
    const std::vector<std::string> lines = agent.SignIn(id, password, &signedIn);
    if (waitMs != nullptr) {
        *waitMs = std::chrono::duration<double, std::milli>(agent.CredentialsWait()).count();
    }
    if (signedIn) {
        return Result::SignedIn;
    }
    if (lines.size() == 5 && lines.back().rfind("919 ", 0) == 0) {
        return Result::Answered;
    }
    return lines.size() == 5 ? Result::Refused : Result::Failed;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArguments(argc, argv, o)) {
        return 2;
    }
    const size_t colon = o.address.rfind(':');
    const std::string host = o.address.substr(0, colon);
    const int port = colon == std::string::npos ? 5258 : std::atoi(o.address.c_str() + colon + 1);
    if (host != "127.0.0.1" && host != "localhost") {
        std::cerr << "the driver talks to a server on loopback only\n";
        return 2;
    }
    if (!CQMSecureConn::SetTrustedCertificate(o.ca)) {
        std::cerr << "cannot load the certificate " << o.ca << "\n";
        return 1;
    }
    const std::string site = o.agent.substr(o.agent.find('@'));

    // Timing: every sample from an address of its own; the right password after each wrong one
    // clears the agent's count.
    int address = 0;
    std::vector<double> known, unknown;
    for (int i = 0; i < o.samples; ++i) {
        double ms = 0;
        if (Attempt(port, host, FreshAddress(address++), o.agent, "wrong-" + std::to_string(i),
                    &ms) != Result::Answered) {
            std::cerr << "a wrong password was not refused\n";
            return 1;
        }
        known.push_back(ms);
        if (Attempt(port, host, FreshAddress(address++), o.agent, o.password) != Result::SignedIn) {
            std::cerr << "the right password did not sign in\n";
            return 1;
        }
        if (Attempt(port, host, FreshAddress(address++), "nobody" + std::to_string(i) + site,
                    "wrong", &ms) != Result::Answered) {
            std::cerr << "an unknown agent was not refused\n";
            return 1;
        }
        unknown.push_back(ms);
    }

    // Guessing: every guesser from 127.0.0.1, one connection per attempt.
    std::atomic<long> answered{0}, refused{0}, failed{0};
    std::atomic<bool> found{false};
    const auto end = Clock::now() + std::chrono::seconds(o.seconds);
    std::vector<std::thread> guessers;
    for (int g = 0; g < o.guessers; ++g) {
        guessers.emplace_back([&, g] {
            for (long n = 0; Clock::now() < end; ++n) {
                switch (Attempt(port, host, "", o.agent,
                                "guess-" + std::to_string(g) + "-" + std::to_string(n))) {
                    case Result::Answered:
                        ++answered;
                        break;
                    case Result::Refused:
                        ++refused;
                        break;
                    case Result::SignedIn:
                        found = true;
                        break;
                    case Result::Failed:
                        ++failed;
                        break;
                }
            }
        });
    }
    for (std::thread& t : guessers) {
        t.join();
    }

    // The real agent, from its own address, right after the flood.
    double rightMs = 0;
    const Result right =
        Attempt(port, host, FreshAddress(address++), o.agent, o.password, &rightMs);

    std::printf("cores                          %u\n", std::thread::hardware_concurrency());
    std::printf("refusal, wrong password ms     median %.1f  (%d samples)\n", Median(known),
                o.samples);
    std::printf("refusal, unknown agent ms      median %.1f  (%d samples)\n", Median(unknown),
                o.samples);
    std::printf("guessers                       %d for %d s, one address\n", o.guessers, o.seconds);
    std::printf("wrong passwords answered       %ld  (%.1f per second)\n", answered.load(),
                static_cast<double>(answered.load()) / o.seconds);
    std::printf("attempts refused unanswered    %ld  (%.1f per second)\n", refused.load(),
                static_cast<double>(refused.load()) / o.seconds);
    std::printf("connections that failed        %ld\n", failed.load());
    std::printf("right password after the flood %s after %.0f ms\n",
                right == Result::SignedIn ? "signed in" : "REFUSED", rightMs);
    return right == Result::SignedIn && !found ? 0 : 3;
}
