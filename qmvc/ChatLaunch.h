#pragma once

#include <string>
#include <vector>

#include "common/SiteSettings.h"

class CGatewayRequest;

// The chat window a visitor opens from the chat button or an invitation (action VCL, also the
// default), and the survey frame that the pre-chat and offline surveys are shown in.

// One row of the layout table: a site setting, its default, and the placeholder it fills.
struct LayoutEntry {
    std::u16string Key;
    std::u16string Default;
    std::string Placeholder;
};

enum class LayoutMode { Chat, Survey };

// The layout rows of the chat window or of the survey frame, in their order.
std::vector<LayoutEntry> BuildLayoutTable(LayoutMode mode);

// Fills every layout placeholder of the page with the site's setting (or the default when it is
// absent or empty), escaped for HTML.
void ApplyLayoutTable(std::string& page, LayoutMode mode, const qm::SiteSettings& settings);

// The survey frame around the survey page at the address; nothing without the request's gid.
// cookieLine, a Set-Cookie line or "", goes out with the headers.
void SendSurveyFrame(CGatewayRequest& request, const std::string& address,
                     const qm::SiteSettings& settings, const std::string& cookieLine = {});

// VCL (gid; qmvDEPT, G, SID, SVY, page): the offline survey (or the site's offline address) for
// a blocked visitor or when nobody is online, the pre-chat survey when the site asks for one,
// and otherwise the chat window. The visitor's session id is the browser's own session cookie,
// or a new one that the answer sets: never one that a link names (G = 1 only skips the pre-chat
// survey), so that nobody can hand a visitor a chat under an id of their choosing.
void HandleChatLaunch(CGatewayRequest& request);

namespace qmvc {

// The analytics snippet of the chat window, or "" when the site has not switched it on.
std::string AnalyticsSnippet(const qm::SiteSettings& settings, bool https, bool engaged,
                             const std::string& department);

}  // namespace qmvc
