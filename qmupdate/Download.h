#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qmupdate {

// The progress of a download as the status line shows it: "Downloaded %s of %s" with a known
// total, else "Downloaded %s"; nothing while no byte has come. A text is passed on only when it
// differs from the last one.
class CDownloadCallback {
public:
    explicit CDownloadCallback(std::function<void(const std::string&)> status)
        : m_status(std::move(status)) {}

    void OnProgress(uint64_t progress, uint64_t maximum);

private:
    std::function<void(const std::string&)> m_status;
    std::string m_last;
};

struct DownloadRequest {
    // Only https addresses are fetched, also behind a redirect.
    std::string url;
    // Trusted certificate authorities; empty: the system's.
    std::string caFile;
    // Made afresh (it must not exist), mode 0600.
    std::string targetPath;
    uint64_t maxBytes = uint64_t{1} << 30;
};

enum class DownloadResult { kOk, kFailed, kCancelled };

// Fetches the address into the file, the server's certificate and name verified. An error
// status of the server, a transfer cut short, more bytes than the bound and an unverified server
// all fail; cancelled() is asked while bytes come and a true ends the download. The reason of a
// failure goes to error. A file left by a failed download is the caller's to remove.
DownloadResult DownloadToFile(const DownloadRequest& request, CDownloadCallback* progress,
                              const std::function<bool()>& cancelled, std::string& error);

// Once per process, before the first download; false when the HTTP library cannot start.
bool InitNetwork();
void CleanupNetwork();

}  // namespace qmupdate
