#pragma once

#include <optional>
#include <string>

namespace console {

// The visitor record, the members that the core reads.
class IVisitor {
public:
    virtual ~IVisitor() = default;
    virtual std::u16string GetChatId() const = 0;
    virtual std::u16string GetVisitorKey() const = 0;
    virtual std::string GetDisplayName() const = 0;
    // The REMOTE_ADDR of the visitor's server variables; empty when there is none.
    virtual std::string GetIPAddress() const = 0;
    // An invitation sent, chatting, a chat opened or requested (console::IsInChat).
    virtual bool IsInChat() const = 0;
    virtual void SetChatHistory(const std::string& html) = 0;
    virtual void SetChatId(const std::u16string& chatId) = 0;
    // Takes the first of the chat uids the record keeps off its list; none when it is empty.
    virtual std::optional<std::string> TakeChatUid() = 0;
};

}  // namespace console
