/*
 * Unpacks a base64 zlib body in 64 KB chunks, using the expected length as a ceiling on the
 * output. A shorter result is accepted, and each failure gives an empty string, which looks the
 * same as a body that inflates to nothing.
 */
#include "console/core/Uncompress.h"

#include <zlib.h>

#include <algorithm>

#include "common/Encoding.h"

namespace console {

std::string UncompressBase64(const std::string& text, int64_t expectedLength) {
    if (expectedLength < 0 || expectedLength > kMaxInflatedLength) {
        return std::string();
    }
    const std::string packed = qm::Base64DecodeBuffer(text);
    if (packed.empty()) {
        return std::string();
    }
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return std::string();
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    const size_t limit = static_cast<size_t>(expectedLength);
    char chunk[64 * 1024];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof chunk - stream.avail_out;
        // Tested before the append, so out never exceeds the limit: with 100 expected, 90 held and
        // 20 produced, the chunk is dropped.
        if (out.size() + produced > limit) {
            result = Z_BUF_ERROR;  // more than the buffer of the expected length holds
            break;
        }
        out.append(chunk, produced);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break;  // the input ended before the stream did
        }
    }
    inflateEnd(&stream);
    // Z_STREAM_END means zlib reached the end and its checksum matched; partial output is
    // discarded.
    return result == Z_STREAM_END ? out : std::string();
}

}  // namespace console
