#pragma once

// The updater's tests' web host: update_server.py over HTTPS on 127.0.0.1, its certificate from
// a certificate authority of the tests' own (made once per test process), and the archives it
// serves, signed with a key pair the tests made.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "qmupdate/Download.h"
#include "qmupdate/Signature.h"
#include "qmupdate/UpdateManifest.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ZipWriter.h"

namespace updatetest {

inline bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// A certificate authority, the server's certificate for localhost and 127.0.0.1 signed by it,
// and a second authority that signed nothing of ours.
struct TestAuthority {
    std::string caFile;
    std::string otherCaFile;
    std::string certFile;
    std::string keyFile;
    bool ok = false;

    static const TestAuthority& Get() {
        static qmtest::TempFolder folder;  // removed at exit
        static TestAuthority authority = Make(folder);
        return authority;
    }

private:
    static TestAuthority Make(const qmtest::TempFolder& folder) {
        TestAuthority a;
        const std::string dir = folder.Path();
        a.caFile = dir + "/ca.pem";
        a.otherCaFile = dir + "/other-ca.pem";
        a.certFile = dir + "/server.pem";
        a.keyFile = dir + "/server.key";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string ca =
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
        std::ofstream(dir + "/server.ext")
            << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
        a.ok = Run("openssl req -x509 -days 2 -subj '/CN=Quillmere Test CA'" + ec + ca +
                   " -keyout '" + dir + "/ca.key' -out '" + a.caFile + "'") &&
               Run("openssl req -x509 -days 2 -subj '/CN=Other Test CA'" + ec + ca + " -keyout '" +
                   dir + "/other-ca.key' -out '" + a.otherCaFile + "'") &&
               Run("openssl req -subj /CN=localhost" + ec + " -keyout '" + a.keyFile + "' -out '" +
                   dir + "/server.csr'") &&
               Run("openssl x509 -req -days 2 -in '" + dir + "/server.csr' -CA '" + a.caFile +
                   "' -CAkey '" + dir + "/ca.key' -CAcreateserial -extfile '" + dir +
                   "/server.ext' -out '" + a.certFile + "'");
        return a;
    }
};

// The server process; its folder holds what it serves.
class UpdateServer {
public:
    UpdateServer() = default;
    ~UpdateServer() { Stop(); }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // False when it did not come up within the bound.
    bool Start() {
        const TestAuthority& authority = TestAuthority::Get();
        if (!authority.ok || m_folder.Path().empty()) {
            return false;
        }
        const std::string script =
            std::string(std::getenv("QM_SOURCE_DIR") != nullptr ? std::getenv("QM_SOURCE_DIR")
                                                                : ".") +
            "/qmupdate/tests/update_server.py";
        const std::string portFile = m_folder.File("port");
        const std::string log = m_folder.File("server.log");
        std::filesystem::create_directories(Root());
        m_pid = fork();
        if (m_pid == 0) {
            std::freopen(log.c_str(), "w", stderr);
            execlp("python3", "python3", script.c_str(), "--root", Root().c_str(), "--cert",
                   authority.certFile.c_str(), "--key", authority.keyFile.c_str(), "--port-file",
                   portFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // A bound, not a wait: it ends once the port is written. Python's start alone took more
        // than 30 seconds on a machine loaded with the whole suite.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string port = qmtest::ReadFileText(portFile);
            if (!port.empty()) {
                m_port = std::atoi(port.c_str());
                return m_port > 0;
            }
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = 0;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = 0;
        }
    }

    std::string Host() const { return "localhost:" + std::to_string(m_port); }
    std::string Root() const { return m_folder.File("root"); }
    std::string Log() const { return qmtest::ReadFileText(m_folder.File("server.log")); }
    // The paths asked for, one a line.
    std::string Requests() const { return qmtest::ReadFileText(Root() + "/requests.log"); }

    // Serves the archive at /qmupdate.dat and its signed manifest at /qmupdate.dat.sig.
    bool Publish(const std::string& archiveFile, const std::string& manifest) {
        std::error_code error;
        std::filesystem::copy_file(archiveFile, Root() + "/qmupdate.dat",
                                   std::filesystem::copy_options::overwrite_existing, error);
        return !error && WriteFile(Root() + "/qmupdate.dat.sig", manifest);
    }
    // "cut" or "hold" for the archive; empty: sent whole.
    void SetArchiveMode(const std::string& mode) {
        if (mode.empty()) {
            std::filesystem::remove(Root() + "/qmupdate.dat.mode");
        } else {
            WriteFile(Root() + "/qmupdate.dat.mode", mode);
        }
    }
    // Lets a held archive go on.
    void Release() { WriteFile(Root() + "/release", ""); }

private:
    qmtest::TempFolder m_folder;
    pid_t m_pid = 0;
    int m_port = 0;
};

// A test suite whose tests share one server, started for the suite; network set up.
class UpdateServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(qmupdate::InitNetwork());
        s_server = new UpdateServer();
        ASSERT_TRUE(s_server->Start()) << s_server->Log();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    inline static UpdateServer* s_server = nullptr;
};

// The version that MakeInstallation's installation records, and the one the tests' archives
// install unless a test names another.
inline constexpr char kInstalledVersion[] = "4.0.0.0";
inline constexpr char kNewVersion[] = "4.1.0.0";

// A key pair of the test's own, and manifests signed by it.
struct TestKeys {
    qmupdate::KeyPair pair;
    qmupdate::KeyPair other;  // signs what must not verify
    bool ok = false;

