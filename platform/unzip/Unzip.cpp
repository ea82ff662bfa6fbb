/*
 * Unpacks a zip archive with libzip in two passes, both driven by a Run object that lives for one
 * call. The first pass goes over the archive's directory, refuses the archive at the first bad
 * entry and collects an Entry record for each good one; the second creates folders and copies file
 * data from those records. Folders stay at 0700 while they are filled, and their final modes wait
 * in a map until the last file is written. The first failure ends the run with its result code,
 * and files written by then stay where they are.
 */
#include "platform/unzip/Unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace platform::unzip {

namespace {

// Discarding closes the archive without writing anything back, which suits one opened read-only.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryFile = std::unique_ptr<zip_file_t, EntryCloser>;

// What the check of an entry leaves for the extraction.
struct Entry {
    // Position in the archive. The data is opened by it and not by name, so two entries with the
    // same name each give their own data.
    zip_uint64_t index = 0;
    std::string name;  // without a folder's trailing "/"
    bool folder = false;
    // The size the archive states, or 0 when it states none. Copy takes it as the upper limit for
    // the data.
    uint64_t size = 0;
    mode_t mode = 0;  // permission bits
};

constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kDefaultFolderMode = 0755;

// The options and callbacks are held by reference and must outlive the object. The folder modes
// gather over a run, so one object serves one Go.
class Run {
public:
    Run(const UnzipOptions& options, const UnzipCallbacks& callbacks)
        : m_options(options), m_callbacks(callbacks) {}

    UnzipResult Go() {
        int error = 0;
        // ZIP_CHECKCONS has libzip compare the archive's own records with each other on opening,
        // so an inconsistent archive fails here and not halfway through the extraction.
        Archive archive(
            zip_open(m_options.archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
        if (!archive) {
            zip_error_t details;
            zip_error_init_with_code(&details, error);
            Print("cannot open " + m_options.archivePath + ": " + zip_error_strerror(&details));
            zip_error_fini(&details);
            return UnzipResult::kCannotOpen;
        }
        // Check must finish for all entries before the loop below starts; that order is what keeps
        // the disk untouched when a late entry is refused.
        std::vector<Entry> entries;
        if (const UnzipResult checked = Check(archive.get(), entries);
            checked != UnzipResult::kOk) {
            return checked;
        }
        for (const Entry& entry : entries) {
            const UnzipResult written =
                entry.folder ? MakeFolders(entry.name) : WriteFile(archive.get(), entry);
            if (written != UnzipResult::kOk) {
                return written;
            }
            // An entry's own mode overrides the default that MakeFolders noted when it created the
            // folder, and it is also noted for a folder that was there already.
            if (entry.folder) {
                m_folderModes[entry.name] = entry.mode;
            }
        }
        // Last, so that a folder the archive makes read-only is still filled first.
        for (const auto& [name, mode] : m_folderModes) {
            // The map's order puts a parent before what lies in it. The children stay reachable
            // because each mode noted here includes the owner's 0700.
            if (chmod(Path(name).c_str(), mode) != 0) {
                return Failed(name, UnzipResult::kWriteFailed);
            }
        }
        return UnzipResult::kOk;
    }

private:
    UnzipResult Check(zip_t* archive, std::vector<Entry>& entries) {
        const zip_int64_t count = zip_get_num_entries(archive, 0);
        if (count < 0) {
            return UnzipResult::kCannotOpen;
        }
        // Compared before the loop, so an archive with a huge count costs no memory for its
        // records.
        if (static_cast<uint64_t>(count) > m_options.maxEntries) {
            Print("too many entries: " + std::to_string(count));
            return UnzipResult::kTooLarge;
        }
        uint64_t total = 0;
        for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(archive, i, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
                Print("entry " + std::to_string(i) + " cannot be read");
                return UnzipResult::kCannotOpen;
            }
            Entry entry;
            entry.index = i;
            entry.name = stat.name;
            // The name is judged while it still has its trailing slash, since that slash is what
            // marks a folder in the next step.
            if (const std::string why = CheckEntryName(entry.name); !why.empty()) {
                Print("refused entry " + entry.name + ": " + why);
                return UnzipResult::kUnsafeEntry;
            }
            entry.folder = entry.name.back() == '/';
            if (entry.folder) {
                entry.name.pop_back();
            }
            if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 &&
                stat.encryption_method != ZIP_EM_NONE) {
                Print("refused entry " + entry.name + ": encrypted");
                return UnzipResult::kUnsafeEntry;
            }
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            if (zip_file_get_external_attributes(archive, i, 0, &system, &attributes) != 0) {
                return UnzipResult::kCannotOpen;
            }
            entry.mode = entry.folder ? kDefaultFolderMode : kDefaultFileMode;
            // Only an archive made on a Unix system says what kind of file an entry is.
            if (system == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
                // On Unix the upper 16 bits of the attributes hold the file type and permissions
                // as stat reports them. When they are all zero the defaults above stand.
                const mode_t unixMode = static_cast<mode_t>(attributes >> 16);
                const mode_t type = unixMode & S_IFMT;
                const mode_t expected = entry.folder ? S_IFDIR : S_IFREG;
                // The name and the stated type must agree: "odd" without a trailing slash but with
                // S_IFDIR is refused. A type of 0 states nothing and passes.
                if (type != 0 && type != expected) {
                    Print("refused entry " + entry.name + ": " +
                          (type == S_IFLNK                      ? "a link"
                           : type == S_IFDIR || type == S_IFREG ? "a folder and a file at once"
                                                                : "a device, pipe or socket"));
                    return UnzipResult::kUnsafeEntry;
                }
                // Keeps the nine permission bits only, so 04755 becomes 0755.
                entry.mode = unixMode & 0777;
                if (entry.folder) {
                    // The owner's rights are added so that the folder can still be entered and
                    // changed later: 0555 becomes 0755.
                    entry.mode |= 0700;
                }
            }
            // An entry without a stated size counts as 0 here, and Copy then refuses it at its
            // first byte.
            entry.size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0;
            // Since total never exceeds the bound, the subtraction cannot wrap, whereas adding a
            // huge stated size to total could. With a bound of 1099 and 600 bytes counted, an
            // entry of 500 is over the 499 left.
            if (entry.size > m_options.maxTotalBytes - total) {
                Print("more than " + std::to_string(m_options.maxTotalBytes) + " bytes");
                return UnzipResult::kTooLarge;
            }
            total += entry.size;
            entries.push_back(std::move(entry));
        }
        return UnzipResult::kOk;
    }

