#pragma once

#include <optional>
#include <string>

#include "qmupdate/UpdateVersion.h"

namespace qmupdate {

// What the release key vouches for: an archive, by its SHA-256 digest, and the version it
// installs. Signing the version with the digest keeps an older archive, however genuine, from
// being offered again as an update.
//
// The signed manifest is text of four lines, each ended by a line feed:
//
//   Quillmere update
//   version 4.1.0.0
//   sha256 <64 lower-case hexadecimal digits>
//   signature <128 lower-case hexadecimal digits>
//
// The signature is Ed25519 over the bytes of the first three lines.
struct CUpdateManifest {
    CVersion version;
    std::string sha256;  // lower-case hexadecimal
};

// The text that the signature covers.
std::string ManifestBody(const CUpdateManifest& manifest);
// The signed manifest; none for an unusable key or a digest that is not 64 hexadecimal digits.
std::optional<std::string> SignManifest(const std::string& privatePem,
                                        const CUpdateManifest& manifest);
// The manifest when the text has exactly the form above and its signature is the key's.
std::optional<CUpdateManifest> ReadSignedManifest(const std::string& publicKeyPem,
                                                  const std::string& text);

// The SHA-256 digest of a file's content in lower-case hexadecimal; empty when the file cannot
// be read.
std::string FileSha256(const std::string& path);

}  // namespace qmupdate
