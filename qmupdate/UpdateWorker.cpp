#include "qmupdate/UpdateWorker.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/Log.h"
#include "common/StringUtil.h"
#include "console/core/UpdaterServices.h"
#include "platform/unzip/Unzip.h"
#include "qmupdate/Download.h"
#include "qmupdate/UpdateManifest.h"
#include "qmupdate/UpdateTexts.h"

namespace qmupdate {

namespace {

// A step that failed, with the description the log keeps (the dialog shows none).
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The agent chose Cancel or closed the dialog before anything moved.
struct UpdateCancelled {};

constexpr char kArchiveName[] = "qmupdate.dat";
constexpr char kSignatureName[] = "qmupdate.dat.sig";
constexpr char kFilesFolder[] = "files";
constexpr char kBackupFolder[] = "backup";
constexpr uint64_t kMaxSignatureBytes = 4096;

// The unzip's messages, with leading white space removed; they go to the log only.
void UnzipPrintCallback(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    if (start < text.size()) {
        FILE_LOG(logWARNING) << "Unpacking the update: " << text.substr(start);
    }
}

// A file named twice in the archive: the later copy wins.
bool UnzipReplaceCallback(const std::string&) {
    return true;
}

// 1 when the archive unpacked completely, else 0.
int UnzipArchive(const std::string& archive, const std::string& folder) {
    platform::unzip::UnzipOptions options;
    options.archivePath = archive;
    options.extractFolder = folder;
    platform::unzip::UnzipCallbacks callbacks;
    callbacks.print = UnzipPrintCallback;
    callbacks.replace = UnzipReplaceCallback;
    return platform::unzip::SingleEntryUnzip(options, callbacks) ==
                   platform::unzip::UnzipResult::kOk
               ? 1
               : 0;
}

// Whether the file is a program: an ELF object or a script, by its first bytes. The archive's
// modes count for nothing, so that an archive made on Windows installs as well as one made here.
bool IsProgramFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, sizeof head);
    const std::string start(head, static_cast<size_t>(in.gcount()));
    return start ==
               "\x7f"
               "ELF" ||
           start.rfind("#!", 0) == 0;
}

// Gives the unpacked files the installation's own modes: programs 0755, other files 0644,
// folders 0755; nothing writable by others and nothing set-id, whatever the archive says.
void ApplyInstallationModes(const std::string& folder) {
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            throw UpdateError("Error extracting update: " + path + " is gone");
        }
        // The unpacker makes nothing but files and folders.
        const mode_t mode = S_ISDIR(info.st_mode) ? 0755 : IsProgramFile(path) ? 0755 : 0644;
        if (chmod(path.c_str(), mode) != 0) {
            throw UpdateError("Error extracting update: cannot set the mode of " + path);
        }
    }
    if (error) {
        throw UpdateError("Error extracting update: " + error.message());
    }
}

// Whether the unpacked update holds anything that is moved (the mover leaves "_system_" out).
bool HasEntriesToMove(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != "_system_") {
            return true;
        }
    }
    return false;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(kMaxSignatureBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

bool WriteVersionFile(const std::string& path, const CVersion& version) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << version.ToString() << "\n";
    out.close();
    return static_cast<bool>(out) && chmod(path.c_str(), 0644) == 0;
}

void RemoveFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) {
        FILE_LOG(logWARNING) << "Could not remove " << folder << ": " << error.message();
    }
}

}  // namespace

std::string GetInstallFolder() {
    const std::string folder = qm::GetModuleDir();
    return folder == "./" ? std::string() : folder;
}

CUpdateWorker::CUpdateWorker(UpdateSurroundings surroundings, IUpdateDialog& dialog)
    : m_surroundings(std::move(surroundings)), m_dialog(dialog) {}

bool CUpdateWorker::RequestCancel() {
    Stage expected = Stage::kPreparing;
    return m_stage.compare_exchange_strong(expected, Stage::kCancelled) ||
           expected == Stage::kCancelled;
}

