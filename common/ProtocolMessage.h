#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The header-block message that a MSG frame carries: for every header, in ascending byte order of
// the names, "name: value" and CR LF; one empty line; the body without a terminator.
//
// Header names and values never hold CR or LF: they are dropped as a header enters the message
// (set, parsed or read), so a value taken from a visitor cannot end its line and add a header of
// its own. Dropping them on entry rather than on output keeps the stored names the ones that are
// written: each name once, in byte order.
class CProtocolMessage {
public:
    CProtocolMessage() = default;

    // Reads header lines up to the first empty line and takes the rest as the body. A line without
    // a blank is skipped; when there is no empty line the body is left as it was. Null does
    // nothing.
    void Parse(const char* text);
    void Parse(const std::string& text);
    std::string Serialize() const;

    // A missing header reads as empty and is entered with an empty value.
    std::string GetHeader(const std::string& name);
    void SetHeader(const std::string& name, const std::string& value);
    // A null value is ignored.
    void SetHeader(const std::string& name, const char* value);

    void SetBody(const std::string& body) { m_body = body; }
    void SetTarget(const std::string& target) { m_target = target; }
    void SetFlag(const std::string& flag) { m_flag = flag; }
    const std::string& GetBody() const { return m_body; }
    const std::string& GetTarget() const { return m_target; }
    const std::string& GetFlag() const { return m_flag; }
    const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }

    // The whole frame with the given transaction id: "MSG <id> <flag> <length> <target>" CR LF,
    // then the serialised payload.
    std::string FormatFrame(int32_t transactionId) const;

private:
    // Every header enters here: the name's entry (added when missing), set to the value when one
    // is given, both without CR and LF.
    const std::string& Store(const std::string& name, const std::optional<std::string>& value);

    std::string m_body;
    // std::string orders by unsigned byte values: upper case before lower case.
    std::map<std::string, std::string> m_headers;
    std::string m_target = "ALL";
    std::string m_flag = "N";
};
