#include "common/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <vector>

#include "common/Encoding.h"

namespace qm {

namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// A stored count above this is refused rather than computed for seconds on every sign-in.
constexpr long kMaxIterations = 10000000;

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
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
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
    bytes.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n) - padding);
    return true;
}

}  // namespace

std::string HashPassword(const std::string& password, int iterations) {
    if (iterations < 1 || iterations > kMaxIterations)
        return std::string();
    unsigned char salt[kSaltBytes];
    if (RAND_bytes(salt, sizeof salt) != 1)
        return std::string();
    const std::string saltBytes(reinterpret_cast<const char*>(salt), sizeof salt);
    unsigned char hash[kHashBytes];
    if (!Derive(password, saltBytes, iterations, hash))
        return std::string();
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
           Base64EncodeBuffer(salt, sizeof salt) + "$" + Base64EncodeBuffer(hash, sizeof hash);
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
    // scheme $ iterations $ salt $ hash
    const size_t a = stored.find('$');
    const size_t b = a == std::string::npos ? a : stored.find('$', a + 1);
    const size_t c = b == std::string::npos ? b : stored.find('$', b + 1);
    if (c == std::string::npos || stored.find('$', c + 1) != std::string::npos)
        return false;
    if (stored.compare(0, a, kScheme) != 0 || a != std::string(kScheme).size())
        return false;
    const std::string count = stored.substr(a + 1, b - a - 1);
    if (count.empty() || count.size() > 8 ||
        count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long iterations = std::strtol(count.c_str(), nullptr, 10);
    if (iterations < 1 || iterations > kMaxIterations)
        return false;
    std::string salt;
    std::string expected;
    if (!DecodeBase64(stored.substr(b + 1, c - b - 1), salt) ||
        !DecodeBase64(stored.substr(c + 1), expected) || salt.size() < 8 ||
        expected.size() != kHashBytes)
        return false;
    unsigned char hash[kHashBytes];
    if (!Derive(password, salt, static_cast<int>(iterations), hash))
        return false;
    return CRYPTO_memcmp(hash, expected.data(), kHashBytes) == 0;
}

}  // namespace qm
