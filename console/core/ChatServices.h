#pragma once

// What the console core calls on the chat views and visitor panes, together. The chat
// subsystem's classes implement these; in the core's tests the recording fakes of
// console/core/fakes stand in.

#include <memory>

#include "console/core/CallsFrameWnd.h"
#include "console/core/CallsView.h"
#include "console/core/ChatDialogs.h"
#include "console/core/QMChatWindow.h"
#include "console/core/QuickText.h"
#include "console/core/QuickTextTree.h"
#include "console/core/ShortcutPaneFolders.h"
#include "console/core/SiteAgents.h"
#include "console/core/SiteCallsDlg.h"
#include "console/core/SiteVisitorsDlg.h"
#include "console/core/Visitor.h"
#include "console/core/VisitorCallView.h"
#include "console/core/VisitorsFrameWnd.h"
#include "console/core/WindowMessages.h"

class CSwitchboardSocket;
