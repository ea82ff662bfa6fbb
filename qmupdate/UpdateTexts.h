#pragma once

// The updater's texts.

#include <string>

namespace qmupdate {

inline constexpr char kUpdateCaption[] = "Quillmere Update";
inline constexpr char kPleaseWaitText[] =
    "Please wait a few moments while Quillmere is updating...";
inline constexpr char kInstallingText[] = "Installing update...";
inline constexpr char kCompleteText[] = "Update complete";
inline constexpr char kFailedStatusText[] = "An error occurred while updating Quillmere.";
inline constexpr char kConsoleRunningText[] =
    "Quillmere is currently running. \r\n\r\nPlease exit Quillmere then choose 'Retry'. ";
// Shown when the network library cannot start.
inline constexpr char kSocketsFailedText[] = "Windows sockets initialization failed.";

// The failure box: where the full setup program is to be had.
inline std::string FailedBoxText(const std::string& setupAddress) {
    return "An error occurred while updating Quillmere.\r\n\r\nPlease download the latest "
           "version at " +
           setupAddress;
}

inline std::string DownloadedOfText(const std::string& progress, const std::string& maximum) {
    return "Downloaded " + progress + " of " + maximum;
}
inline std::string DownloadedText(const std::string& progress) {
    return "Downloaded " + progress;
}

}  // namespace qmupdate
