#pragma once

#include <optional>
#include <string>

// Detached Ed25519 signatures of release archives: 64 raw bytes over the archive's bytes, the same
// that "openssl pkeyutl -sign -rawin" makes with an Ed25519 key.
namespace qmupdate {

constexpr size_t kSignatureSize = 64;

// Whether the signature is the key's over the file's whole content. False for a key that is not
// an Ed25519 public key in PEM form, for a file that cannot be read or is empty, and for a
// signature of any other size.
bool VerifyFileSignature(const std::string& publicKeyPem, const std::string& filePath,
                         const std::string& signature);

// Whether the text is an Ed25519 public key in PEM form.
bool IsPublicKey(const std::string& publicKeyPem);

// For the release tool and the tests.
struct KeyPair {
    std::string privatePem;  // PKCS#8
    std::string publicPem;   // SubjectPublicKeyInfo
};
std::optional<KeyPair> GenerateKeyPair();
// The public half of a private key in PEM form.
std::optional<std::string> PublicKeyOf(const std::string& privatePem);
// The signature of the file's content; none for an unusable key or an unreadable file.
std::optional<std::string> SignFile(const std::string& privatePem, const std::string& filePath);

}  // namespace qmupdate
