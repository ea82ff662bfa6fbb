#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Writes a small database in the legacy GeoIP city format (City Edition Rev 1), so that tests can
// read real files through libGeoIP without a commercial database.
//
// Layout: a binary trie over the 32 address bits, one node per 6 bytes (two 24-bit little-endian
// records, for bit 0 and bit 1). A record below the node count names the next node; one at or
// above it is a leaf: exactly the node count means "no location", node count + k points at byte k
// of the city record area that follows the trie (byte 0 is therefore padding). Each city record is
// the country index, region, city and postal code as NUL-terminated texts (Latin-1), latitude and
// longitude as 24-bit (degrees + 180) * 10000, and the 24-bit metro * 1000 + area code, which the
// reader only looks at for the US. The file ends with three 0xFF bytes, the database type and the
// 24-bit node count.
namespace qmtest {

struct GeoCityRange {
    uint32_t First = 0;  // inclusive
    uint32_t Last = 0;   // inclusive
    int CountryId = 0;   // index into libGeoIP's country tables (GeoIP_id_by_code)
    std::string Region;
    std::string City;  // Latin-1, as the format stores it
    std::string PostalCode;
    double Latitude = 0;
    double Longitude = 0;
    int MetroCode = 0;
    int AreaCode = 0;
};

constexpr uint32_t Ipv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

namespace detail {

struct GeoSlot {
    bool Leaf = true;
    uint32_t Value = UINT32_MAX;  // child node, or record number; UINT32_MAX: no location
};

struct GeoNode {
    GeoSlot Slot[2];
};

inline bool InsertPrefix(std::vector<GeoNode>& nodes, uint32_t address, int length,
                         uint32_t record) {
    size_t node = 0;
    for (int i = 0; i < length; ++i) {
        int bit = (address >> (31 - i)) & 1;
        GeoSlot& slot = nodes[node].Slot[bit];
        if (i == length - 1) {
            if (!slot.Leaf || slot.Value != UINT32_MAX) {
                return false;  // overlapping ranges
            }
            slot.Value = record;
            return true;
        }
        if (slot.Leaf) {
            if (slot.Value != UINT32_MAX) {
                return false;
            }
            slot.Leaf = false;
            slot.Value = static_cast<uint32_t>(nodes.size());
            nodes.emplace_back();
        }
        node = nodes[node].Slot[bit].Value;
    }
    return true;
}

inline void Put24(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>((value >> 16) & 0xFF);
}

}  // namespace detail

// False when a range is empty, ranges overlap or the file cannot be written.
inline bool WriteGeoCityDatabase(const std::string& path, const std::vector<GeoCityRange>& ranges) {
    std::vector<detail::GeoNode> nodes(1);
    for (uint32_t r = 0; r < ranges.size(); ++r) {
        uint64_t first = ranges[r].First;
        uint64_t last = ranges[r].Last;
        if (first > last) {
            return false;
        }
        // Cover the range with the largest aligned blocks.
        while (first <= last) {
            int length = 32;
            while (length > 1) {
                uint64_t size = uint64_t{1} << (33 - length);
                if ((first & (size - 1)) != 0 || first + size - 1 > last) {
                    break;
                }
                --length;
            }
            if (!detail::InsertPrefix(nodes, static_cast<uint32_t>(first), length, r)) {
                return false;
            }
            first += uint64_t{1} << (32 - length);
        }
    }

    std::string records(1, '\0');
    std::vector<uint32_t> offsets;
    for (const GeoCityRange& range : ranges) {
        offsets.push_back(static_cast<uint32_t>(records.size()));
        records += static_cast<char>(range.CountryId);
        records += range.Region + '\0';
        records += range.City + '\0';
        records += range.PostalCode + '\0';
        detail::Put24(records, static_cast<uint32_t>(std::lround((range.Latitude + 180) * 10000)));
        detail::Put24(records, static_cast<uint32_t>(std::lround((range.Longitude + 180) * 10000)));
        detail::Put24(records, static_cast<uint32_t>(range.MetroCode * 1000 + range.AreaCode));
    }
    // The reader fetches a fixed-size block for every record.
    records.append(64, '\0');

    const uint32_t segments = static_cast<uint32_t>(nodes.size());
    std::string file;
    for (const detail::GeoNode& node : nodes) {
        for (const detail::GeoSlot& slot : node.Slot) {
            uint32_t value = !slot.Leaf                 ? slot.Value
                             : slot.Value == UINT32_MAX ? segments
                                                        : segments + offsets[slot.Value];
            detail::Put24(file, value);
        }
    }
    file += records;
    file += std::string(3, '\xFF');
    file += static_cast<char>(2);  // GEOIP_CITY_EDITION_REV1
    detail::Put24(file, segments);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

}  // namespace qmtest
