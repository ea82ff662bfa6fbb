#pragma once

// What the console core calls on its workspace, together: the agents' group chat, the
// offline-message lists, the knowledge base, the tools and options dialogs, the splash and the
// shell. The workspace subsystem implements these; in the core's tests the recording fakes of
// console/core/fakes stand in.

#include "console/core/AgentsGroupChat.h"
#include "console/core/KBView.h"
#include "console/core/MailQueueListCtrl.h"
#include "console/core/Shell.h"
#include "console/core/TextHelpers.h"
#include "console/core/WorkspaceDialogs.h"
