/*
 * Converts between a header block with a body and a sorted header map, and wraps the result in a
 * MSG frame. Parse adds to the headers already held rather than starting afresh, and a repeated
 * name takes the later value. The target and the flag appear only in the frame's first line; Parse
 * and Serialize do not touch them.
 */
#include "common/ProtocolMessage.h"

#include <cstring>

namespace {

std::string WithoutLineBreaks(const std::string& text) {
    if (text.find_first_of("\r\n") == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

void CProtocolMessage::Parse(const char* text) {
    if (text != nullptr) {
        Parse(std::string(text, std::strlen(text)));
    }
}

void CProtocolMessage::Parse(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos) {
            return;  // no empty line: the body stays as it was
        }
        size_t length = lf + 1 - pos;
        // Either CR LF or a lone LF counts as the empty line that ends the headers.
        if ((length == 2 && text[pos] == '\r') || length == 1) {
            m_body = text.substr(lf + 1);
            return;
        }
        size_t blank = text.find(' ', pos);
        // The search may run past this line or find nothing (npos); in both cases the line has no
        // blank and is skipped.
        if (blank < lf) {
            // Name: before the blank less its colon. Value: behind the blank less CR LF.
            std::string name = blank > pos ? text.substr(pos, blank - pos - 1) : std::string();
            size_t valueStart = blank + 1;
            // For "Ab: xy" and CR LF the blank is at 3 and LF at 7, so the value runs from 4 up to
            // 6. The check keeps the end from falling before the start on a very short line.
            size_t valueEnd = lf + 1 >= valueStart + 2 ? lf + 1 - 2 : valueStart;
            Store(name, valueEnd > valueStart ? text.substr(valueStart, valueEnd - valueStart)
                                              : std::string());
        }
        pos = lf + 1;
    }
}

std::string CProtocolMessage::Serialize() const {
    std::string out;
    for (const auto& [name, value] : m_headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    out += "\r\n";
    out += m_body;
    return out;
}

const std::string& CProtocolMessage::Store(const std::string& name,
                                           const std::optional<std::string>& value) {
    std::string& stored = m_headers[WithoutLineBreaks(name)];
    // No value means a mere read and leaves the entry alone, while an empty string overwrites it.
    if (value.has_value()) {
        stored = WithoutLineBreaks(*value);
    }
    return stored;
}

std::string CProtocolMessage::GetHeader(const std::string& name) {
    return Store(name, std::nullopt);
}

void CProtocolMessage::SetHeader(const std::string& name, const std::string& value) {
    Store(name, value);
}

void CProtocolMessage::SetHeader(const std::string& name, const char* value) {
    if (value != nullptr) {
        Store(name, std::string(value));
    }
}

std::string CProtocolMessage::FormatFrame(int32_t transactionId) const {
    std::string payload = Serialize();
    // The length counts the payload's bytes, empty line included: header "A: b" with body "hi"
    // gives 6 + 2 + 2 = 10, so the line reads "MSG 7 N 10 ALL" for id 7.
    std::string frame = "MSG " + std::to_string(transactionId) + " " + m_flag + " " +
                        std::to_string(payload.size()) + " " + m_target + "\r\n";
    frame += payload;
    return frame;
}
