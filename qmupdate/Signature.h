#pragma once

#include <optional>
#include <string>

// Ed25519 signatures of messages held whole: 64 raw bytes, the same that
// "openssl pkeyutl -sign -rawin" makes with an Ed25519 key.
namespace qmupdate {

constexpr size_t kSignatureSize = 64;

// Whether the signature is the key's over the message. False for a key that is not an Ed25519
// public key in PEM form, for an empty message and for a signature of any other size.
bool VerifySignature(const std::string& publicKeyPem, const std::string& message,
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
// The signature of the message; none for an unusable key or an empty message.
std::optional<std::string> Sign(const std::string& privatePem, const std::string& message);

}  // namespace qmupdate
