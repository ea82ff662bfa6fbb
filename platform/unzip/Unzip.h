#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Unpacks a zip archive into a folder in one call, as the updater needs it: the archive's folders
// are recreated below the folder, and a file that is there already is replaced when the replace
// callback agrees.
//
// Nothing is written outside the folder. Before the first byte is written every entry is checked,
// and the whole archive is refused when one of them could reach elsewhere or is not plain data:
// an absolute name, a "." or ".." part, an empty part, a backslash; a link, a device, a pipe or a
// socket; an encrypted entry; more entries or more bytes in all than the bounds allow. Files take
// the permission bits the archive gives them (never set-id or sticky bits), else 0644; folders
// take theirs with the owner's rights added, else 0755.
namespace platform::unzip {

enum class UnzipResult {
    kOk = 0,
    kCannotOpen,   // not there, not a zip archive, or inconsistent
    kUnsafeEntry,  // an entry of the kinds above
    kTooLarge,     // over the bounds
    kReadFailed,   // an entry could not be read back (damaged data, a wrong checksum)
    kWriteFailed,  // the folder or one of its files could not be written
};

struct UnzipOptions {
    std::string archivePath;
    // Must exist; entries land below it.
    std::string extractFolder;
    uint64_t maxTotalBytes = uint64_t{1} << 30;
    uint64_t maxEntries = 100000;
};

struct UnzipCallbacks {
    // The run's messages: what was refused or failed, and why. May be empty.
    std::function<void(const std::string& text)> print;
    // Whether a file of the archive may replace one that is there already (an archive that
    // names one file twice). Empty: it may.
    std::function<bool(const std::string& path)> replace;
};

UnzipResult SingleEntryUnzip(const UnzipOptions& options, const UnzipCallbacks& callbacks);

// Why an entry's name is refused; empty when it is a safe relative name (a trailing "/" marks a
// folder).
std::string CheckEntryName(const std::string& name);

}  // namespace platform::unzip
