/*
 * Keeps the console's autostart entry, reads length-limited texts from the per-user store and
 * hands links to the desktop. The entry file is itself the start-up setting: writing, removing and
 * testing it share one path function, so they agree on the place. A link is checked for its
 * characters and scheme before a process is started for it.
 */
#include "console/core/ShellHelpers.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/StringUtil.h"
#include "console/core/ConsoleHelpers.h"

namespace console {

namespace {

std::string AutostartFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // With neither variable usable the folder becomes "/.config/autostart".
    const std::string config = (xdg != nullptr && xdg[0] == '/')
                                   ? std::string(xdg)
                                   : std::string(home != nullptr ? home : "") + "/.config";
    return config + "/autostart";
}

}  // namespace

std::string AutostartEntryPath() {
    return AutostartFolder() + "/Quillmere.desktop";
}

std::string DesktopExecArgument(const std::string& path) {
    // The argument's own quoting first, then the escapes of a desktop entry's string value.
    std::string quoted = "\"";
    // For the path /a$b this pass gives "/a\$b" in its quotes and the next one "/a\\$b". A single
    // backslash ends up as four.
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            // A lone percent sign would be read as the start of a field code such as %f.
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

bool SetRunAtStartup(const std::string& programPath) {
    // A line break would end the Exec line, and the rest of the path would be read as further
    // lines of the entry.
    if (programPath.find_first_of("\r\n") != std::string::npos) {
        return false;
    }
    std::error_code error;
    // An error here is not looked at; the result is that of the write below.
    std::filesystem::create_directories(AutostartFolder(), error);
    const std::string path = AutostartEntryPath();
    return WriteFileAtomically(path, "[Desktop Entry]\nType=Application\nName=Quillmere\nExec=" +
                                         DesktopExecArgument(programPath) + "\n");
}

bool ClearRunAtStartup() {
    std::error_code error;
    std::filesystem::remove(AutostartEntryPath(), error);
    return !std::filesystem::exists(AutostartEntryPath(), error);
}

bool IsRunAtStartup() {
    std::error_code error;
    return std::filesystem::exists(AutostartEntryPath(), error);
}

std::optional<std::string> QueryUserRegistryValue(platform::registry::Store& store,
                                                  const std::string& subKey,
                                                  const std::string& valueName) {
    std::optional<std::string> text = store.GetText(subKey, valueName);
    if (text && text->size() > 259) {
        // The cut counts bytes, not characters. If the two-byte character C3 A9 lies on bytes 259
        // and 260, the cut leaves C3 at the end; the second test removes it and 258 bytes remain.
        text->resize(259);
        // No character is left cut in half.
        while (!text->empty() && (static_cast<unsigned char>(text->back()) & 0xC0) == 0x80) {
            text->pop_back();
        }
        if (!text->empty() && static_cast<unsigned char>(text->back()) >= 0xC0) {
            text->pop_back();
        }
    }
    return text;
}

bool IsOpenableLink(const std::string& address) {
    // The bytes are taken as unsigned so that those of UTF-8 text, 0x80 and above, do not count as
    // negative and fall below 0x20.
    for (unsigned char c : address) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    const size_t colon = address.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const std::string scheme = qm::ToLower(address.substr(0, colon));
    for (const char* allowed : {"http", "https", "ftp", "mailto"}) {
        if (scheme == allowed) {
            // Something has to follow the colon: "mailto:" alone is refused.
            return colon + 1 < address.size();
        }
    }
    return false;
}

bool ShellOpen(const std::string& address, IProcessSpawner& spawner) {
    if (!IsOpenableLink(address)) {
        return false;
    }
    return spawner.Spawn({"xdg-open", address});
}

}  // namespace console
