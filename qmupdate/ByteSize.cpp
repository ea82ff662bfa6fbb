/*
 * Picks the largest unit that leaves at least one whole, then works in integer hundredths of it,
 * so that digits are cut off and no floating-point rounding can creep in.
 */
#include "qmupdate/ByteSize.h"

#include <cstdio>

namespace qmupdate {

std::string FormatByteSize(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " bytes";
    }
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    uint64_t scale = 1024;
    // The limit of 5 is the last index of kUnits; scale then stands at 2^60, which still fits 64
    // bits.
    while (unit < 5 && bytes / scale >= 1024) {
        scale *= 1024;
        ++unit;
    }
    // Hundredths of the unit, cut off; then as many decimals as leave three digits.
    const uint64_t hundredths =
        static_cast<uint64_t>(static_cast<unsigned __int128>(bytes) * 100 / scale);
    // 1331 bytes give 133100 / 1024 = 129 hundredths, shown as "1.29 KB". The product is taken in
    // 128 bits because a large count times 100 would overflow 64.
    const uint64_t whole = hundredths / 100;
    char text[32];
    if (whole >= 100) {
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(whole),
                      kUnits[unit]);
    } else if (whole >= 10) {
        std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(whole),
                      static_cast<unsigned long long>(hundredths % 100 / 10), kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%llu.%02llu %s", static_cast<unsigned long long>(whole),
                      static_cast<unsigned long long>(hundredths % 100), kUnits[unit]);
    }
    return text;
}

}  // namespace qmupdate
