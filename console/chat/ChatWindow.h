#pragma once

#include <string>

// The chat-window interface through which the console writes into a chat, whatever kind of page
// it is; the chat page and the agents' group chat implement it. Texts are UTF-8.
class CQMChatWindow {
public:
    virtual ~CQMChatWindow() = default;

    virtual std::string GetChatKey() = 0;
    virtual void AddMessage(const std::string& sender, const std::string& text) = 0;
    virtual void AddSystemMessage(const std::string& text) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetChatKey(const std::string& key) = 0;
    // With onlyIfInChat set, a page that holds no chat is left alone.
    virtual void EndChat(bool onlyIfInChat) = 0;
};
