#pragma once

#include <cstdint>
#include <string>

class CQMDataLib;

// A site's blocked address ranges (the BlockedIPs table) as the server and the gateway both read
// them, so that a range one of them writes means the same to the other.
namespace qm {

// Strict dotted IPv4: four decimal parts of one to three digits, each below 256; the address in
// host order.
bool ParseIpv4Address(const std::string& text, uint32_t& address);

// The number a BlockedIPs bound holds for a dotted IPv4 address: its four bytes in network order
// read as a little-endian unsigned 32-bit number (1.2.3.4 gives 67305985). False for any other
// text.
bool AddressBlockNumber(const std::string& address, uint32_t& number);

// The BlockType of the site's first range (lowest ID) that holds the number; empty when none does
// or the database cannot answer.
std::u16string FirstBlockType(CQMDataLib& db, const std::string& site, uint32_t number);

}  // namespace qm
