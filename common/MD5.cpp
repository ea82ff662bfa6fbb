/*
 * Computes MD5 digests, plain or salted, and makes random salts, GUID strings and unique keys. An
 * MD5 object takes any number of update calls, then one finalize, and only then gives its digest;
 * a call out of order prints a message to standard error and changes nothing. The salt is shared
 * by the whole process behind a mutex: a value set through SetDigestSalt is used from then on, and
 * until then the built-in default. Hexadecimal output is upper case throughout.
 */
#include "common/MD5.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/Encoding.h"
#include "common/StringUtil.h"

namespace {

// n must be 1 to 31, as shifting a 32-bit value by 32 is undefined; kShifts holds 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

const uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                         5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                         4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                         6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

std::string ToHex(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

}  // namespace

MD5::MD5() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_count[0] = m_count[1] = 0;
    memset(m_buffer, 0, sizeof m_buffer);
    memset(m_digest, 0, sizeof m_digest);
}

// Mixes one 64-byte block into the four state words. The block is read byte by byte as sixteen
// little-endian words, so neither its alignment nor the host's byte order matters.
void MD5::transform(const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<uint32_t>(block[i * 4]) |
               (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
               (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    // Four rounds of 16 steps, each with its own function f and word order g: round two starts
    // with words 1 and 6, round three with 5, round four with 0. The words then rotate, the old d
    // becoming a, and only b gets a newly computed value.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSines[i] + x[g], kShifts[i]);
        a = next;
    }
    // Adding to the old state, rather than replacing it, chains this block to the ones before.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void MD5::update(const void* input, size_t length) {
    if (m_finalized) {
        fprintf(stderr, "MD5::update:  Can't update a finalized digest!\n");
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(input);
    // The count is in bits; shifting by 3 gives bytes, and the low six bits of that are the fill
    // of m_buffer.
    size_t index = (m_count[0] >> 3) & 0x3F;
    uint64_t bits = (static_cast<uint64_t>(m_count[1]) << 32 | m_count[0]) +
                    (static_cast<uint64_t>(length) << 3);
    m_count[0] = static_cast<uint32_t>(bits);
    m_count[1] = static_cast<uint32_t>(bits >> 32);
    size_t partLen = 64 - index;
    size_t i = 0;
    // With 10 bytes buffered and 130 new ones, 54 fill the buffer and 64 are hashed straight from
    // the input; the last 12 wait in m_buffer for the next call.
    if (length >= partLen) {
        memcpy(&m_buffer[index], bytes, partLen);
        transform(m_buffer);
        for (i = partLen; i + 63 < length; i += 64) {
            transform(&bytes[i]);
        }
        index = 0;
    }
    memcpy(&m_buffer[index], &bytes[i], length - i);
}

void MD5::finalize() {
    if (m_finalized) {
        fprintf(stderr, "MD5::finalize:  Already finalized this digest!\n");
        return;
    }
    // The length is saved before padding, because the update calls below change m_count.
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<uint8_t>(m_count[0] >> (8 * i));
        bits[i + 4] = static_cast<uint8_t>(m_count[1] >> (8 * i));
    }
    static const uint8_t kPadding[64] = {0x80};
    size_t index = (m_count[0] >> 3) & 0x3F;
    // Padding ends at 56 modulo 64, leaving 8 bytes for the length. With 3 bytes filled it takes
    // 53; with 60 filled it takes 60 and runs into a further block.
    size_t padLen = index < 56 ? 56 - index : 120 - index;
    update(kPadding, padLen);
    update(bits, 8);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            m_digest[i * 4 + j] = static_cast<uint8_t>(m_state[i] >> (8 * j));
        }
    }
    memset(m_buffer, 0, sizeof m_buffer);
    // Set last, as update refuses a finalized object.
    m_finalized = true;
}

std::string MD5::raw_digest() const {
    if (!m_finalized) {
        fprintf(stderr,
                "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n");
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(m_digest), sizeof m_digest);
}

std::string MD5::hex_digest() const {
    std::string raw = raw_digest();
    return raw.empty() ? raw : ToHex(raw);
}

namespace qm {

namespace {

// The default salt is kept masked so the program holds no readable copy; it is unmasked on use.
constexpr std::array<uint8_t, 9> kMaskedSalt = {0x2e, 0x8b, 0x59, 0xf4, 0x17,
                                                0xc2, 0x6d, 0xa0, 0x3b};
constexpr std::array<uint8_t, 9> kSaltMask = {0x7f, 0xe6, 0x0a, 0x91, 0x63, 0xa7, 0x1e, 0xc9, 0x5a};

std::mutex g_saltMutex;
bool g_saltSet = false;
std::array<uint8_t, 9> g_salt;

std::array<uint8_t, 9> DefaultSalt() {
    std::array<uint8_t, 9> salt;
    for (size_t i = 0; i < salt.size(); ++i) {
        salt[i] = kMaskedSalt[i] ^ kSaltMask[i];
    }
    return salt;
}

std::array<uint8_t, 9> CurrentSalt() {
    // The caller gets a copy made under the lock, so hashing runs without holding it.
    std::lock_guard<std::mutex> lock(g_saltMutex);
    return g_saltSet ? g_salt : DefaultSalt();
}

}  // namespace

std::string Md5Hex(const std::string& text) {
    MD5 md5;
    md5.update(text);
    md5.finalize();
    return md5.hex_digest();
}

// The salt follows the text; two updates hash the same as one over both joined.
std::string SaltedMd5Hex(const std::string& text) {
    std::array<uint8_t, 9> salt = CurrentSalt();
    MD5 md5;
    md5.update(text);
    md5.update(salt.data(), salt.size());
    md5.finalize();
    return md5.hex_digest();
}

bool SetDigestSalt(const std::string& hex) {
    if (hex.size() != 18) {
        return false;
    }
    // Parsed into a local first, so a bad digit leaves the salt in use untouched. "A3" gives 10 *
    // 16 + 3 = 163.
    std::array<uint8_t, 9> salt;
    for (size_t i = 0; i < salt.size(); ++i) {
        int hi = HexDigitValue(hex[i * 2]);
        int lo = HexDigitValue(hex[i * 2 + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        salt[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    std::lock_guard<std::mutex> lock(g_saltMutex);
    g_salt = salt;
    g_saltSet = true;
    return true;
}

std::string DefaultDigestSaltHex() {
    std::array<uint8_t, 9> salt = DefaultSalt();
    return ToHex(std::string(reinterpret_cast<const char*>(salt.data()), salt.size()));
}

std::string NewDigestSaltHex() {
    unsigned char salt[9];
    // RAND_bytes returns 1 on success; otherwise the caller gets an empty string, not unfilled
    // bytes.
    if (RAND_bytes(salt, sizeof salt) != 1) {
        return std::string();
    }
    return ToHex(std::string(reinterpret_cast<const char*>(salt), sizeof salt));
}

std::string NewGuidString() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        return std::string();
    }
    // Six bits are forced here and below, and 122 stay random: 0xA7 becomes 0x47 here, 0xFF
    // becomes 0xBF there.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    snprintf(text, sizeof text,
             "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    // These are 32 digits and 4 hyphens; the 37th byte of text is the terminator.
    return std::string(text, 36);
}

std::string MakeUniqueKey() {
    std::string guid = NewGuidString();
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%ld", static_cast<long>(time(nullptr)));
    return Md5Hex(guid + FormatHttpDate() + guid + seconds);
}

}  // namespace qm
