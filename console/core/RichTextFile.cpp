#include "console/core/RichTextFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "common/Log.h"

namespace console {

namespace {

// A new file in the target's folder, so that the rename stays on one filesystem; -1 when none
// could be made.
int CreateSibling(const std::string& path, std::string& sibling) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        sibling = path + ".qm" + std::to_string(random() % 1000000) + ".tmp";
        // 0666 less the umask, as a file the user creates.
        const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// A device or a pipe the user named is written itself: a file renamed over it would replace the
// node. Without a reader or a free place it fails, and the caller never waits on it.
bool WriteInPlace(const std::string& path, const std::string& rtf) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        FILE_LOG(logINFO) << "The file " << path << " could not be opened: " << errno;
        return false;
    }
    bool ok = WriteAll(fd, rtf);
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        FILE_LOG(logINFO) << "The file " << path << " could not be written: " << error;
    }
    return ok;
}

}  // namespace

bool SaveRichEditToFile(const std::string& requested, const std::string& rtf) {
    if (requested.empty()) {
        return false;
    }
    std::string path = requested;
    struct stat target {};
    if (::stat(requested.c_str(), &target) == 0) {
        if (!S_ISREG(target.st_mode)) {
            return WriteInPlace(requested, rtf);
        }
        // A link's file is what the user saves over; the link stays.
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(requested, error);
        if (!error) {
            path = resolved.string();
        }
    }
    std::string sibling;
    const int fd = CreateSibling(path, sibling);
    if (fd < 0) {
        FILE_LOG(logINFO) << "The file " << path << " could not be created: " << errno;
        return false;
    }
    bool ok = WriteAll(fd, rtf);
    int error = ok ? 0 : errno;
    // A full disk may show only at the flush or the close.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        ok = false;
        error = errno;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(sibling.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(sibling.c_str());
        FILE_LOG(logINFO) << "The file " << path << " could not be written: " << error;
    }
    return ok;
}

}  // namespace console
