#pragma once

#include <optional>
#include <string>

#include "console/core/QuickText.h"

namespace console {

// The chat subsystem's modal dialogs, each run to its end. A dialog the user cancels answers
// nullopt.
class IChatDialogs {
public:
    virtual ~IChatDialogs() = default;
    // "Block Visitor": 1 Chatting, 2 Visitor Monitoring.
    virtual std::optional<int> RunBlockVisitorDlg() = 0;
    // "Chat Information": the opening message the agent typed.
    virtual std::optional<std::string> RunEngageDlg() = 0;
    virtual void RunPushWebPageDlg() = 0;
    virtual std::optional<std::string> RunQTCategoryDlg(const std::string& name) = 0;
    virtual std::optional<tagQUICKTEXT> RunQuickTextItemDlg(const tagQUICKTEXT& item) = 0;
};

}  // namespace console
