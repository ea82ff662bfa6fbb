/*
 * Seals and opens short strings with authenticated encryption under a key kept in a file. Protect
 * and Unprotect fetch the key through Key on each call, so nothing is cached and a change to the
 * file takes effect at once; Protect alone lets Key create a missing one. Both must agree on the
 * order of magic, nonce, cipher text and tag, and on the associated data, or opening fails. A
 * failed check or OpenSSL call comes back as nullopt.
 */
#include "platform/secret/Secret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/Log.h"
#include "platform/registry/Registry.h"

namespace platform::secret {

namespace {

constexpr char kMagic[] = "QMS1";
// Leaves out the literal's terminating null, which is not part of a protected text.
constexpr size_t kMagicSize = 4;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds a protected text to its use here.
constexpr char kAad[] = "Quillmere per-user secret";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Frees the context on each return path. It is null when OpenSSL cannot allocate one, which is why
// the ok chains test it first.
CipherContext NewContext() {
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The key file is the user's own and nobody else's.
bool KeyFileIsPrivate(int fd, const std::string& path) {
    struct stat st {};
    // Examines the open descriptor, not the path, so the file checked is the one ReadKey reads
    // even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FILE_LOG(logWARNING) << "The key file " << path << " is not a regular file";
        return false;
    }
    // A single group or other permission bit is enough to refuse: 0600 & 077 is 0, but 0640 & 077
    // is 040.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        FILE_LOG(logWARNING) << "The key file " << path
                             << " is not private to this user (mode or owner); not used";
        return false;
    }
    if (st.st_size != static_cast<off_t>(kKeySize)) {
        FILE_LOG(logWARNING) << "The key file " << path << " has the wrong size; not used";
        return false;
    }
    return true;
}

std::optional<std::string> ReadKey(const std::string& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string key(kKeySize, '\0');
    bool ok = KeyFileIsPrivate(fd, path) &&
              ::read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
    ::close(fd);
    if (!ok) {
        return std::nullopt;
    }
    return key;
}

}  // namespace

Protector::Protector(std::string keyFile) : m_keyFile(std::move(keyFile)) {}

std::string Protector::DefaultKeyPath() {
    return platform::registry::Store::ConfigFolder() + "/secret.key";
}

// Reads the file first and goes on to make a key only if create is set and access finds nothing at
// the path.
std::optional<std::string> Protector::Key(bool create) const {
    if (std::optional<std::string> key = ReadKey(m_keyFile)) {
        return key;
    }
    if (!create || ::access(m_keyFile.c_str(), F_OK) == 0) {
        return std::nullopt;  // missing, or present but unusable: never replaced silently
    }
    const std::filesystem::path folder = std::filesystem::path(m_keyFile).parent_path();
    // An empty parent means a bare file name in the current folder. Mode 0700 is set on a folder
    // made here; an existing one keeps its mode.
    if (!folder.empty() && !std::filesystem::exists(folder)) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            FILE_LOG(logWARNING) << "Cannot create the folder of the key file " << m_keyFile;
            return std::nullopt;
        }
        ::chmod(folder.c_str(), 0700);
    }
    std::string key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) {
        return std::nullopt;
    }
    // Made beside the final name and linked to it, so that the key file appears whole or not at
    // all, and a key made meanwhile by another process wins.
    const std::string temp = m_keyFile + ".new" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        FILE_LOG(logWARNING) << "Cannot create the key file " << m_keyFile << ": "
                             << strerror(errno);
        return std::nullopt;
    }
    // The bytes must be on disk before the final name points to them, hence fsync before link.
    bool written =
        ::write(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd) == 0;
    ::close(fd);
    // Unlike rename, link fails when the name exists, so it cannot overwrite another process's
    // key; ReadKey below then picks that key up.
    bool linked = written && ::link(temp.c_str(), m_keyFile.c_str()) == 0;
    ::unlink(temp.c_str());
    if (!linked) {
        return ReadKey(m_keyFile);
    }
    return key;
}

std::optional<std::string> Protector::Protect(const std::string& plain) const {
    std::optional<std::string> key = Key(true);
    if (!key) {
        return std::nullopt;
    }
    // GCM breaks down if a nonce is used twice under one key, so each call draws a new one.
    std::string nonce(kNonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1) {
        return std::nullopt;
    }
    CipherContext ctx = NewContext();
    // GCM adds no padding, so the cipher text is as long as the plain text: 5 bytes give 4 + 12 +
    // 5 + 16 = 37 in all.
    std::string cipher(plain.size(), '\0');
    std::string tag(kTagSize, '\0');
    int length = 0;
    int extra = 0;
    // The order matters: the update with a null output feeds in the associated data, which must
    // precede the text, and the tag exists only after the final call.
    bool ok =
        ctx &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), Bytes(nonce)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kAad),
                          sizeof kAad - 1) == 1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &length,
                          Bytes(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + length,
                            &extra) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return std::string(kMagic, kMagicSize) + nonce + cipher + tag;
}

std::optional<std::string> Protector::Unprotect(const std::string& data) const {
    // The shortest valid text is 4 + 12 + 16 = 32 bytes, an empty secret. The check also keeps the
    // size subtraction below from wrapping.
    if (data.size() < kMagicSize + kNonceSize + kTagSize ||
        data.compare(0, kMagicSize, kMagic) != 0) {
        return std::nullopt;
    }
    // No key is made here, since a new one could not open a text that already exists.
    std::optional<std::string> key = Key(false);
    if (!key) {
        return std::nullopt;
    }
    const std::string nonce = data.substr(kMagicSize, kNonceSize);
    const std::string cipher =
        data.substr(kMagicSize + kNonceSize, data.size() - kMagicSize - kNonceSize - kTagSize);
    std::string tag = data.substr(data.size() - kTagSize);
    CipherContext ctx = NewContext();
    std::string plain(cipher.size(), '\0');
    int length = 0;
    int extra = 0;
    // The tag is set before the final call, which compares it. Until that succeeds, plain holds
    // unverified bytes, so it is returned only when ok is true.
    bool ok =
        ctx &&
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(*key), Bytes(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(kAad),
                          sizeof kAad - 1) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                          Bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length,
                            &extra) == 1;
    if (!ok) {
        return std::nullopt;
    }
    return plain;
}

}  // namespace platform::secret
