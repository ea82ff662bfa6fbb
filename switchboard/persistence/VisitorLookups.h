#pragma once

#include <cstdint>
#include <string>

#include "common/QMDataLib.h"

// What the visitor request handler reads about a new visitor: whether the address is blocked and
// when the visitor last chatted.
namespace switchboard {

// The number a BlockedIPs bound holds for an address: its four bytes in network order read as a
// little-endian unsigned 32-bit number (1.2.3.4 gives 67305985); 4294967295 for a text that is not
// a dotted IPv4 address. Blocking writes its bounds with the same function.
uint32_t AddressBlockNumber(const std::string& address);

// True when the first BlockedIPs range of the site that holds the address has BlockType 2.
bool IsAddressBlocked(CQMDataLib& db, const std::string& site, const std::string& address);

// TimeCalled of the visitor's newest chat of the site (same visitor key or same address) as
// seconds since 1970 (UTC); 0 when there is none. An empty address or key is not matched.
int64_t GetLastChatTime(CQMDataLib& db, const std::string& site, const std::string& address,
                        const std::string& visitorKey);

}  // namespace switchboard
