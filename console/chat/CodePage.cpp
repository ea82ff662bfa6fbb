/*
 * Converts between bytes and characters of single-byte code pages through lookup tables of 256
 * entries. Both directions go through TableFor, which builds a page's table with iconv on first
 * use and keeps it for the life of the process. CodePageNumber turns the page's text into the
 * number the other two functions take.
 */
#include "console/chat/CodePage.h"

#include <iconv.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

namespace chat {

namespace {

using Table = std::array<char32_t, 256>;

// The table of the code page through iconv, once per code page; a code page iconv does not know
// gives no table.
std::optional<Table> BuildTable(int codePage) {
    const std::string name = "CP" + std::to_string(codePage);
    iconv_t converter = iconv_open("UTF-32LE", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    Table table{};
    for (int byte = 0; byte < 256; ++byte) {
        char in = static_cast<char>(byte);
        unsigned char out[8] = {};
        char* inPtr = &in;
        size_t inLeft = 1;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t outLeft = sizeof out;
        // Resets the conversion state, so a byte that failed cannot affect the next one.
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
        const size_t done = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
        // Accepts exactly one four-byte UTF-32 unit. In 1252, byte 0x80 gives AC 20 00 00, which
        // is joined below to 0x20AC.
        if (done == static_cast<size_t>(-1) || outLeft != sizeof out - 4) {
            table[byte] = static_cast<char32_t>(byte);
        } else {
            table[byte] = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) |
                                                (static_cast<uint32_t>(out[3]) << 24));
        }
    }
    iconv_close(converter);
    return table;
}

const Table& TableFor(int codePage) {
    static std::mutex lock;
    static std::map<int, Table> tables;
    std::lock_guard<std::mutex> guard(lock);
    auto found = tables.find(codePage);
    if (found != tables.end()) {
        return found->second;
    }
    std::optional<Table> built = BuildTable(codePage);
    if (!built) {
        built = BuildTable(kDefaultCodePage);
    }
    if (!built) {
        // Without iconv's tables, Latin-1 is what the bytes come closest to.
        Table latin1{};
        for (int byte = 0; byte < 256; ++byte) {
            latin1[byte] = static_cast<char32_t>(byte);
        }
        built = latin1;
    }
    // A fallback table is stored under the requested number too, so a failed iconv_open is not
    // repeated. The reference stays valid after the lock is released because map nodes do not move
    // and no entry is erased.
    return tables.emplace(codePage, *built).first->second;
}

}  // namespace

char32_t CodePageChar(int codePage, unsigned char byte) {
    return TableFor(codePage)[byte];
}

std::optional<unsigned char> CodePageByte(int codePage, char32_t character) {
    if (character < 0x80) {
        return static_cast<unsigned char>(character);
    }
    const Table& table = TableFor(codePage);
    for (int byte = 0x80; byte < 256; ++byte) {
        if (table[byte] == character) {
            return static_cast<unsigned char>(byte);
        }
    }
    return std::nullopt;
}

int CodePageNumber(const std::string& text) {
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    // The end test catches text without digits, the range test zero, negative and overflowing
    // values; "70000" gives 1252.
    if (end == text.c_str() || number <= 0 || number > 65535) {
        return kDefaultCodePage;
    }
    return static_cast<int>(number);
}

}  // namespace chat
