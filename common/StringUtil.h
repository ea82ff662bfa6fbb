#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

// Text, time and file helpers shared by the server, the gateway and the console.
// "Wide" text is UTF-16 (std::u16string); narrow text is UTF-8.
namespace qm {

// Next token at or after pos, delimiters skipped; pos moves to the first non-delimiter after it.
std::string NextToken(const std::string& text, const std::string& delimiters, int& pos);
// Tokens split at blanks; runs of blanks are one separator; no token is empty.
std::vector<std::string> Tokenize(const std::string& text);
// One command line: tokens joined by single blanks, then CR LF.
std::string JoinTokens(const std::vector<std::string>& tokens);

void Trim(std::string& text);
std::string TrimCopy(std::string text);
void MakeUpper(std::string& text);
std::string MakeUpperCopy(std::string& text);
std::string ToUpper(std::string text);
std::string ToLower(std::string text);
std::string& AssignCString(const char* text, std::string& out);
inline bool IsEmpty(const std::string& text) {
    return text.empty();
}
inline bool IsNotEmpty(const std::string& text) {
    return !text.empty();
}

void ReplaceAll(const std::string& search, std::string& text, const std::string& replacement);
void ReplaceAllW(const std::u16string& search, std::u16string& text,
                 const std::u16string& replacement);

// One wide character per byte; for ASCII texts only.
std::u16string Widen(const std::string& text);
inline std::u16string ToWide(const std::string& text) {
    return Widen(text);
}
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);
// Code points, as text controls count characters.
std::string ToUtf8(const std::u32string& text);
std::u32string Utf8ToUtf32(const std::string& text);
std::u16string SqlText(const std::string& text);
std::u16string SqlText(const char* text);

// Local time "%Y-%m-%d %H:%M:%S", as date-time columns take it.
std::string FormatDateTime(time_t t);
// The time in UTC in the strftime format, with the C locale's English names.
std::string FormatUtcTime(time_t t, const char* format);
// The current time in UTC, "%a, %d %b %Y %H:%M:%S GMT".
std::string FormatHttpDate();
std::string FormatHttpDate(time_t t);

// Folder of the running executable (or of the library holding this code, for a loaded module),
// ending with "/". QM_MODULE_DIR overrides it for tests and packaging.
std::string GetModuleDir();
bool FileExists(const std::string& path);

// Parts of an agent id user@site, upper-cased; without "@" the output is left unchanged.
void GetLoginUser(const std::string& agentId, std::string& user);
void GetLoginSite(const std::string& agentId, std::string& site);

enum class Apostrophe { Escape, Keep };

// "&", "<", ">", double and single quotes as character references: safe in element text and in
// quoted attribute values. Apostrophe::Keep leaves "'" as it is, for text and values in double
// quotes where a page's bytes are fixed without it.
std::string HtmlEscape(const std::string& text, Apostrophe apostrophe = Apostrophe::Escape);

using IniMap = std::map<std::string, std::string>;
// Reads key=value lines into the map; a file that cannot be opened leaves it unchanged.
void ReadIniFile(IniMap& map, const std::string& path);

}  // namespace qm
