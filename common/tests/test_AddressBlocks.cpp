/*
 * Runs a table of texts through the IPv4 parser and checks both the verdict and the number it
 * yields.
 */
#include "common/AddressBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Ipv4Address, StrictDottedQuad) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t address;
    };
    const Case cases[] = {
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFFu},
        {"192.0.2.7", true, 0xC0000207u},
        {"010.001.0.9", true, 0x0A010009u},
        {"256.1.1.1", false, 0},
        {"999.1.1.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1..2.3", false, 0},
        {"0001.1.1.1", false, 0},
        {"1.2.3.4 ", false, 0},
        {" 1.2.3.4", false, 0},
        {"+1.2.3.4", false, 0},
        {"1.2.3.-4", false, 0},
        {"1.2.3.4\r\nX: y", false, 0},
        {"::1", false, 0},
        {"a.b.c.d", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // A start value that no valid case expects shows that a failed parse leaves the output
        // untouched.
        uint32_t address = 12345;
        EXPECT_EQ(qm::ParseIpv4Address(c.text, address), c.valid) << c.text;
        EXPECT_EQ(address, c.valid ? c.address : 12345u) << c.text;
    }
}

}  // namespace
