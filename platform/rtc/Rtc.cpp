/*
 * Hands back a null client and, when asked, the reason.
 */
#include "platform/rtc/Rtc.h"

namespace rtc {

std::shared_ptr<IClient> CreateClient(std::string* why) {
    if (why != nullptr) {
        *why = "not available";
    }
    return nullptr;
}

}  // namespace rtc
