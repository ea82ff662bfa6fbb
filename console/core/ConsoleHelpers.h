#pragma once

// Small helpers of the console: the query-text list of messages, token and line splitting, text
// files as the console writes them, file digests, cookie dates, the element reader of its
// XML-like files, the local addresses and the console's own exception.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "console/core/WindowMessages.h"

// The pairs of a text "name=value&name=value", in order; names upper-cased, values as they stand
// (not URL-decoded). Parsing stops at the first pair without a name, and where no "=" is left.
class CQueryList {
public:
    explicit CQueryList(const std::string& text);
    // The value of the first pair of that name (compared upper-cased); empty when none.
    std::string GetValue(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return m_pairs; }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

// The console's exception: a message and a code. Thrown as a pointer; whoever catches it deletes
// it (ReportQMException does).
class CQMException {
public:
    CQMException(std::string message, int32_t code) : m_message(std::move(message)), m_code(code) {}
    const std::string& GetMessage() const { return m_message; }
    int32_t GetCode() const { return m_code; }

private:
    std::string m_message;
    int32_t m_code;
};

namespace console {

// The tokens between runs of delimiter characters; none is empty.
std::vector<std::string> SplitTokens(const std::string& text, const std::string& delimiters);
// The lines between line feeds, each without its leading blanks, tabs and vertical tabs; a line
// of nothing else is an empty entry. A final line feed ends the last line without adding one.
std::vector<std::string> SplitLines(const std::string& text);
// A lone CR or LF becomes empty; otherwise blanks (only blanks) go at both ends.
std::string TrimSpaces(const std::string& text);

// Text files as the console writes them on every platform, so that their digests agree between
// consoles: on disk each line ends with CR LF; in memory with LF. Reading turns CR LF into LF and
// stops at a Ctrl-Z; writing turns every LF into CR LF.
bool ReadTextFile(const std::string& path, std::string& text);
bool WriteTextFile(const std::string& path, const char* text);
// Replaces the file with the bytes whole or not at all: a temporary file beside it, every write
// checked and flushed to disk, renamed over it (mode 0644). False when any step fails; the old
// file then stays as it was and nothing is left beside it.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);
// The bytes WriteTextFile puts on disk for the text.
std::string TextFileBytes(const std::string& text);
// MD5 of the file's bytes as they are on disk, 32 upper-case hex digits; a file that cannot be
// opened gives the digest of no bytes.
void Md5FileHex(const std::string& path, std::string& digest);

// The time plus the minutes, "%a, %d-%b-%Y %H:%M:%S GMT" (English names, UTC).
void FormatCookieDate(time_t time, int minutes, std::string& out);

// The text of the first element "<name ...>...</name>" that starts at or after the position;
// a content longer than 12 bytes that begins with "<![CDATA[" loses its first 9 bytes and its
// last 3 characters (UTF-8).
// Without the closing tag the content runs to the end of the text. False, and out untouched,
// when no such element starts there.
bool GetXmlElementText(const std::string& text, const std::string& name, size_t position,
                       std::string& out);

// The host's IPv4 addresses joined by ",", loopback addresses only when there is no other;
// empty when they cannot be read.
std::string GetLocalIpAddress();

// The text of the exception's error box: the message, an empty line, "Error Code: 0x%X".
std::string QMExceptionText(const CQMException& exception);

}  // namespace console

// Shows the exception's error box (error icon) through the given way of showing one, then
// deletes the exception.
void ReportQMException(CQMException* exception,
                       const std::function<void(console::msg::ShowMessageBox)>& show);
