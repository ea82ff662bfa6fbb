/*
 * Puts an unpacked update into the installation as a series of steps that can be taken back. The
 * source is first walked whole into a sorted list, then Mover places one entry after another,
 * setting replaced files aside in the backup folder. Each change to the destination that must be
 * reversible is noted in m_done, and the first entry that cannot be placed makes Undo run through
 * that list backwards. The order matters in both directions: folders come before their content
 * when placing, and after it when undoing.
 */
#include "qmupdate/UpdateMover.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/Log.h"
#include "console/core/UpdaterServices.h"

namespace qmupdate {

namespace {

constexpr char kSystemEntry[] = "_system_";

struct Item {
    std::string name;  // relative to the source folder
    bool folder = false;
    mode_t mode = 0;
};

// The source's entries below the relative folder, each folder before what it holds.
bool Walk(const std::string& root, const std::string& relative, std::vector<Item>& items,
          std::string& error) {
    const std::string folder = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        error = "cannot read " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The names are collected and the folder closed before going deeper, so that only one folder
    // is open at a time; the sort is needed because readdir promises no order.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != kSystemEntry) {
            names.push_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Item item;
        item.name = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link is refused here, not replaced by what it
        // points to.
        if (lstat((root + "/" + item.name).c_str(), &info) != 0 ||
            (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))) {
            error = item.name + " is neither a file nor a folder";
            return false;
        }
        item.folder = S_ISDIR(info.st_mode);
        // Only folders use the mode later; a file brings its own along in the rename.
        item.mode = info.st_mode & 07777;
        items.push_back(item);
        if (item.folder && !Walk(root, item.name, items, error)) {
            return false;
        }
    }
    return true;
}

// Carries out the steps and remembers them for Undo. It holds references to the caller's paths and
// rename function, so these must outlive it.
class Mover {
public:
    Mover(const std::string& source, const std::string& destination, const std::string& backup,
          const RenameFunction& rename)
        : m_source(source), m_destination(destination), m_backup(backup), m_rename(rename) {}

    bool Place(const Item& item, std::string& error) {
        // No slash is added here, unlike for the source and the backup: the destination must
        // already end with one. With "/opt/q/" and "a/b" the target is "/opt/q/a/b".
        const std::string target = m_destination + item.name;
        if (item.folder) {
            return PlaceFolder(item, target, error);
        }
        const std::string from = m_source + "/" + item.name;
        if (PlaceFile(from, target, m_backup + "/" + item.name, error)) {
            return true;
        }
        // Any other file's failure ends the move; for the updater's own program a second place is
        // tried, and error then tells of that attempt if it fails as well.
        if (item.name != console::kUpdaterProgram) {
            return false;
        }
        FILE_LOG(logWARNING) << "The updater cannot replace itself (" << error
                             << "); its new copy waits beside it";
        return PlaceFile(from, m_destination + console::kUpdaterSideFile,
                         m_backup + "/" + console::kUpdaterSideFile, error);
    }

    // Undoes every step done, the last first; false when one could not be undone.
    bool Undo() {
        bool all = true;
        for (auto step = m_done.rbegin(); step != m_done.rend(); ++step) {
            // Three kinds of step: a folder made is removed, a file that replaced nothing is
            // deleted, and a replaced file's backup is renamed over the new one. rmdir needs an
            // empty folder, which the reverse order provides for what was placed inside.
            const int failed = step->folder           ? rmdir(step->target.c_str())
                               : step->backup.empty() ? unlink(step->target.c_str())
                                                      : Rename(step->backup, step->target);
            if (failed != 0) {
                FILE_LOG(logERROR)
                    << "Could not put back " << step->target << ": " << std::strerror(errno)
                    << (step->backup.empty() ? std::string() : "; its old copy is " + step->backup);
                // The loop goes on after a failure, so that as much as possible is put back.
                all = false;
            }
        }
        m_done.clear();
        return all;
    }

private:
    struct Step {
        std::string target;
        std::string backup;  // the replaced file's place; empty: nothing was replaced
        bool folder = false;
    };