    TestKeys() {
        auto first = qmupdate::GenerateKeyPair();
        auto second = qmupdate::GenerateKeyPair();
        ok = first && second;
        if (ok) {
            pair = *first;
            other = *second;
        }
    }
    // The signed manifest naming the file's digest and the version.
    std::string Sign(const std::string& file, const std::string& version = kNewVersion) const {
        return SignAs(pair, file, version);
    }
    std::string SignWithOther(const std::string& file) const {
        return SignAs(other, file, kNewVersion);
    }

private:
    static std::string SignAs(const qmupdate::KeyPair& key, const std::string& file,
                              const std::string& version) {
        const std::optional<qmupdate::CVersion> parsed = qmupdate::CVersion::Parse(version);
        if (!parsed) {
            return "";
        }
        return qmupdate::SignManifest(
                   key.privatePem, qmupdate::CUpdateManifest{*parsed, qmupdate::FileSha256(file)})
            .value_or("");
    }
};

}  // namespace updatetest

namespace updatetest {

// The stand-in console of the archives: it notes each start in the file that QM_STANDIN_MARK
// names.
inline constexpr char kStandInConsole[] =
    "#!/bin/sh\necho \"new console started\" >> \"$QM_STANDIN_MARK\"\n";

// The new version: the console (made on Windows, so without modes), a data file of mode 0600, a
// sub-folder with a plug-in marked executable and a world-writable note, and a replaced file;
// then what more adds.
inline bool MakeGoodArchive(const std::string& path,
                            const std::function<void(qmtest::ZipWriter&)>& more = {}) {
    qmtest::ZipWriter zip(path);
    zip.File("Quillmere", kStandInConsole, std::nullopt)
        .File("private.dat", "new private data", S_IFREG | 0600)
        .File("readme.txt", "new readme")
        .Folder("plugins/", S_IFDIR | 0777)
        .File("plugins/extra.so",
              "\x7f"
              "ELF new plug-in",
              S_IFREG | 0755)
        .File("plugins/notes.txt", "new notes", S_IFREG | 04777)
        .File("_system_/setup.inf", "left out");
    if (more) {
        more(zip);
    }
    return zip.Close();
}

// The installation before the update: the old console (which must not start), a file the update
// replaces, one it leaves alone and the record of the installed version.
inline void MakeInstallation(const std::string& folder) {
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/Quillmere",
              "#!/bin/sh\necho \"old console started\" >> \"$QM_STANDIN_MARK\"\n");
    chmod((folder + "/Quillmere").c_str(), 0755);
    WriteFile(folder + "/readme.txt", "old readme");
    WriteFile(folder + "/settings.dat", "kept");
    chmod((folder + "/readme.txt").c_str(), 0644);
    chmod((folder + "/settings.dat").c_str(), 0644);
    WriteFile(folder + "/qmupdate.version", std::string(kInstalledVersion) + "\n");
    chmod((folder + "/qmupdate.version").c_str(), 0644);
}

// The installation after MakeGoodArchive's update, as qmtest::FolderSnapshot shows it (of a
// folder that held MakeInstallation's files): the installation's own modes whatever the archive
// said, and the new version recorded.
inline std::string UpdatedInstallation() {
    return std::string("Quillmere 0755 file ") + kStandInConsole +
           "\n"
           "plugins 0755 folder\n"
           "plugins/extra.so 0755 file \x7f"
           "ELF new plug-in\n"
           "plugins/notes.txt 0644 file new notes\n"
           "private.dat 0644 file new private data\n"
           "qmupdate.version 0644 file " +
           kNewVersion +
           "\n\n"
           "readme.txt 0644 file new readme\n"
           "settings.dat 0644 file kept\n";
}

}  // namespace updatetest
