#pragma once

// What a chat page's logic needs from around it, together: the application (who the agent is,
// names, settings, notifications, the visitor list), the page's window (transcript, tab, boxes
// and dialogs) and a clock with window timers. The console's windows implement them; tests put
// fakes in their place. Everything is called on the user-interface thread. Texts are UTF-8.

#include "console/chat/ChatApplication.h"
#include "console/chat/ChatClock.h"
#include "console/chat/ChatPageView.h"
#include "console/chat/ChatTimers.h"