    bool PlaceFolder(const Item& item, const std::string& target, std::string& error) {
        struct stat info {};
        if (lstat(target.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                // An existing folder keeps its mode and gets no step, so Undo leaves it alone.
                return true;
            }
            error = "a file stands where the folder " + item.name + " goes";
            return false;
        }
        // chmod as well: the process's mask must not change what the archive gave.
        if (mkdir(target.c_str(), 0700) != 0) {
            error = "cannot make " + target + ": " + std::strerror(errno);
            return false;
        }
        // Noted before chmod, so that a folder whose mode cannot be set is still removed by Undo.
        m_done.push_back({target, std::string(), true});
        if (chmod(target.c_str(), item.mode) != 0) {
            error = "cannot set the mode of " + target + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool PlaceFile(const std::string& from, const std::string& target, const std::string& backup,
                   std::string& error) {
        struct stat info {};
        bool replaced = false;
        if (lstat(target.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                error = "a folder stands where the file " + target + " goes";
                return false;
            }
            // The old file is renamed away, not copied; when this fails the target has not been
            // touched and no step is noted.
            if (!MakeParents(backup) || Rename(target, backup) != 0) {
                error = "cannot keep " + target + " aside: " + std::strerror(errno);
                return false;
            }
            replaced = true;
        }
        if (Rename(from, target) != 0) {
            error = "cannot move " + target + " in place: " + std::strerror(errno);
            // The old file goes back at once. If that works the entry has changed nothing and
            // needs no step.
            if (replaced && Rename(backup, target) != 0) {
                // Undo tries once more, and says where the old copy is when it cannot.
                m_done.push_back({target, backup, false});
            }
            return false;
        }
        m_done.push_back({target, replaced ? backup : std::string(), false});
        return true;
    }

    // The folders of the backup's path up to its file.
    bool MakeParents(const std::string& path) const {
        // Starts at the slash that follows the backup folder, so that folder itself must exist
        // already. For backup "/t/b" and path "/t/b/a/c/f" the search finds the slashes at 6 and 8
        // and makes "/t/b/a" and "/t/b/a/c"; the file's own name has no slash after it and is left
        // out.
        for (size_t slash = m_backup.size();
             (slash = path.find('/', slash + 1)) != std::string::npos;) {
            const std::string folder = path.substr(0, slash);
            // EEXIST is no failure: an earlier file of the same folder may have made it.
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
        return true;
    }

    int Rename(const std::string& from, const std::string& to) const {
        // An empty function means std::rename. Callers read errno after a failure, so a given
        // function should set it.
        return m_rename ? m_rename(from, to) : std::rename(from.c_str(), to.c_str());
    }

    const std::string& m_source;
    const std::string& m_destination;
    const std::string& m_backup;
    const RenameFunction& m_rename;
    std::vector<Step> m_done;
};

}  // namespace

MoveOutcome MoveUpdateFiles(const std::string& source, const std::string& destination,
                            const std::string& backup, int& counter, const RenameFunction& rename) {
    MoveOutcome outcome;
    std::vector<Item> items;
    // Nothing has moved while the walk runs, so its failure leaves restored at true and needs no
    // Undo.
    if (!Walk(source, std::string(), items, outcome.error)) {
        return outcome;
    }
    // Added to the caller's count, not assigned, and before the first move: it tells the entries
    // found, even when placing them fails.
    counter += static_cast<int>(items.size());
    Mover mover(source, destination, backup, rename);
    for (const Item& item : items) {
        if (!mover.Place(item, outcome.error)) {
            // The error stays that of the step that failed; trouble while undoing goes to the log
            // and into restored.
            outcome.restored = mover.Undo();
            return outcome;
        }
    }
    outcome.moved = true;
    return outcome;
}

}  // namespace qmupdate
