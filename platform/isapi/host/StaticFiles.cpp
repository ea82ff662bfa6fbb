/*
 * Finds the file that a URL path names below the static folder, and the Content-Type for a file
 * name. ResolveStaticFile decodes and checks each segment before joining it to the folder, then
 * has realpath resolve links and checks the result once more, because a link can lead to another
 * name or place. An empty string stands for every refusal, so the caller cannot tell a forbidden
 * file from a missing one.
 */
#include "platform/isapi/host/StaticFiles.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <map>

#include "common/Encoding.h"
#include "common/StringUtil.h"

namespace platform::isapi {

namespace {

// Decodes the %HH escapes of one segment; false for a broken escape or a byte no name may hold.
bool DecodeSegment(const std::string& segment, std::string& name) {
    name.clear();
    for (size_t i = 0; i < segment.size(); ++i) {
        char c = segment[i];
        if (c == '%') {
            // Both digits must lie inside the segment: "%4" has size 2 and fails at i = 0, while
            // "%41" gives 4 * 16 + 1 = 65, "A".
            if (i + 2 >= segment.size()) {
                return false;
            }
            const int high = qm::HexDigitValue(segment[i + 1]);
            const int low = qm::HexDigitValue(segment[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so "%2F" cannot bring in a separator that the split at "/" did
        // not see. Decoding happens once: "%252F" becomes the plain text "%2F".
        if (c == '/' || c == '\\' || c == '\0') {
            return false;
        }
        name += c;
    }
    return true;
}

bool EndsWith(const std::string& lower, const std::string& tail) {
    return lower.size() >= tail.size() &&
           lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the name holds ".config" or ".ini" as an extension, also with something after it
// ("qmvc.config~", "qmvc.config.bak", "x.ini-old").
bool NamesSettings(const std::string& lower) {
    for (const std::string extension : {".config", ".ini"}) {
        // Goes on after a hit inside a longer word: in "x.config2.config" the first is followed by
        // "2" and does not count, the second ends the name and does.
        for (size_t at = lower.find(extension); at != std::string::npos;
             at = lower.find(extension, at + 1)) {
            const size_t after = at + extension.size();
            if (after == lower.size() || !IsWordChar(lower[after])) {
                return true;
            }
        }
    }
    return false;
}

// Settings (and any copy an editor or an administrator left of them), backups and dot-files are
// never served.
bool MayServe(const std::string& name) {
    // Refusing a leading dot also refuses "." and "..", so a path cannot climb; refusing an empty
    // name stops "a//b" and a trailing "/".
    if (name.empty() || name[0] == '.') {
        return false;
    }
    const std::string lower = qm::ToLower(name);
    if (NamesSettings(lower)) {
        return false;
    }
    for (const char* backup : {"~", ".bak", ".save", ".orig", ".swp", ".swo"}) {
        if (EndsWith(lower, backup)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ResolveStaticFile(const std::string& folder, const std::string& encodedPath) {
    if (folder.empty() || encodedPath.empty()) {
        return std::string();
    }
    std::string path = folder;
    size_t start = 0;
    for (;;) {
        const size_t slash = encodedPath.find('/', start);
        const std::string segment = encodedPath.substr(
            start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string name;
        if (!DecodeSegment(segment, name) || !MayServe(name)) {
            return std::string();
        }
        path += "/" + name;
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    char resolved[PATH_MAX];
    struct stat info;
    // realpath also fails when the file does not exist. The type is asked of the resolved path, so
    // a folder is refused here.
    if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::string();
    }
    const std::string real = resolved;
    // A link may point anywhere; only what stays inside the folder is served.
    if (real.compare(0, folder.size() + 1, folder + "/") != 0) {
        return std::string();
    }
    const size_t lastSlash = real.rfind('/');
    // The name is checked again because a link called "a.txt" may lead to "qmvc.config" within the
    // folder.
    return MayServe(real.substr(lastSlash + 1)) ? real : std::string();
}

std::string MimeTypeOf(const std::string& path) {
    static const std::map<std::string, std::string> types = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"xml", "text/xml; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"gif", "image/gif"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"swf", "application/x-shockwave-flash"},
    };
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last "/" belongs to a folder: "/srv/v1.2/readme" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "application/octet-stream";
    }
    auto it = types.find(qm::ToLower(path.substr(dot + 1)));
    return it != types.end() ? it->second : "application/octet-stream";
}

}  // namespace platform::isapi
