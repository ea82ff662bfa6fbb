/*
 * Works out the menu state of a command from the agent's status, the settings and a snapshot of
 * the main frame, and builds two small texts for other commands. The update rules only read state
 * and return a result, so asking again before each menu has no effect on the application. The
 * result starts as enabled with no tick decision, and a rule changes just the part it is about.
 */
#include "console/pages/CommandMap.h"

#include "common/StringUtil.h"
#include "console/core/ChatServices.h"
#include "console/core/ConsoleHelpers.h"
#include "console/core/QuillmereApp.h"
#include "console/core/Settings.h"

namespace console::pages::cmd {

CommandUpdate UpdateCommand(unsigned id, CQuillmereApp& app, CSettings& settings,
                            const FrameState& frame) {
    CommandUpdate update;
    // A visitor rule without a main window or visitor list leaves the item enabled.
    auto visitorRule = [&](auto predicate) {
        // The null test comes first, so the predicate runs only with a list to refer to.
        update.enabled = frame.visitors == nullptr || predicate(*frame.visitors);
    };
    const EOnlineStatus status = app.GetOwnStatus();
    switch (id) {
        case kSignIn:
            update.enabled = !IsSignedIn(status) && !app.IsSignInDialogOpen();
            break;
        case kSignOut:
            update.enabled = IsSignedIn(status);
            break;
        case kAvailable:
        case kAway:
        case kBeRightBack:
        case kBusy:
            // Relies on the four ids being consecutive and in the order of the status values from
            // 1: kAway gives 32793 - 32792 + 1 = 2. Reordering either enum would tick the wrong
            // item.
            update.checked = status == static_cast<EOnlineStatus>(id - kAvailable + 1);
            break;
        case kAcceptCall:
        case kRejectCall:
            visitorRule([](ISiteVisitorsDlg& v) { return v.IsRequestingChatSelected(); });
            break;
        case kEndCall:
        case kTransfer:
            visitorRule([](ISiteVisitorsDlg& v) { return v.IsOwnChatSelected(); });
            break;
        case kPushCurrentPage:
        case kSendPageAsLink:
        case kPushPage:
        case kSendHtml:
            update.enabled = frame.chatViewActive;
            break;
        case kNextResponse:
            // Unlike the visitor rules, this one disables the item when there is no list, as there
            // is no row to go to.
            update.enabled = frame.visitors != nullptr && frame.visitors->GetRowCount() > 0;
            break;
        case kInvite:
        case kOpenChatWindow:
        case kBlockVisitor:
            visitorRule([](ISiteVisitorsDlg& v) { return v.IsInvitableSelected(); });
            break;
        case kRetrieveHistory:
            visitorRule([](ISiteVisitorsDlg& v) { return !v.GetSelectedVisitorKey().empty(); });
            break;
        case kSendHtmlMode:
            update.checked = settings.GetSendHTMLMode() != 0;
            break;
        case kChatWithAgent:
            update.enabled = frame.agentSelected;
            break;
        case kUseSystemTheme:
            update.checked = settings.GetUseSystemColors() != 0;
            break;
        case kQuickTextPane:
            // Without a value the tick stays undecided, which is not the same as unticked.
            if (frame.quickTextVisible) {
                update.checked = *frame.quickTextVisible;
            }
            break;
        case kQtSend:
            update.enabled = frame.canSendQuickText;
            break;
        default:
            break;
    }
    return update;
}

std::string EmoticonText(unsigned id) {
    static const char* const kEmoticons[] = {":)", ":(", ":O", ":-?", ";)", ":-s", ":-|", "x-c"};
    // Checked before the subtraction below, which is unsigned and would wrap to a huge index for a
    // smaller id. The range holds eight ids, one for each entry of the table.
    if (id < kEmoticonFirst || id > kEmoticonLast) {
        return std::string();
    }
    // For example 32824 - 32822 = 2 gives " :O "; the spaces keep it apart from the text around
    // it.
    return std::string(" ") + kEmoticons[id - kEmoticonFirst] + " ";
}

std::string AboutText(const std::string& fileVersion) {
    std::string joined;
    for (const std::string& piece : console::SplitTokens(fileVersion, ",")) {
        // The dot goes before each piece but the first, so none is left at the end.
        if (!joined.empty()) {
            joined += ".";
        }
        joined += qm::TrimCopy(piece);
    }
    return "Version " + joined + "\nServer Edition";
}

}  // namespace console::pages::cmd
