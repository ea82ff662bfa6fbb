#pragma once

// Arguments of visitor pipe requests that the gateway adds of its own, beside the parameters
// that the pages send.
namespace qm {

// The chat user id (QMSUID) of the chat window that the visitor's browser held before, from the
// browser's own cookie: it lets a new window of that browser end the earlier window's chat. A
// value the visitor sends under this name is dropped.
inline constexpr const char* kPriorChatArgument = "PRIORSUID";

}  // namespace qm
