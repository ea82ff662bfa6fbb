/*
 * Decides when a message's header is complete; a length of 0 counts as arrived.
 */
#include "console/dormant/PeerMessage.h"

namespace dormant {

bool CPeerMessage::IsHeaderComplete() const {
    for (const std::u16string& text : m_texts) {
        if (text.empty()) {
            return false;
        }
    }
    return m_nLength != -1;
}

}  // namespace dormant
