#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The encodings that cross the system's wires: base64 (RFC 4648, never any line break),
// zlib-compressed base64 and URL encoding. Byte strings are std::string.
namespace qm {

std::string Base64EncodeString(const std::string& bytes);
std::string Base64EncodeBuffer(const void* data, size_t length);
// Base64 of the text's UTF-16LE bytes, no byte-order mark.
std::string Base64EncodeWide(const std::u16string& text);

// Decoded bytes; characters outside the alphabet are skipped, decoding stops at a zero byte.
// Empty when nothing decodes.
std::string Base64DecodeBuffer(const std::string& text);
// Decoded bytes read as UTF-16LE up to the first zero character; an odd last byte is the low
// byte of a last character.
std::u16string Base64DecodeWide(const std::string& text);

// The zlib stream of the bytes at the default level; nullopt when zlib reports an error.
std::optional<std::string> CompressBuffer(const void* data, size_t length);
std::string CompressBase64(const std::string& bytes);
// The reverse of CompressBase64; nullopt when the text is no zlib stream.
std::optional<std::string> UncompressBase64(const std::string& text);

// Keeps ASCII letters and digits; every other byte becomes "%xx" in lower-case hexadecimal.
// A null text leaves the output unchanged.
void UrlEncode(const char* text, std::string& out);
std::string UrlEncode(const std::string& text);
// "+" is a blank, "%hh" a byte; a "%" without two more characters ends the decoding, and one
// followed by anything but two hexadecimal digits is copied as it stands.
std::string UrlDecode(const std::string& text);
// Decodes into the buffer when it is large enough; returns the size needed (length + 1).
size_t UrlDecodeBuffer(char* buffer, const char* text, size_t size);

// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

}  // namespace qm
