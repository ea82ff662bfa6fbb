#pragma once

#include <string>

// The static files beside the extension: which request path names which file, and its type.
namespace platform::isapi {

// The real path of the file that the path below the static folder names (still URL-encoded, as
// it came in the request line), or "" when none may be served: an escape that is not "%" and two
// hexadecimal digits, an encoded "/", "\" or NUL, an empty segment, a segment that begins with
// "." (dot-files, "." and ".."), a name with ".config" or ".ini" at its end or followed by
// anything but a letter, digit or "_" (settings and their copies: "qmvc.config~",
// "qmvc.config.bak"), a name ending in "~", ".bak", ".save", ".orig", ".swp" or ".swo" (backups),
// anything that is not a regular file, and any file whose real path (links resolved) lies outside
// the folder.
// folder is the real path of the static folder, without a trailing "/".
std::string ResolveStaticFile(const std::string& folder, const std::string& encodedPath);

// The Content-Type of a file by its extension; "application/octet-stream" for unknown ones.
std::string MimeTypeOf(const std::string& path);

}  // namespace platform::isapi
