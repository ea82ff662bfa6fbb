// quillmere-sign: the release key and the signed manifests of update archives.
//
//   quillmere-sign keygen <private key file> <public key file>
//   quillmere-sign sign <private key file> <archive> <version>   writes <archive>.sig
//   quillmere-sign verify <public key file> <archive>            checks <archive>.sig
//
// The manifest names the version the archive installs and the archive's SHA-256 digest; the
// updater installs an archive only when the manifest verifies, the digest matches and the
// version is newer than the installed one. The private key never belongs in the source tree;
// keep it offline. The public half goes to tools/release-key.pub, from which the build makes the
// updater's built-in key. A private key protected by a passphrase (openssl pkey -aes256) is
// asked for its passphrase when it is read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "qmupdate/Signature.h"
#include "qmupdate/UpdateManifest.h"

namespace {

std::string ReadFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ok = static_cast<bool>(in);
    return text.str();
}

// A new file only; mode 0600 for a private key.
bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        std::perror(path.c_str());
        return false;
    }
    const bool written =
        write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return close(fd) == 0 && written;
}

int Usage() {
    std::fputs(
        "usage: quillmere-sign keygen <private key file> <public key file>\n"
        "       quillmere-sign sign <private key file> <archive> <version>\n"
        "       quillmere-sign verify <public key file> <archive>\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return Usage();
    }
    const std::string command = argv[1];
    const std::string keyFile = argv[2];
    const std::string other = argv[3];
    if (command == "keygen" && argc == 4) {
        const std::optional<qmupdate::KeyPair> pair = qmupdate::GenerateKeyPair();
        if (!pair || !WriteNewFile(keyFile, pair->privatePem, 0600) ||
            !WriteNewFile(other, pair->publicPem, 0644)) {
            std::fputs("quillmere-sign: the key pair was not written\n", stderr);
            return 1;
        }
        return 0;
    }
    if ((command != "sign" || argc != 5) && (command != "verify" || argc != 4)) {
        return Usage();
    }
    bool ok = false;
    const std::string key = ReadFile(keyFile, ok);
    if (!ok) {
        std::perror(keyFile.c_str());
        return 1;
    }
    if (command == "sign") {
        const std::optional<qmupdate::CVersion> version = qmupdate::CVersion::Parse(argv[4]);
        if (!version) {
            std::fputs("quillmere-sign: a version is one to four numbers with points between\n",
                       stderr);
            return 2;
        }
        const std::string digest = qmupdate::FileSha256(other);
        const std::optional<std::string> manifest =
            digest.empty()
                ? std::nullopt
                : qmupdate::SignManifest(key, qmupdate::CUpdateManifest{*version, digest});
        if (!manifest) {
            std::fputs("quillmere-sign: not signed (no Ed25519 private key, or no archive)\n",
                       stderr);
            return 1;
        }
        const std::string target = other + ".sig";
        std::remove(target.c_str());
        return WriteNewFile(target, *manifest, 0644) ? 0 : 1;
    }
    const std::string text = ReadFile(other + ".sig", ok);
    const std::optional<qmupdate::CUpdateManifest> manifest =
        ok ? qmupdate::ReadSignedManifest(key, text) : std::nullopt;
    if (!manifest || qmupdate::FileSha256(other) != manifest->sha256) {
        std::fputs("quillmere-sign: the manifest does not verify for this archive\n", stderr);
        return 1;
    }
    std::printf("good signature: version %s\n", manifest->version.ToString().c_str());
    return 0;
}
