#pragma once

// The application's command map without a window: the command ids of the menus, the tray and
// the context menus, and the update rule of each (enabled, checked), decided from the
// application's state and what the main frame reports of its panes. The frame asks before a
// menu shows and routes the command.

#include <optional>
#include <string>

class CQuillmereApp;
class CSettings;

namespace console {
class ISiteVisitorsDlg;
}

namespace console::pages::cmd {

enum : unsigned {
    kSignIn = 32771,
    kSignOut = 32772,
    kCheckSpelling = 32773,
    kAdjustLayout = 32777,
    kSendEmail = 32778,
    kSettings = 32780,
    kAcceptCall = 32782,
    kRejectCall = 32783,
    kEndCall = 32784,
    kTransfer = 32785,
    kPushCurrentPage = 32786,
    kSendPageAsLink = 32787,
    kNextResponse = 32788,
    kSetPageAsDefault = 32790,
    kAvailable = 32792,
    kAway = 32793,
    kBeRightBack = 32794,
    kBusy = 32795,
    kHomePage = 32797,
    kManageAccount = 32798,
    kSignUp = 32799,
    kSupport = 32800,
    kFaq = 32801,
    kSendFeedback = 32802,
    kTrayOpen = 32805,
    kQtAddCategory = 32812,
    kQtAddItem = 32813,
    kQtEdit = 32814,
    kQtDelete = 32815,
    kSaveChat = 32816,
    kInputCut = 32818,
    kInputCopy = 32819,
    kInputPaste = 32820,
    kEmoticonFirst = 32822,
    kEmoticonLast = 32829,
    kHighlight = 32840,
    kPointRight = 32841,
    kPointLeft = 32842,
    kStartSession = 32843,
    kEndSession = 32844,
    kSelectAll = 32851,
    kChatWithAgent = 32857,
    kQtSend = 32859,
    kInvite = 32860,
    kOpenChatWindow = 32861,
    kUseSystemTheme = 32874,
    kQtAddCategory2 = 32876,
    kQuickTextPane = 32885,
    kExternalTools = 32887,
    kSendHtmlMode = 32888,
    kGettingStarted = 32897,
    kChangePassword = 32898,
    kEndVoiceCall = 32899,
    kCallPhone = 32900,
    kRetrieveHistory = 32901,
    kPushPage = 32905,
    kSendHtml = 32906,
    kBlockVisitor = 32907,
    kQuickTextFirst = 32300,
    kQuickTextLast = 32600,
    kToolFirst = 33000,
    kToolLast = 33500,
    kNew = 57600,
    kOpen = 57601,
    kPrintSetup = 57606,
    kUndo = 57643,
    kCut = 57635,
    kCopy = 57634,
    kPaste = 57637,
    kAbout = 57664,
    // The main frame's own: the status bar's buttons and Exit.
    kWebSiteButton = 126,
    kStatusButton = 145,
    kExit = 57665,
};

// What the update rules read of the main frame; every pane is absent without a main window.
struct FrameState {
    bool hasMainWindow = false;
    console::ISiteVisitorsDlg* visitors = nullptr;
    bool chatViewActive = false;
    bool agentSelected = false;
    // None while the visitor panes do not exist.
    std::optional<bool> quickTextVisible;
    bool canSendQuickText = false;
};

struct CommandUpdate {
    bool enabled = true;
    // None: the rule leaves the tick alone.
    std::optional<bool> checked;
};

// The rule of one command; a command without a rule stays enabled.
CommandUpdate UpdateCommand(unsigned id, CQuillmereApp& app, CSettings& settings,
                            const FrameState& frame);

// The text an emoticon command inserts (" :) " and so on); empty for another id.
std::string EmoticonText(unsigned id);

// The About box's text for a FILEVERSION value ("4, 0, 230, 0"): "Version 4.0.230.0", a line
// break and "Server Edition".
std::string AboutText(const std::string& fileVersion);

}  // namespace console::pages::cmd
