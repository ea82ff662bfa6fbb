#pragma once

// The sign-in page as the HTML dialog shows it, and how its user name field names the site.

#include <string>

class CSettings;

namespace console::pages {

// Resource 255 with its placeholders filled from the settings: the server, the saved password,
// the user name, the register and lost-password addresses of the gateway, and the two check
// boxes. Every value is escaped for the HTML attribute it lands in, and the text is filled in one
// pass, so a value that looks like a placeholder stays as typed.
std::string BuildSignInPage(CSettings& settings);

struct AgentName {
    std::string user;
    std::string site;
};
// A name typed as user@site: the text before the first "@" is the user, the text after it the
// site. Without "@" the whole text is the user and the stored site stays.
AgentName SplitAgentName(const std::string& typed, const std::string& storedSite);

}  // namespace console::pages
