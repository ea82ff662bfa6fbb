#pragma once

// Zip archives for tests, entry by entry: names as given (also unsafe ones), Unix modes and kinds
// of file in the external attributes, or none at all as an archive made on Windows has.

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>

namespace qmtest {

class ZipWriter {
public:
    explicit ZipWriter(const std::string& path) {
        int error = 0;
        m_archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    }
    ~ZipWriter() {
        if (m_archive != nullptr) {
            zip_discard(m_archive);
        }
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A file; mode: its Unix mode with the kind of file (S_IFREG | 0755, S_IFLNK | 0777, ...),
    // none for an archive without Unix attributes.
    ZipWriter& File(const std::string& name, const std::string& content,
                    std::optional<uint32_t> mode = S_IFREG | 0644) {
        if (m_archive == nullptr) {
            return *this;
        }
        const std::string& data = m_data.emplace_back(content);
        zip_source_t* source = zip_source_buffer(m_archive, data.data(), data.size(), 0);
        const zip_int64_t index =
            source != nullptr ? zip_file_add(m_archive, name.c_str(), source, ZIP_FL_ENC_UTF_8)
                              : -1;
        if (index < 0) {
            zip_source_free(source);
            m_ok = false;
        } else {
            SetMode(static_cast<zip_uint64_t>(index), mode);
        }
        return *this;
    }

    // A folder entry; the name ends with "/".
    ZipWriter& Folder(const std::string& name, std::optional<uint32_t> mode = S_IFDIR | 0755) {
        if (m_archive == nullptr) {
            return *this;
        }
        const zip_int64_t index = zip_dir_add(m_archive, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            m_ok = false;
        } else {
            SetMode(static_cast<zip_uint64_t>(index), mode);
        }
        return *this;
    }

    // Writes the archive; false when any entry or the file failed.
    bool Close() {
        if (m_archive == nullptr) {
            return false;
        }
        const bool closed = zip_close(m_archive) == 0;
        if (!closed) {
            zip_discard(m_archive);
        }
        m_archive = nullptr;
        return closed && m_ok;
    }

private:
    void SetMode(zip_uint64_t index, std::optional<uint32_t> mode) {
        const bool set =
            mode ? zip_file_set_external_attributes(m_archive, index, 0, ZIP_OPSYS_UNIX,
                                                    *mode << 16) == 0
                 : zip_file_set_external_attributes(m_archive, index, 0, ZIP_OPSYS_DOS, 0) == 0;
        m_ok = m_ok && set;
    }

    zip_t* m_archive = nullptr;
    // The sources read these when the archive is written.
    std::list<std::string> m_data;
    bool m_ok = true;
};

}  // namespace qmtest
