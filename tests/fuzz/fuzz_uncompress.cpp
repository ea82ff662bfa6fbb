// libFuzzer target: a compressed visitor-info body (base64 of a zlib stream, with its claimed
// "DataLen") goes through the console's decompression. The first four bytes give the claim;
// the rest is the text. What comes out is never longer than the claim, and a body compressed
// from the input comes back whole.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/Encoding.h"
#include "console/core/Uncompress.h"
#include "tests/fuzz/FuzzCheck.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    int32_t claim = 0;
    std::memcpy(&claim, data, sizeof claim);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::string out = console::UncompressBase64(text, claim);
    Check(claim >= 0 || out.empty(), "a negative claim gives nothing");
    Check(out.size() <= static_cast<uint64_t>(std::max<int64_t>(claim, 0)), "no more than claimed");

    // The text as a real body, compressed and encoded as a gateway sends it.
    uLongf packedSize = compressBound(text.size());
    std::string packed(packedSize, '\0');
    Check(compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                   reinterpret_cast<const Bytef*>(text.data()), text.size()) == Z_OK,
          "compress");
    packed.resize(packedSize);
    const std::string body = qm::Base64EncodeString(packed);
    Check(console::UncompressBase64(body, static_cast<int64_t>(text.size())) == text,
          "a real body comes back whole");
    if (!text.empty()) {
        Check(console::UncompressBase64(body, static_cast<int64_t>(text.size()) - 1).empty(),
              "a short claim gives nothing");
    }
    return 0;
}
