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
#include "qmupdate/Signature.h"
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

// The two programs must be able to run whatever modes the archive gave them (an archive made
// on Windows has none): each gets execute rights wherever it may be read.
void MakeProgramsExecutable(const std::string& folder) {
    for (const char* name : {console::kConsoleProgram, console::kUpdaterProgram}) {
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            const mode_t mode = info.st_mode & 07777;
            chmod(path.c_str(), mode | ((mode & 0444) >> 2));
        }
    }
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(kMaxSignatureBytes, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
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
        DownloadUpdate(workFolder);
        m_dialog.OnStatus(kInstallingText);
        const std::string files = workFolder + "/" + kFilesFolder;
        if (mkdir(files.c_str(), 0700) != 0) {
            throw UpdateError("Error creating folder");
        }
        ExtractUpdate(workFolder + "/" + kArchiveName, files);
        MakeProgramsExecutable(files);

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

void CUpdateWorker::DownloadUpdate(const std::string& workFolder) {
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
    if (!VerifyFileSignature(source.publicKeyPem, archive.targetPath,
                             ReadSmallFile(signature.targetPath))) {
        throw UpdateError("Download failed: the archive's signature does not verify");
    }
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
