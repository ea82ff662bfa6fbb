#pragma once

// The web pages the console's commands open: each through the gateway's redirect action with
// its key, in the default browser or in the HTML dialog.

#include <cstdint>
#include <optional>
#include <string>

#include "console/core/PictureIds.h"

class CQuillmereApp;
class CSettings;

namespace console::pages {

enum class PageWindow { kDefaultBrowser, kHtmlDialog };

struct WebPage {
    std::string address;
    PageWindow window = PageWindow::kDefaultBrowser;
    // The HTML dialog's header band.
    PictureId header = PictureId::kHeaderDefault;
};

// The page of a command (32797 home, 32798 account, 32800 support, 32801 questions, 32897
// getting started); none for another command.
std::optional<WebPage> WebPageForCommand(unsigned commandId, CSettings& settings,
                                         const std::string& siteId);

// The knowledge base's address: the server's with "%GID%" filled, else the gateway's redirect.
std::string GetKnowledgeBaseUrl(CQuillmereApp& app, CSettings& settings);

}  // namespace console::pages