    // The folder of that relative name and its parents, each made when missing.
    UnzipResult MakeFolders(const std::string& name) {
        // Each round takes a longer prefix: "sub/deeper" gives "sub", then the whole name once
        // find returns npos. Starting the search at position 1 is fine because a checked name has
        // no leading slash.
        for (size_t slash = 0; slash != std::string::npos;) {
            slash = name.find('/', slash + 1);
            const std::string part = name.substr(0, slash);
            const std::string path = Path(part);
            // Made with 0700 so that files can be put in whatever the final mode is. try_emplace
            // notes a default for parents the archive does not list, and a folder that existed
            // before gets no such default.
            if (mkdir(path.c_str(), 0700) == 0) {
                m_folderModes.try_emplace(part, kDefaultFolderMode);
                continue;
            }
            struct stat info {};
            // A file of the archive may stand where a folder must; nothing else is here to follow.
            if (errno != EEXIST || lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                return Failed(part, UnzipResult::kWriteFailed);
            }
        }
        return UnzipResult::kOk;
    }

    UnzipResult WriteFile(zip_t* archive, const Entry& entry) {
        // An archive need not list a folder before its files, or at all, so the parents are made
        // here as well.
        if (const size_t slash = entry.name.rfind('/'); slash != std::string::npos) {
            if (const UnzipResult made = MakeFolders(entry.name.substr(0, slash));
                made != UnzipResult::kOk) {
                return made;
            }
        }
        const std::string path = Path(entry.name);
        // O_EXCL makes the open fail when anything has that name, a link included, so existing
        // data is never written through. Mode 0600 holds until the content is complete.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            struct stat info {};
            // Only a regular file can be replaced. A folder or a link in its place fails the run
            // without the callback being asked.
            const bool file = lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
            if (!file || (m_callbacks.replace && !m_callbacks.replace(path))) {
                return Failed(entry.name, UnzipResult::kWriteFailed);
            }
            // The old file is removed and a new one made, so other hard links to the old one keep
            // their content. If the removal fails, O_EXCL makes the second open fail too, which
            // reports it.
            unlink(path.c_str());
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (fd < 0) {
            return Failed(entry.name, UnzipResult::kWriteFailed);
        }
        const UnzipResult copied = Copy(archive, entry, fd);
        // Set on the open file, because the process's umask may take bits away from a mode given
        // to open.
        const bool finished = fchmod(fd, entry.mode) == 0;
        // Closed whatever Copy returned, and its result counts because some file systems report a
        // failed write only at this point.
        const bool closed = close(fd) == 0;
        if (copied != UnzipResult::kOk) {
            return copied;
        }
        return finished && closed ? UnzipResult::kOk
                                  : Failed(entry.name, UnzipResult::kWriteFailed);
    }

