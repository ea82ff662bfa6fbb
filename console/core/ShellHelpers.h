#pragma once

// The console's helpers at the desktop: its entry in the desktop's start-up list, a read from the
// per-user store, and opening an address from chat text with the desktop's program.

#include <optional>
#include <string>

#include "console/core/ConsoleUi.h"
#include "platform/registry/Registry.h"

namespace console {

// The desktop's start-up entry of the console: $XDG_CONFIG_HOME/autostart/Quillmere.desktop
// (~/.config when XDG_CONFIG_HOME is unset or relative).
std::string AutostartEntryPath();
// Writes the entry that starts the program at that path (written whole, then moved in place);
// false when it cannot be written or the path holds a line break.
bool SetRunAtStartup(const std::string& programPath);
// Removes the entry; true when there is none afterwards.
bool ClearRunAtStartup();
bool IsRunAtStartup();
// The path as the Exec key of a desktop entry carries it: in double quotes, with the characters
// that need it escaped.
std::string DesktopExecArgument(const std::string& path);

// The text value of a key of the per-user store, at most 259 bytes (a longer one is cut);
// none when the key or value is missing or holds no text.
std::optional<std::string> QueryUserRegistryValue(platform::registry::Store& store,
                                                  const std::string& subKey,
                                                  const std::string& valueName);

// Whether an address from chat text may be opened: its scheme is http, https, ftp or mailto
// (case not minded) and it holds no control character. News links would start a local reader
// on a remote party's word, so they stay text.
bool IsOpenableLink(const std::string& address);
// Opens such an address with the desktop's program (xdg-open, the address as its one argument,
// no shell); any other address is refused. True when it was handed on.
bool ShellOpen(const std::string& address, IProcessSpawner& spawner);

}  // namespace console
