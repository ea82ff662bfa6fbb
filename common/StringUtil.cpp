/*
 * Converts text, times, paths and configuration lines from one form to another. Conversions
 * between UTF-8, UTF-16 and UTF-32 go through single code points: DecodeUtf8 reads one, AppendUtf8
 * writes one, and input that forms no valid code point becomes U+FFFD instead of an error. Times
 * go through FormatTime, which uses the C locale whatever the process has set. Letter case and
 * whitespace are judged by ASCII values alone, so multi-byte UTF-8 characters come through
 * unbroken.
 */
#include "common/StringUtil.h"

#include <dlfcn.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qm {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// strftime_l returns 0 when the result and its terminator do not fit in 128 bytes, so an overlong
// result comes back as an empty string, not a cut one.
std::string FormatTime(const struct tm& tm, const char* format) {
    char buffer[128];
    size_t n = strftime_l(buffer, sizeof buffer, format, &tm, CLocale());
    return std::string(buffer, n);
}

}  // namespace

// An empty result means that no token is left, so a caller can loop until it gets one. With "a,,b"
// and "," the first call from 0 finds start 0 and end 1, skips to 3 and returns "a"; the second
// returns "b" and sets pos to 4, the size of the text.
std::string NextToken(const std::string& text, const std::string& delimiters, int& pos) {
    if (pos < 0 || static_cast<size_t>(pos) >= text.size()) {
        return std::string();
    }
    size_t start = text.find_first_not_of(delimiters, static_cast<size_t>(pos));
    if (start == std::string::npos) {
        pos = static_cast<int>(text.size());
        return std::string();
    }
    size_t end = text.find_first_of(delimiters, start);
    if (end == std::string::npos) {
        pos = static_cast<int>(text.size());
        return text.substr(start);
    }
    size_t next = text.find_first_not_of(delimiters, end);
    pos = next == std::string::npos ? static_cast<int>(text.size()) : static_cast<int>(next);
    return text.substr(start, end - start);
}

// Only the space character separates. Tabs and line ends stay in the tokens: "a  b\r\n" gives "a"
// and "b\r\n". JoinTokens removes such an ending from the tokens after the first.
std::vector<std::string> Tokenize(const std::string& text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        size_t start = i;
        while (i < text.size() && text[i] != ' ') {
            ++i;
        }
        if (i > start) {
            tokens.push_back(text.substr(start, i - start));
        }
    }
    return tokens;
}

std::string JoinTokens(const std::vector<std::string>& tokens) {
    if (tokens.empty()) {
        return std::string();
    }
    std::string line = tokens[0];
    for (size_t i = 1; i < tokens.size(); ++i) {
        std::string token = tokens[i];
        if (tokens[i].size() > 1) {
            // The "\n" has to go first: only then is the "\r" of a CR LF ending the last
            // character, so that "ok\r\n" becomes "ok".
            if (!token.empty() && token.back() == '\n') {
                token.pop_back();
            }
            if (!token.empty() && token.back() == '\r') {
                token.pop_back();
            }
        }
        line += ' ';
        line += token;
    }
    line += "\r\n";
    return line;
}

void Trim(std::string& text) {
    if (text == "\r" || text == "\n") {
        text.clear();
        return;
    }
    size_t start = 0;
    while (start < text.size() && IsSpace(text[start])) {
        ++start;
    }
    size_t end = text.size();
    while (end > start && IsSpace(text[end - 1])) {
        --end;
    }
    text = text.substr(start, end - start);
}

std::string TrimCopy(std::string text) {
    Trim(text);
    return text;
}

void MakeUpper(std::string& text) {
    for (char& c : text) {
        // Only a to z change. The bytes of multi-byte UTF-8 characters are 0x80 or above and stay
        // as they are.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
}

// Upper-cases the caller's string too, then returns a copy of it; ToUpper works on its own copy.
std::string MakeUpperCopy(std::string& text) {
    MakeUpper(text);
    return text;
}

std::string ToUpper(std::string text) {
    MakeUpper(text);
    return text;
}

std::string ToLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string& AssignCString(const char* text, std::string& out) {
    out = text != nullptr ? text : "";
    return out;
}

namespace {
template <typename S>
void ReplaceAllImpl(const S& search, S& text, const S& replacement) {
    // An empty search text is found at every position, so the loop below would never end.
    if (search.empty()) {
        return;
    }
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != S::npos) {
        text.replace(pos, search.size(), replacement);
        // Goes on behind the inserted text, so a replacement that contains the search text is not
        // replaced again: "a" to "aa" turns "aba" into "aabaa".
        pos += replacement.size();
    }
}
}  // namespace

void ReplaceAll(const std::string& search, std::string& text, const std::string& replacement) {
    ReplaceAllImpl(search, text, replacement);
}

void ReplaceAllW(const std::u16string& search, std::u16string& text,
                 const std::u16string& replacement) {
    ReplaceAllImpl(search, text, replacement);
}

std::u16string Widen(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    // The unsigned type keeps a byte above 0x7F from being sign-extended: 0xE9 becomes U+00E9, not
    // U+FFE9.
    for (unsigned char c : text) {
        wide.push_back(static_cast<char16_t>(c));
    }
    return wide;
}