void CUpdateWorker::RunUpdate() {
    const std::string& install = m_surroundings.installFolder;
    std::string workFolder;
    bool keepWorkFolder = false;
    try {
        if (install.empty()) {
            throw UpdateError("Error obtaining path");
        }
        WaitForConsoleExit();
        if (Cancelled()) {
            throw UpdateCancelled();
        }
        // Private (mode 0700) and on the installation's filesystem, so that every move is one
        // rename.
        std::string pattern = install + "qmudXXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw UpdateError("Error creating folder");
        }
        workFolder = pattern;
        const CVersion version = DownloadUpdate(workFolder);
        m_dialog.OnStatus(kInstallingText);
        const std::string files = workFolder + "/" + kFilesFolder;
        if (mkdir(files.c_str(), 0700) != 0) {
            throw UpdateError("Error creating folder");
        }
        ExtractUpdate(workFolder + "/" + kArchiveName, files);
        ApplyInstallationModes(files);
        if (!HasEntriesToMove(files)) {
            throw UpdateError("No files extracted");
        }
        // Moved with the files, and put back with them when the move fails.
        if (!WriteVersionFile(files + "/" + kInstalledVersionFile, version)) {
            throw UpdateError("Error creating folder: the version file was not written");
        }

        // From here on closing waits for the end.
        Stage expected = Stage::kPreparing;
        if (!m_stage.compare_exchange_strong(expected, Stage::kMoving)) {
            throw UpdateCancelled();
        }
        const std::string backup = workFolder + "/" + kBackupFolder;
        if (mkdir(backup.c_str(), 0700) != 0) {
            throw UpdateError("Error creating folder");
        }
        int counter = 0;
        const MoveOutcome outcome =
            MoveUpdateFiles(files, install, backup, counter, m_surroundings.rename);
        if (!outcome.moved) {
            // Old files that could not be put back live on in the backup.
            keepWorkFolder = !outcome.restored;
            throw UpdateError("Error moving files: " + outcome.error);
        }
        if (counter < 1) {
            throw UpdateError("No files extracted");
        }
        m_dialog.OnStatus(kCompleteText);
        RemoveFolder(workFolder);
        const std::string console = install + console::kConsoleProgram;
        if (!m_surroundings.startProgram || !m_surroundings.startProgram(console)) {
            FILE_LOG(logWARNING) << "The update is in place, but " << console
                                 << " could not be started";
        }
        FILE_LOG(logINFO) << "Updated " << install << " (" << counter << " entries)";
    } catch (const UpdateCancelled&) {
        FILE_LOG(logINFO) << "The update was cancelled; nothing changed";
        if (!workFolder.empty()) {
            RemoveFolder(workFolder);
        }
    } catch (const UpdateError& error) {
        FILE_LOG(logERROR) << "The update failed: " << error.what();
        if (!workFolder.empty() && !keepWorkFolder) {
            RemoveFolder(workFolder);
        } else if (keepWorkFolder) {
            FILE_LOG(logERROR) << "The files that could not be put back are in " << workFolder
                               << "/" << kBackupFolder;
        }
        m_dialog.OnStatus(kFailedStatusText);
        m_dialog.OnFailed(m_surroundings.source.SetupAddress());
    }
    m_dialog.PostDone();
}

void CUpdateWorker::WaitForConsoleExit() {
    if (!m_surroundings.consoleRunning || !m_surroundings.consoleRunning()) {
        return;
    }
    // A console that is closing goes within the second; then nobody need be asked.
    m_surroundings.sleep(1000);
    while (m_surroundings.consoleRunning()) {
        if (Cancelled() || !m_dialog.AskRetryWhileConsoleRuns()) {
            throw UpdateCancelled();
        }
    }
}

CVersion CUpdateWorker::DownloadUpdate(const std::string& workFolder) {
    const CUpdateSource& source = m_surroundings.source;
    const std::function<bool()> cancelled = [this] { return Cancelled(); };
    std::string error;

    DownloadRequest archive;
    archive.url = source.ArchiveAddress();
    archive.caFile = source.caFile;
    archive.targetPath = workFolder + "/" + kArchiveName;
    archive.maxBytes = m_surroundings.maxArchiveBytes;
    CDownloadCallback progress([this](const std::string& text) { m_dialog.OnStatus(text); });
    DownloadResult result = DownloadToFile(archive, &progress, cancelled, error);

    DownloadRequest signature = archive;
    signature.url = source.SignatureAddress();
    signature.targetPath = workFolder + "/" + kSignatureName;
    signature.maxBytes = kMaxSignatureBytes;
    if (result == DownloadResult::kOk) {
        result = DownloadToFile(signature, nullptr, cancelled, error);
    }
    if (result == DownloadResult::kCancelled || Cancelled()) {
        throw UpdateCancelled();
    }
    if (result != DownloadResult::kOk) {
        throw UpdateError("Download failed: " + error);
    }
    // Checked before a byte of the archive is unpacked.
    const std::optional<CUpdateManifest> manifest =
        ReadSignedManifest(source.publicKeyPem, ReadSmallFile(signature.targetPath));
    if (!manifest) {
        throw UpdateError("Download failed: the manifest's signature does not verify");
    }
    if (FileSha256(archive.targetPath) != manifest->sha256) {
        throw UpdateError("Download failed: the archive is not the one the manifest names");
    }
    // A genuine archive of an older version, offered again, would take back what the newer
    // one mended.
    const CVersion installed = InstalledVersion(m_surroundings.installFolder);
    if (!(manifest->version > installed)) {
        throw UpdateError("Version " + manifest->version.ToString() + " is not newer than the " +
                          "installed " + installed.ToString());
    }
    return manifest->version;
}

void CUpdateWorker::ExtractUpdate(const std::string& archive, const std::string& folder) {
    if (UnzipArchive(archive, folder) != 1) {
        throw UpdateError("Error extracting update");
    }
    if (Cancelled()) {
        throw UpdateCancelled();
    }
}

}  // namespace qmupdate
