#pragma once

// The chat-window interface through which the console writes into a chat, whatever kind of page
// it is; the chat page and the agents' group chat implement it, and the core calls it. Slots in
// order: GetChatKey, AddMessage, AddSystemMessage, SetStatusText, SetChatKey, EndChat. Texts
// are UTF-8.
#include "console/core/ChatServices.h"

using CQMChatWindow = console::IQMChatWindow;
