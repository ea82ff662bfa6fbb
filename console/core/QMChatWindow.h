#pragma once

#include <string>

namespace console {

// The chat-window interface through which the console writes into a chat (the chat subsystem
// calls it CQMChatWindow, console/chat/ChatWindow.h).
class IQMChatWindow {
public:
    virtual ~IQMChatWindow() = default;
    virtual std::string GetChatKey() = 0;
    virtual void AddMessage(const std::string& sender, const std::string& html) = 0;
    virtual void AddSystemMessage(const std::string& html) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetChatKey(const std::string& key) = 0;
    // With onlyIfInChat set (every caller sets it), a page that holds no chat is left alone.
    virtual void EndChat(bool onlyIfInChat) = 0;
};

}  // namespace console
