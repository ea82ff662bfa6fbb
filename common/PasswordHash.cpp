/*
 * Turns passwords into salted hash texts and checks passwords against them. HashPassword draws a
 * salt, derives the hash and formats both; VerifyPassword parses such a text and repeats the
 * derivation with the salt and round count found in it, so texts made with different round counts
 * stay usable side by side. Failures come back as an empty string or false. The only state kept
 * between calls is the table in DummyPasswordHash, guarded by its own mutex.
 */
#include "common/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "common/Encoding.h"

namespace qm {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

// The salt is passed as raw bytes with its length, so zero bytes in it count. The array reference
// fixes the output size at compile time to the length asked of OpenSSL.
bool Derive(const std::string& password, const std::string& salt, int iterations,
            unsigned char (&hash)[kHashBytes]) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                             hash) == 1;
}

// Strict base64 with padding; false for anything else.
bool DecodeBase64(const std::string& text, std::string& bytes) {
    if (text.empty() || text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    // EVP_DecodeBlock tolerates white space around the text and counts padding as data, so the
    // characters are checked and the padding counted here first.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        // Padding may stand only in the last two places, with nothing but padding behind it:
        // "QQ==" passes, "QQ=A" does not.
        if (c == '=' && i + 2 >= text.size())
            ++padding;
        else if (!alphabet || padding > 0)
            return false;
    }
    std::vector<unsigned char> out(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0 || static_cast<size_t>(n) < padding)
        return false;
    // A 16-byte salt is 24 characters with two "=": the decoder reports 18 bytes, and taking off
    // the padding gives 16.
    bytes.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n) - padding);
    return true;
}

struct StoredHash {
    int iterations = 0;
    std::string salt;
    std::string hash;
};

// "pbkdf2-sha256$<iterations>$<salt>$<hash>" with a sane count, a salt of 8 bytes or more and a
// hash of the right length.
bool ParseStoredHash(const std::string& stored, StoredHash& out) {
    // A failed search hands npos on to the next one, so testing the third position covers all
    // three. A fourth "$" is refused as well.
    const size_t a = stored.find('$');
    const size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
    const size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos || stored.find('$', c + 1) != std::string::npos)
        return false;
    if (stored.compare(0, a, kScheme) != 0 || a != std::string(kScheme).size())
        return false;
    const std::string count = stored.substr(a + 1, b - a - 1);
    // Digits alone rule out signs and blanks, and eight of them fit a 32-bit long, so strtol
    // cannot overflow. The highest count allowed, 10000000, has just eight.
    if (count.empty() || count.size() > 8 ||
        count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long iterations = std::strtol(count.c_str(), nullptr, 10);
    if (iterations < 1 || iterations > kMaxPasswordHashIterations)
        return false;
    // The salt may differ in length from kSaltBytes, but the hash may not, because VerifyPassword
    // compares exactly kHashBytes. The output may be partly filled when this fails.
    if (!DecodeBase64(stored.substr(b + 1, c - b - 1), out.salt) ||
        !DecodeBase64(stored.substr(c + 1), out.hash) || out.salt.size() < 8 ||
        out.hash.size() != kHashBytes)
        return false;
    out.iterations = static_cast<int>(iterations);
    return true;
}

std::string FormatHash(int iterations, const unsigned char (&salt)[kSaltBytes],
                       const unsigned char (&hash)[kHashBytes]) {
    // "$" is not in the base64 alphabet, so the fields can be told apart again when parsed.
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
           Base64EncodeBuffer(salt, sizeof salt) + "$" + Base64EncodeBuffer(hash, sizeof hash);
}

}  // namespace

std::string HashPassword(const std::string& password, int iterations) {
    // The same bounds as in ParseStoredHash, so a hash made here is not refused later for its
    // count.
    if (iterations < 1 || iterations > kMaxPasswordHashIterations)
        return std::string();
    unsigned char salt[kSaltBytes];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return std::string();
    const std::string saltBytes(reinterpret_cast<const char*>(salt), sizeof salt);
    unsigned char hash[kHashBytes];
    if (!Derive(password, saltBytes, iterations, hash))
        return std::string();
    return FormatHash(iterations, salt, hash);
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
    StoredHash parsed;
    if (!ParseStoredHash(stored, parsed))
        return false;
    unsigned char hash[kHashBytes];
    if (!Derive(password, parsed.salt, parsed.iterations, hash))
        return false;
    return CRYPTO_memcmp(hash, parsed.hash.data(), kHashBytes) == 0;
}

bool SecretsEqual(const std::string& a, const std::string& b) {
    // The lengths are compared first, because CRYPTO_memcmp reads a.size() bytes from both texts.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool IsPasswordHash(const std::string& stored) {
    StoredHash parsed;
    return ParseStoredHash(stored, parsed);
}

std::string DummyPasswordHash(int iterations) {
    if (iterations < 1 || iterations > kMaxPasswordHashIterations)
        return std::string();
    static std::mutex mutex;
    static std::map<int, std::string> made;
    // Held until the text is made and copied, so threads asking for the same count at once all get
    // the same text.
    std::lock_guard<std::mutex> lock(mutex);
    // A new count is entered as an empty string, which also marks it as not yet made for the next
    // call.
    std::string& dummy = made[iterations];
    // Random bytes in place of a derived hash: no password is known to give them, and making
    // them costs nothing, so neither the start nor the first unknown agent pays for it. Made
    // again only when no random bytes could be had.
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    if (dummy.empty() && RAND_bytes(salt, sizeof salt) == 1 && RAND_bytes(hash, sizeof hash) == 1)
        dummy = FormatHash(iterations, salt, hash);
    return dummy;
}

}  // namespace qm