namespace {

// The lead byte tells the length and each following byte carries six bits: U+20AC becomes E2 82
// AC. Nothing is checked here; the callers pass no surrogates and nothing above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code point at text[i] and its length in bytes; U+FFFD for a broken or overlong sequence.
uint32_t DecodeUtf8(const std::string& text, size_t i, size_t& len) {
    const size_t n = text.size();
    // The bounds test comes first, so a sequence cut off by the end of the text counts as broken.
    auto cont = [&](size_t k) {
        return k < n && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
    };
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    // A broken sequence uses up one byte, which keeps the callers' loops moving and lets decoding
    // resume at the next byte.
    len = 1;
    if (c < 0x80) {
        cp = c;
    } else if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
        cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3F);
        len = 2;
        // Overlong forms are refused, such as C0 80 for zero, yet len stays 2: the whole sequence
        // gives one U+FFFD.
        if (cp < 0x80)
            cp = 0xFFFD;
    } else if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
        cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3F);
        len = 3;
        // Surrogate values are not allowed in UTF-8: ED A0 80 would decode to 0xD800.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
    } else if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
             (text[i + 3] & 0x3F);
        len = 4;
        if (cp < 0x10000 || cp > 0x10FFFF)
            cp = 0xFFFD;
    }
    return cp;
}

}  // namespace

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i skips the low half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string ToUtf8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        AppendUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp);
    }
    return out;
}

std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    // One unit per byte is enough: one to three bytes give one unit, four bytes give two.
    out.reserve(text.size());
    size_t len = 1;
    for (size_t i = 0; i < text.size(); i += len) {
        uint32_t cp = DecodeUtf8(text, i, len);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::u32string Utf8ToUtf32(const std::string& text) {
    std::u32string out;
    out.reserve(text.size());
    size_t len = 1;
    for (size_t i = 0; i < text.size(); i += len) {
        out.push_back(DecodeUtf8(text, i, len));
    }
    return out;
}

std::u16string SqlText(const std::string& text) {
    return FromUtf8(text);
}

std::u16string SqlText(const char* text) {
    return text != nullptr ? FromUtf8(text) : std::u16string();
}

std::string FormatDateTime(time_t t) {
    struct tm local;
    localtime_r(&t, &local);
    return FormatTime(local, "%Y-%m-%d %H:%M:%S");
}

std::string FormatUtcTime(time_t t, const char* format) {
    struct tm utc;
    gmtime_r(&t, &utc);
    return FormatTime(utc, format);
}

std::string FormatHttpDate(time_t t) {
    return FormatUtcTime(t, "%a, %d %b %Y %H:%M:%S GMT");
}

std::string FormatHttpDate() {
    return FormatHttpDate(time(nullptr));
}

std::string GetModuleDir() {
    if (const char* overridden = getenv("QM_MODULE_DIR"); overridden != nullptr && *overridden) {
        std::string dir = overridden;
        if (dir.back() != '/') {
            dir += '/';
        }
        return dir;
    }
    // Tried in order: the path the dynamic loader reports, if absolute, with symbolic links
    // resolved; then the link to the running executable; then "./".
    std::string path;
    Dl_info info;
    // The object that holds this code: the executable, or a loaded library such as the gateway.
    if (dladdr(reinterpret_cast<void*>(&GetModuleDir), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] == '/') {
        char resolved[4096];
        if (realpath(info.dli_fname, resolved) != nullptr) {
            path = resolved;
        }
    }
    if (path.empty()) {
        char buffer[4096];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) {
            path.assign(buffer, static_cast<size_t>(n));
        }
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "./";
    }
    return path.substr(0, slash + 1);
}

bool FileExists(const std::string& path) {
    // Opening is the test, so a file this process may not read counts as missing.
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        return false;
    }
    fclose(f);
    return true;
}

void GetLoginUser(const std::string& agentId, std::string& user) {
    // The first "@" divides: "anna@site" gives "ANNA", and "@site" gives an empty user.
    size_t at = agentId.find('@');
    if (at != std::string::npos) {
        user = ToUpper(agentId.substr(0, at));
    }
}

void GetLoginSite(const std::string& agentId, std::string& site) {
    size_t at = agentId.find('@');
    if (at != std::string::npos) {
        site = ToUpper(agentId.substr(at + 1));
    }
}

void ReadIniFile(IniMap& map, const std::string& path) {
    FILE* f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        return;
    }
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, f) != nullptr) {
        std::string line = buffer;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        // The first "=" divides, so a value may contain more of them: "a = b=c" stores "b=c" under
        // "a". Trimming also removes the line end that fgets keeps.
        std::string name = TrimCopy(line.substr(0, eq));
        std::string value = TrimCopy(line.substr(eq + 1));
        // Tested after trimming, so an indented "#" also marks a comment.
        if (!name.empty() && name[0] == '#') {
            continue;
        }
        // A later line replaces an earlier one of the same name, and an entry the caller already
        // had.
        map[name] = value;
    }
    fclose(f);
}

std::string HtmlEscape(const std::string& text, Apostrophe apostrophe) {
    std::string out;
    out.reserve(text.size());
    // Each input character is handled once, so ampersands written here are not escaped again; a
    // second call on the result would escape them.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += apostrophe == Apostrophe::Escape ? "&#39;" : "'";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace qm
