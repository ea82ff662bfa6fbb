#pragma once

#include <string>

namespace switchboard {

// The chat history page of a visitor: the site's newest five chats of the address or the key.
// Empty when no data-access object can be made.
std::string BuildHistoryPage(const std::string& site, const std::string& address,
                             const std::string& visitorKey);

}  // namespace switchboard
