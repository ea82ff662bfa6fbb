/*
 * Turns bytes and text into forms that pass through text-only channels, and back: base64, zlib
 * streams wrapped in base64, and percent-encoded URLs. The wide and compressed variants work on
 * bytes and leave the base64 step to the plain pair. Base64 and URL decoding is lenient and never
 * reports an error, while decompression answers with an empty optional when it fails. No function
 * keeps state between calls.
 */
#include "common/Encoding.h"

#include <zlib.h>

#include <cstring>

namespace qm {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string Base64EncodeBuffer(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    // Testing i + 2 < length, not i < length - 2, keeps lengths 0 and 1 from wrapping around in
    // unsigned arithmetic.
    for (; i + 2 < length; i += 3) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One or two bytes are left. A lone 0x4D becomes 0x4D0000, whose top two groups are 19 and 16,
    // giving "TQ=="; a second byte would fill the third character.
    if (i < length) {
        uint32_t v = bytes[i] << 16;
        if (i + 1 < length) {
            v |= bytes[i + 1] << 8;
        }
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string Base64EncodeString(const std::string& bytes) {
    return Base64EncodeBuffer(bytes.data(), bytes.size());
}

std::string Base64EncodeWide(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Low byte first by explicit shifts, so the result does not depend on the host's byte
        // order.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
    }
    return Base64EncodeString(bytes);
}

std::string Base64DecodeBuffer(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        if (c == 0) {
            break;
        }
        int v = Base64Value(c);
        if (v < 0) {
            continue;
        }
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // Fewer than 8 bits are carried over, so acc may shed its high bits. For "TQ==" 19 and 16
        // make 1232 in 12 bits; 1232 >> 4 is 0x4D, and the 4 bits left over are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

std::u16string Base64DecodeWide(const std::string& text) {
    std::string bytes = Base64DecodeBuffer(text);
    std::u16string out;
    out.reserve(bytes.size() / 2 + 1);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        // The cast through unsigned char stops sign extension: 0xE9 could otherwise become 0xFFE9.
        char16_t c = static_cast<unsigned char>(bytes[i]);
        if (i + 1 < bytes.size()) {
            c |= static_cast<char16_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
        }
        if (c == 0) {
            break;
        }
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> CompressBuffer(const void* data, size_t length) {
    // The buffer starts at zlib's worst-case size; compress then overwrites size with the real
    // length, to which the string is cut.
    uLongf size = compressBound(static_cast<uLong>(length));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, static_cast<const Bytef*>(data),
                 static_cast<uLong>(length)) != Z_OK) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// An empty result means failure, since even empty input compresses to a stream of some bytes.
std::string CompressBase64(const std::string& bytes) {
    std::optional<std::string> compressed = CompressBuffer(bytes.data(), bytes.size());
    return compressed ? Base64EncodeString(*compressed) : std::string();
}

std::optional<std::string> UncompressBase64(const std::string& text) {
    std::string compressed = Base64DecodeBuffer(text);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::nullopt;
    }
    std::string out;
    char chunk[16384];
    stream.next_in = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int rc = Z_OK;
    // The unpacked size is unknown, so output is gathered in 16384-byte chunks: 50000 bytes take
    // three full ones and 848 more. Only Z_STREAM_END counts as success, so a truncated stream
    // yields nullopt, not its first part.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

void UrlEncode(const char* text, std::string& out) {
    if (text == nullptr) {
        return;
    }
    static const char kHex[] = "0123456789abcdef";
    // Built apart from out, so text may point into out's own buffer.
    std::string encoded;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 15]);
        }
    }
    out = std::move(encoded);
}

std::string UrlEncode(const std::string& text) {
    std::string out;
    UrlEncode(text.c_str(), out);
    return out;
}

std::string UrlDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t n = text.find('\0');
    if (n == std::string::npos) {
        n = text.size();
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // "a%4" stops here and gives "a", while "%zz" comes out whole: its percent sign is
            // copied below and the rest follows as plain characters.
            if (i + 2 >= n) {
                break;
            }
            int hi = HexDigitValue(text[i + 1]);
            int lo = HexDigitValue(text[i + 2]);
            if (hi < 0 || lo < 0) {
                out.push_back('%');
                continue;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A call with a null buffer tells the size. A buffer that is too small is left untouched, and the
// returned size includes the terminating zero.
size_t UrlDecodeBuffer(char* buffer, const char* text, size_t size) {
    std::string decoded = UrlDecode(text != nullptr ? text : "");
    size_t needed = decoded.size() + 1;
    if (buffer != nullptr && size >= needed) {
        memcpy(buffer, decoded.c_str(), needed);
    }
    return needed;
}

}  // namespace qm
