#pragma once

#include <cstdint>
#include <string>

// RFC 1321 message digest.
class MD5 {
public:
    MD5();
    void update(const void* input, size_t length);
    void update(const std::string& input) { update(input.data(), input.size()); }
    void finalize();
    // The 16 digest bytes; empty (and a complaint on standard error) before finalize.
    std::string raw_digest() const;
    // 32 upper-case hexadecimal digits; empty before finalize.
    std::string hex_digest() const;

private:
    void transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint32_t m_count[2];
    uint8_t m_buffer[64];
    uint8_t m_digest[16];
    bool m_finalized = false;
};

namespace qm {

// MD5 of the text's bytes as 32 upper-case hexadecimal digits.
std::string Md5Hex(const std::string& text);
// MD5 of the text's bytes followed by the shared 9-byte salt, as 32 upper-case hex digits.
// The same in every deliverable for the same DigestSalt setting.
std::string SaltedMd5Hex(const std::string& text);

// Sets the shared salt from the DigestSalt setting (18 hexadecimal digits); false, and the salt
// left as it was, for any other text.
bool SetDigestSalt(const std::string& hex);
// The default salt every deliverable starts with, as 18 hexadecimal digits.
std::string DefaultDigestSaltHex();
// A new random salt for an installation, as 18 upper-case hexadecimal digits; empty when no
// random bytes can be had.
std::string NewDigestSaltHex();

// A fresh random GUID, upper-case 8-4-4-4-12 without braces; empty when none can be made.
std::string NewGuidString();
// 32 upper-case hexadecimal digits, unique per call.
std::string MakeUniqueKey();

}  // namespace qm
