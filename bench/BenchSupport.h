#pragma once
// Helpers the load drivers share.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace bench {

// A field of /proc/PID/status ("VmRSS", "Threads"), as its leading number; -1 when absent.
inline long ProcStatus(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// Reads "--name value" pairs into the targets named; false, having said why, for an unknown name
// or a name without a value.
inline bool ParsePairs(int argc, char** argv, const std::map<std::string, std::string*>& texts,
                       const std::map<std::string, int*>& numbers) {
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            std::cerr << name << " needs a value\n";
            return false;
        }
        if (auto text = texts.find(name); text != texts.end()) {
            *text->second = argv[i + 1];
        } else if (auto number = numbers.find(name); number != numbers.end()) {
            *number->second = std::atoi(argv[i + 1]);
        } else {
            std::cerr << "unknown argument " << name << "\n";
            return false;
        }
    }
    return true;
}

// What every driver is told about the server it drives.
struct ServerOptions {
    std::string connection;
    std::string address = "127.0.0.1:5258";
    std::string pipe;
    std::string ca;
    int serverPid = 0;
};

// ParsePairs over the driver's own arguments and the server's (--connection, --address, --pipe,
// --ca, --server-pid).
inline bool ParseDriverArguments(int argc, char** argv, ServerOptions& server,
                                 std::map<std::string, std::string*> texts,
                                 std::map<std::string, int*> numbers) {
    texts.insert({{"--connection", &server.connection},
                  {"--address", &server.address},
                  {"--pipe", &server.pipe},
                  {"--ca", &server.ca}});
    numbers.insert({"--server-pid", &server.serverPid});
    return ParsePairs(argc, argv, texts, numbers);
}

inline long ResidentKiB(int pid) {
    return ProcStatus(pid, "VmRSS");
}

}  // namespace bench
