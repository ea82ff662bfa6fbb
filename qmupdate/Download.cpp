/*
 * Fetches an https address into a new file with libcurl, and turns transfer progress into status
 * texts. DownloadToFile opens the file, sets up one curl handle and blocks in curl_easy_perform,
 * which calls OnData for received bytes and OnProgress for progress and cancelling. Both work on
 * one Transfer record, whose flags tell afterwards why a callback ended the transfer. InitNetwork
 * has to come before the first download.
 */
#include "qmupdate/Download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "qmupdate/ByteSize.h"
#include "qmupdate/UpdateTexts.h"

namespace qmupdate {

namespace {

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Lives on the stack of DownloadToFile for the length of one transfer. written stays at or below
// maxBytes.
struct Transfer {
    int fd = -1;
    uint64_t written = 0;
    uint64_t maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    CDownloadCallback* progress = nullptr;
    const std::function<bool()>* cancelled = nullptr;
    bool wasCancelled = false;
};

// libcurl takes a return value other than the number of bytes offered as a write error and ends
// the transfer.
size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Compares with what is left, so nothing can overflow: with a bound of 100 and 90 written, a
    // block of 11 is refused whole.
    if (bytes > transfer.maxBytes - transfer.written) {
        transfer.tooLarge = true;
        return 0;  // ends the transfer with an error
    }
    for (size_t done = 0; done < bytes;) {
        // write may take only part of the block, so the loop offers the rest.
        const ssize_t n = write(transfer.fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            transfer.writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    transfer.written += bytes;
    return bytes;
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // An empty function means the download cannot be cancelled; calling it would throw.
    if (*transfer.cancelled && (*transfer.cancelled)()) {
        transfer.wasCancelled = true;
        return 1;  // aborts
    }
    if (transfer.progress != nullptr && now > 0) {
        // libcurl gives a total of 0 while the size is unknown, and the callback then leaves the
        // total out of its text.
        transfer.progress->OnProgress(static_cast<uint64_t>(now),
                                      total > 0 ? static_cast<uint64_t>(total) : 0);
    }
    return 0;
}

}  // namespace

void CDownloadCallback::OnProgress(uint64_t progress, uint64_t maximum) {
    if (progress == 0 || !m_status) {
        return;
    }
    const std::string text =
        maximum != 0 ? DownloadedOfText(FormatByteSize(progress), FormatByteSize(maximum))
                     : DownloadedText(FormatByteSize(progress));
    if (text != m_last) {
        m_last = text;
        m_status(text);
    }
}

bool InitNetwork() {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void CleanupNetwork() {
    curl_global_cleanup();
}

DownloadResult DownloadToFile(const DownloadRequest& request, CDownloadCallback* progress,
                              const std::function<bool()>& cancelled, std::string& error) {
    Transfer transfer;
    transfer.maxBytes = request.maxBytes;
    transfer.progress = progress;
    transfer.cancelled = &cancelled;
    transfer.fd = open(request.targetPath.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (transfer.fd < 0) {
        error = request.targetPath + ": " + std::strerror(errno);
        return DownloadResult::kFailed;
    }
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    // Stays in place when no handle could be made, so that case ends as a failure with a reason.
    CURLcode code = CURLE_FAILED_INIT;
    char message[CURL_ERROR_SIZE] = "";
    if (curl) {
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!request.caFile.empty()) {
            curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
        }
        // Without this an error page sent with status 404 would be saved as if it were the
        // download.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
        // A server that stops sending for a minute has gone.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
        // Progress calls are off by default; without this line neither the status nor cancelling
        // would work.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        code = curl_easy_perform(c);
    }
    // Reached on each path after the open, also without a curl handle, so the descriptor does not
    // leak.
    const bool closed = close(transfer.fd) == 0;
    // Asked first because an aborted transfer also returns an error code; error is left as it was.
    if (transfer.wasCancelled) {
        return DownloadResult::kCancelled;
    }
    if (code == CURLE_OK && closed) {
        return DownloadResult::kOk;
    }
    // The callbacks' own flags come first, since libcurl would report either case only as a
    // general write error.
    error = transfer.tooLarge      ? "more than " + std::to_string(request.maxBytes) + " bytes"
            : transfer.writeFailed ? "cannot write " + request.targetPath
            : message[0] != '\0'   ? std::string(message)
                                   : std::string(curl_easy_strerror(code));
    return DownloadResult::kFailed;
}

}  // namespace qmupdate
