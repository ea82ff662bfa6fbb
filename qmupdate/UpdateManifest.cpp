/*
 * Writes and reads the signed text that ties a version to an archive's digest, and computes such
 * digests from files. SignManifest builds the body, signs it and appends the signature as
 * hexadecimal. ReadSignedManifest goes the other way, taking the lines in their fixed order with
 * one shared position, and gives out values only after the signature over the received bytes
 * holds. Both lean on the same strict hexadecimal check, so a digest in another spelling is
 * neither signed nor accepted.
 */
#include "qmupdate/UpdateManifest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "qmupdate/Signature.h"

namespace qmupdate {

namespace {

constexpr char kFirstLine[] = "Quillmere update\n";
constexpr char kVersionKey[] = "version ";
constexpr char kDigestKey[] = "sha256 ";
constexpr char kSignatureKey[] = "signature ";

std::string ToHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, so that a byte above 127 does not turn into a negative index: 0xa7 gives 10 and 7,
    // thus "a7".
    for (const unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Lower-case digits only: one spelling per value, so that a manifest has one signed form.
std::optional<std::string> FromHex(const std::string& hex) {
    // Empty text passes and gives empty bytes, so callers must check the length: IsDigest wants 32
    // bytes, VerifySignature 64.
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (const char c : {hex[i], hex[i + 1]}) {
            if (c >= '0' && c <= '9') {
                value = value * 16 + (c - '0');
            } else if (c >= 'a' && c <= 'f') {
                // For "a7" value becomes 10, then 10 * 16 + 7 = 167.
                value = value * 16 + (c - 'a' + 10);
            } else {
                return std::nullopt;
            }
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

bool IsDigest(const std::string& hex) {
    const std::optional<std::string> bytes = FromHex(hex);
    return bytes && bytes->size() == 32;
}

// The value of the line that starts at pos with the key; pos then stands after its line feed.
std::optional<std::string> TakeLine(const std::string& text, size_t& pos, const std::string& key) {
    // compare throws when pos lies beyond the text; pos stands at most at its end, since it moves
    // only past characters that were found.
    if (text.compare(pos, key.size(), key) != 0) {
        return std::nullopt;
    }
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    std::string value = text.substr(pos + key.size(), end - pos - key.size());
    pos = end + 1;
    return value;
}

}  // namespace

std::string ManifestBody(const CUpdateManifest& manifest) {
    return std::string(kFirstLine) + kVersionKey + manifest.version.ToString() + "\n" + kDigestKey +
           manifest.sha256 + "\n";
}

std::optional<std::string> SignManifest(const std::string& privatePem,
                                        const CUpdateManifest& manifest) {
    // Checked before signing, as ReadSignedManifest would refuse such a manifest.
    if (!IsDigest(manifest.sha256)) {
        return std::nullopt;
    }
    const std::string body = ManifestBody(manifest);
    const std::optional<std::string> signature = Sign(privatePem, body);
    if (!signature) {
        return std::nullopt;
    }
    return body + kSignatureKey + ToHex(*signature) + "\n";
}

std::optional<CUpdateManifest> ReadSignedManifest(const std::string& publicKeyPem,
                                                  const std::string& text) {
    size_t pos = sizeof kFirstLine - 1;
    if (text.compare(0, pos, kFirstLine) != 0) {
        return std::nullopt;
    }
    const std::optional<std::string> version = TakeLine(text, pos, kVersionKey);
    const std::optional<std::string> digest =
        version ? TakeLine(text, pos, kDigestKey) : std::nullopt;
    // Taken before the signature line moves pos on; it marks the end of the signed bytes.
    const size_t bodyEnd = pos;
    const std::optional<std::string> signatureHex =
        digest ? TakeLine(text, pos, kSignatureKey) : std::nullopt;
    // Text after the signature line is refused too, since no signature would cover it.
    if (!signatureHex || pos != text.size() || !IsDigest(*digest)) {
        return std::nullopt;
    }
    const std::optional<CVersion> parsed = CVersion::Parse(*version);
    const std::optional<std::string> signature = FromHex(*signatureHex);
    if (!parsed || !signature ||
        !VerifySignature(publicKeyPem, text.substr(0, bodyEnd), *signature)) {
        return std::nullopt;
    }
    return CUpdateManifest{*parsed, *digest};
}

std::string FileSha256(const std::string& path) {
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    std::ifstream in(path, std::ios::binary);
    if (!context || !in || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    std::vector<char> buffer(1 << 16);
    // The last read usually falls short and sets the stream's fail state, yet gcount still tells
    // what arrived, so that rest is hashed before the loop ends. A file of 70000 bytes goes in as
    // 65536 and 4464; an empty one gives the digest of no bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.bad() ||
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount())) != 1) {
            return std::string();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        return std::string();
    }
    return ToHex(std::string(reinterpret_cast<char*>(digest), size));
}

}  // namespace qmupdate
