/*
 * Helpers for text, files, the local address and error messages that the console core shares. Text
 * files are held in memory with bare line feeds: ReadTextFile drops the carriage return of each CR
 * LF pair, and TextFileBytes puts it back for WriteTextFile. WriteTextFile overwrites its target
 * in place, while WriteFileAtomically replaces it in one step and keeps the old file on failure.
 * The functions share no state, and failure is mostly told by false or an empty string.
 */
#include "console/core/ConsoleHelpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/MD5.h"
#include "common/StringUtil.h"

// Cuts "a=1&b=2" into the pairs A, 1 and B, 2. Names are put in upper case for GetValue; values
// stay encoded, so callers decode them. A rest without an equals sign is dropped.
CQueryList::CQueryList(const std::string& text) {
    std::string rest = text;
    while (rest.find('=') != std::string::npos) {
        const size_t equals = rest.find('=');
        std::string name = rest.substr(0, equals);
        rest.erase(0, equals + 1);
        std::string value;
        const size_t amp = rest.find('&');
        if (amp == std::string::npos) {
            value = rest;
            rest.clear();
        } else {
            value = rest.substr(0, amp);
            rest.erase(0, amp + 1);
        }
        // An empty name ends the parsing: "a=1&=2&b=3" yields only the first pair.
        if (name.empty()) {
            break;
        }
        qm::MakeUpper(name);
        m_pairs.emplace_back(std::move(name), std::move(value));
    }
}

// Any case of the name matches, and the first of duplicate names wins. A missing name and an empty
// value look the same to the caller.
std::string CQueryList::GetValue(const std::string& name) const {
    const std::string upper = qm::ToUpper(name);
    for (const auto& [key, value] : m_pairs) {
        if (key == upper) {
            return value;
        }
    }
    return std::string();
}

namespace console {

std::vector<std::string> SplitTokens(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> tokens;
    int pos = 0;
    while (pos < static_cast<int>(text.size())) {
        std::string token = qm::NextToken(text, delimiters, pos);
        // An empty token marks the end, so the result never holds an empty string.
        if (token.empty()) {
            break;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Leading blanks and tabs go, trailing ones stay. Empty lines inside the text are kept as empty
// strings, but a final line feed adds none: "a\n\n b\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        size_t first = line.find_first_not_of(" \t\v");
        lines.push_back(first == std::string::npos ? std::string() : line.substr(first));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Trims blanks only; tabs and line ends stay, except that a text of one single CR or LF becomes
// empty.
std::string TrimSpaces(const std::string& text) {
    if (text == "\r" || text == "\n") {
        return std::string();
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool ReadTextFile(const std::string& path, std::string& text) {
    text.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The control character 0x1A ends the text, and whatever follows it in the file is
        // ignored.
        if (bytes[i] == '\x1a') {
            break;
        }
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        text += bytes[i];
    }
    return true;
}

// Expects bare line feeds: a CR already before one would be doubled.
std::string TextFileBytes(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    return bytes;
}

bool WriteTextFile(const std::string& path, const char* text) {
    // Checked before the file is opened, because opening it already empties it.
    if (text == nullptr) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out << TextFileBytes(text);
    // Closing flushes the buffer, so a write error such as a full disk may show only now; the
    // result is read after it.
    out.close();
    return !out.fail();
}

// A file that cannot be opened gives the digest of no bytes, the same as an empty file.
void Md5FileHex(const std::string& path, std::string& digest) {
    MD5 md5;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char block[1024];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
            md5.update(block, n);
        }
        std::fclose(file);
    }
    md5.finalize();
    digest = md5.hex_digest();
}

void FormatCookieDate(time_t time, int minutes, std::string& out) {
    // Widened before multiplying, so that a large number of minutes does not overflow an int.
    // Negative minutes give a date in the past.
    out = qm::FormatUtcTime(time + static_cast<time_t>(minutes) * 60, "%a, %d-%b-%Y %H:%M:%S GMT");
}

// Leaves the output untouched when it returns false. Without a closing tag the content runs to the
// end of the text.
bool GetXmlElementText(const std::string& text, const std::string& name, size_t position,
                       std::string& out) {
    const size_t open = text.find("<" + name, position);
    if (open == std::string::npos) {
        return false;
    }
    const size_t start = text.find('>', open);
    if (start == std::string::npos) {
        return false;
    }
    const size_t end = text.find("</" + name + ">", start + 1);
    std::string content =
        text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    if (content.size() > 12 && content.rfind("<![CDATA[", 0) == 0) {
        // The last three characters, not bytes: a section left open must not end inside one.
        size_t end = content.size();
        // Each round steps back one UTF-8 character, passing over continuation bytes. For
        // "<![CDATA[abc]]>" the end goes from 15 to 12, leaving the three bytes from offset 9.
        for (int n = 0; n < 3; ++n) {
            do {
                --end;
            } while (end > 9 && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80);
        }
        content = content.substr(9, end - 9);
    }
    out = content;
    return true;
}

// Returns the IPv4 addresses joined by commas. Loopback ones are given only when there are no
// others, and an empty string means none or a failure.
std::string GetLocalIpAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::string();
    }
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owned(list, &freeifaddrs);
    std::string outside;
    std::string loopback;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const in_addr address = reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
            continue;
        }
        std::string& into = (ntohl(address.s_addr) >> 24) == 127 ? loopback : outside;
        if (!into.empty()) {
            into += ",";
        }
        into += text;
    }
    return outside.empty() ? loopback : outside;
}

std::string QMExceptionText(const CQMException& exception) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(exception.GetCode()));
    return exception.GetMessage() + "\n\nError Code: " + code;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    // Beside the target, so that the rename stays within one file system. mkstemp writes the real
    // name over the X characters.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp makes the file readable by its owner alone; the mode is widened to that of an
    // ordinary file.
    bool written = fchmod(fd, 0644) == 0;
    for (size_t done = 0; written && done < bytes.size();) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the call before it wrote anything, so the same piece is tried
        // again.
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        written = wrote > 0;
        done += written ? static_cast<size_t>(wrote) : 0;
    }
    // The data must be on disk before the rename, or a crash could leave the new name with
    // incomplete content.
    written = written && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace console

// Takes ownership: the exception is deleted on return, even when there is no function to show it,
// so the caller must not use it afterwards.
void ReportQMException(CQMException* exception,
                       const std::function<void(console::msg::ShowMessageBox)>& show) {
    if (exception == nullptr) {
        return;
    }
    std::unique_ptr<CQMException> owned(exception);
    if (show) {
        show(console::msg::ShowMessageBox{console::QMExceptionText(*owned),
                                          console::MessageBoxIcon::kError});
    }
}
