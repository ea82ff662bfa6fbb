/*
 * Turns dotted IPv4 text into the number that the BlockedIPs bounds use, and looks that number up
 * among a site's ranges. AddressBlockNumber parses through ParseIpv4Address and swaps the bytes;
 * its result is what FirstBlockType expects.
 */
#include "common/AddressBlocks.h"

#include "common/QMDataLib.h"
#include "common/StringUtil.h"

namespace qm {

namespace {

const std::u16string kSelectBlock =
    u"SELECT ID, BlockType FROM BlockedIPs WHERE ? BETWEEN IPStart AND IPEnd "
    u"AND SiteID = (SELECT ID FROM Sites WHERE Name = ?) ORDER BY ID LIMIT 1";

}  // namespace

bool ParseIpv4Address(const std::string& text, uint32_t& address) {
    uint32_t result = 0;
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return false;
            }
            ++pos;
        }
        unsigned value = 0;
        size_t digits = 0;
        // A fourth digit is taken only to be refused below; stopping there keeps a long run of
        // digits from overflowing value.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return false;
        }
        result = (result << 8) | value;
    }
    if (pos != text.size()) {
        return false;
    }
    // Written only on success, so a caller's variable keeps its old value when the text is
    // refused.
    address = result;
    return true;
}

bool AddressBlockNumber(const std::string& address, uint32_t& number) {
    uint32_t hostOrder = 0;
    if (!ParseIpv4Address(address, hostOrder)) {
        return false;
    }
    // The first byte of the address is the lowest of the number.
    number = ((hostOrder >> 24) & 0xFFu) | ((hostOrder >> 8) & 0xFF00u) |
             ((hostOrder << 8) & 0xFF0000u) | ((hostOrder << 24) & 0xFF000000u);
    return true;
}

std::u16string FirstBlockType(CQMDataLib& db, const std::string& site, uint32_t number) {
    SqlRows rows;
    if (!db.Query(kSelectBlock, {FromUtf8(std::to_string(number)), FromUtf8(site)}, rows) ||
        rows.empty() || rows[0].size() < 2) {
        return std::u16string();
    }
    return rows[0][1];
}

}  // namespace qm
