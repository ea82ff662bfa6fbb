/*
 * Reports no address as blocked, 0xFFFFFFFF as each block number and 0 as the last chat time.
 */
#include "switchboard/VisitorLookups.h"

namespace switchboard {

uint32_t AddressBlockNumber(const std::string&) {
    return 0xFFFFFFFFu;
}
bool IsAddressBlocked(CQMDataLib&, const std::string&, const std::string&) {
    return false;
}
int64_t GetLastChatTime(CQMDataLib&, const std::string&, const std::string&, const std::string&) {
    return 0;
}

}  // namespace switchboard
