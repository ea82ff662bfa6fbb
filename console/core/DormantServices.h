#pragma once

// What the console core touches of its dormant code.

#include <cstdint>
#include <string>

// A direct agent-to-agent message of the dormant peer connections. Nothing in the console sends
// one; the main frame's handler of WM_QM_PEERMESSAGE only frees it (the event owns it).
class CPeerMessage {
public:
    std::string from;
    std::string to;
    std::string type;
    std::string text;
    int32_t code = 0;
    int32_t length = 0;
    std::string buffer;
};
