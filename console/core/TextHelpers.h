#pragma once

// Text helpers of the application: agent ids, base64 of UTF-16LE, the time-of-day word, the
// program's own version and folder.

#include <cstddef>
#include <string>

namespace console {

// False for a visitor's uid (it begins with "~"), true otherwise, an empty one included.
bool IsAgentUid(const std::string& uid);
// The part before the first "@"; the whole text when there is none.
std::string TextBeforeAt(const std::string& text);

// The decimal number at the start of the text (after blanks, with a sign); 0 when it does not
// start with one.
int LeadingNumber(const std::string& text);

// The base64 text decoded and read as UTF-16LE up to the first zero character, as UTF-8.
std::string Base64DecodeToCString(const std::string& base64);
// Base64 of the UTF-16LE bytes of the (UTF-8) text, without blanks or line breaks at its ends.
std::string Base64EncodeText(const std::string& text);

// The longest shown fields: a display name, an address, a page's address. A text from the
// network is cut to its bound where it enters (qm::CapUtf8), so that no view lays out
// megabytes.
inline constexpr size_t kMaxShownName = 256;
inline constexpr size_t kMaxShownAddress = 64;
inline constexpr size_t kMaxShownPage = 2048;

// "morning" for hours 5 to 11, "afternoon" for 12 to 16, "evening" for every other hour (and
// for a time that cannot be read: a negative hour).
const char* TimeOfDayWord(int hour);

// "SVR" directly followed by the FILEVERSION value of the program's version table; empty when
// there is none.
std::string GetProgramFileVersion();
// The folder of the running program, with a trailing "/".
std::string GetProgramFolder();

// The console's own entry to the common URL decoding (nothing calls it): qm::UrlDecode of the
// zero-terminated text; empty for no text.
std::string UrlDecode(const char* text);

// The strftime form of a time format stored in the console's settings: the "#" flag of the
// settings' formats ("%#I", "%#d": no leading zero) becomes glibc's "-".
std::string TranslateTimeFormat(const std::string& format);
// The local time in that format, in the C locale's names.
std::string FormatTimeStamp(const std::string& settingsFormat, time_t time);

// Outside text made a control's or a menu item's label: every "&" doubled, so that the toolkit
// shows it instead of taking it for the mark of a mnemonic ("Salt && Pepper" shows "Salt &
// Pepper"). Inline: the menus' readers use it without the rest of these helpers.
inline std::string EscapeMnemonics(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '&') {
            escaped += '&';
        }
        escaped += c;
    }
    return escaped;
}

// The text URL-escaped as the credentials line carries it: every byte of its UTF-8 form but
// ASCII letters, digits and the safe marks "-_.!~*'()" becomes "%XX" (upper-case hex). The
// server decodes every "%XX" of the line; no blank ever reaches the line.
std::string EscapeUrlText(const std::string& text);

}  // namespace console
