/*
 * Builds Intel hex text from bytes in memory. HexDataText and SpihexText both go through
 * SegmentsText, which cuts segments into records and inserts address records; HexRecordText
 * formats every line and adds its checksum. PatternBytes supplies repeatable contents for such
 * images.
 */
#include "hex_text.h"

#include <algorithm>
#include <cstdio>

namespace {

// Data records for the segments, with a linear address record first and wherever the upper half changes.
std::string SegmentsText(const std::vector<HexSegment>& segments, size_t perRecord)
{
    std::string text;
    bool first = true;
    uint32_t upper = 0;
    for (const HexSegment& s : segments) {
        for (size_t done = 0; done < s.bytes.size();) {
            const uint32_t at = s.address + static_cast<uint32_t>(done);
            // upper starts at 0, so without first an image below 64 KiB would get no address
            // record.
            if (first || at >> 16 != upper) {
                upper = at >> 16;
                text += HexRecordText(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
                first = false;
            }
            // perRecord must be 1 to 255: zero would never advance, and the length field is one
            // byte.
            size_t n = std::min(perRecord, s.bytes.size() - done);
            // At 0x1FFF0 with 32 bytes per record, only 16 fit before the boundary; the rest
            // starts at 0x20000 after a new address record.
            n = std::min<size_t>(n, 0x10000 - (at & 0xFFFF));
            text += HexRecordText(0, static_cast<uint16_t>(at),
                                  std::vector<uint8_t>(s.bytes.begin() + done, s.bytes.begin() + done + n));
            done += n;
        }
    }
    return text;
}

} // namespace

std::string HexRecordText(uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> fields = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address), type};
    fields.insert(fields.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : fields)
        sum += b;
    // The checksum brings the sum of all bytes to 0 modulo 256: the end record 00 00 00 01 sums to
    // 1 and gets FF.
    fields.push_back(static_cast<uint8_t>(-sum));
    std::string text = ":";
    char pair[3];
    for (uint8_t b : fields) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text + "\n";
}

std::string HexDataText(uint32_t address, const std::vector<uint8_t>& bytes, size_t perRecord)
{
    return SegmentsText({{address, bytes}}, perRecord);
}

std::string HexEndText()
{
    return HexRecordText(1, 0, {});
}

std::string SpihexText(const std::vector<HexSegment>& segments, size_t perRecord)
{
    return SegmentsText(segments, perRecord) + HexEndText();
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The remainder runs from 0 to 254, so 0xFF does not occur; the same seed gives the same
        // bytes.
        b = static_cast<uint8_t>((x >> 16) % 0xFF);
    }
    return bytes;
}