    UnzipResult Copy(zip_t* archive, const Entry& entry, int fd) {
        EntryFile in(zip_fopen_index(archive, entry.index, 0));
        if (!in) {
            Print("cannot read " + entry.name + ": " + zip_strerror(archive));
            return UnzipResult::kReadFailed;
        }
        uint64_t written = 0;
        char buffer[65536];
        while (true) {
            const zip_int64_t got = zip_fread(in.get(), buffer, sizeof buffer);
            if (got < 0) {
                // Damaged data, or a checksum that does not match at the entry's end.
                Print("cannot read " + entry.name + ": " + zip_file_strerror(in.get()));
                return UnzipResult::kReadFailed;
            }
            if (got == 0) {
                break;
            }
            // Counted before the write, so a block that passes the stated size is not written at
            // all.
            written += static_cast<uint64_t>(got);
            // The bound was checked against the sizes the archive states; hold it to them.
            if (written > entry.size) {
                Print("entry " + entry.name + " holds more than it says");
                return UnzipResult::kTooLarge;
            }
            // write may take fewer bytes than asked, so the rest is offered again. An interruption
            // by a signal before any byte went out is simply retried.
            for (zip_int64_t done = 0; done < got;) {
                const ssize_t n = write(fd, buffer + done, static_cast<size_t>(got - done));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return Failed(entry.name, UnzipResult::kWriteFailed);
                }
                done += n;
            }
        }
        // Released from the pointer first so that the entry is closed once, and closed by hand
        // because the deleter would drop the error code.
        if (zip_fclose(in.release()) != 0) {
            Print("cannot read " + entry.name);
            return UnzipResult::kReadFailed;
        }
        return UnzipResult::kOk;
    }

    std::string Path(const std::string& name) const {
        std::string folder = m_options.extractFolder;
        if (folder.empty() || folder.back() != '/') {
            folder += '/';
        }
        return folder + name;
    }

    // Reads errno, so it has to be called before another system call can change it.
    UnzipResult Failed(const std::string& name, UnzipResult result) {
        Print("cannot write " + name + ": " + std::strerror(errno));
        return result;
    }

    void Print(const std::string& text) const {
        // Calling an empty std::function would throw, and the print callback is optional.
        if (m_callbacks.print) {
            m_callbacks.print(text);
        }
    }

    const UnzipOptions& m_options;
    const UnzipCallbacks& m_callbacks;
    // Every folder made, by name, with the mode it ends with.
    std::map<std::string, mode_t> m_folderModes;
};

}  // namespace

std::string CheckEntryName(const std::string& name) {
    if (name.empty()) {
        return "an empty name";
    }
    if (name.front() == '/') {
        return "an absolute name";
    }
    if (name.find('\\') != std::string::npos) {
        return "a backslash in the name";
    }
    // A folder's trailing "/" ends the name; every part before it must be a plain name.
    const std::string path = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('/', start);
        // For the last part end is npos, and npos minus start is still more than what is left, so
        // substr takes the rest of the name.
        const std::string part = path.substr(start, end - start);
        if (part.empty()) {
            return "an empty part in the name";
        }
        // Only a whole part counts, so "..a" and "a.." pass.
        if (part == "." || part == "..") {
            return "a \"" + part + "\" part in the name";
        }
        if (end == std::string::npos) {
            return std::string();
        }
        start = end + 1;
    }
}

UnzipResult SingleEntryUnzip(const UnzipOptions& options, const UnzipCallbacks& callbacks) {
    return Run(options, callbacks).Go();
}

}  // namespace platform::unzip
