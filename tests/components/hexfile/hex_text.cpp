/*
 * Turns bytes into Intel hex text. HexDataText cuts data into pieces and passes each to
 * HexRecordText, which adds the count, address, type and checksum; callers join the results and
 * put HexEndText last where they want an end record.
 */
#include "hex_text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

std::string HexRecordText(uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> fields = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address), type};
    fields.insert(fields.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : fields)
        sum += b;
    // Makes all the record's bytes sum to 0 modulo 256: 02 01 00 00 01 02 adds up to 06, so the
    // checksum is FA.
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
    std::string text;
    // Forces an address record even when the upper half is 0, so text appended after other data
    // doesn't inherit its upper address.
    bool first = true;
    uint32_t upper = 0;
    for (size_t done = 0; done < bytes.size();) {
        const uint32_t at = address + static_cast<uint32_t>(done);
        if (first || at >> 16 != upper) {
            upper = at >> 16;
            text += HexRecordText(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
            first = false;
        }
        size_t n = std::min(perRecord, bytes.size() - done);
        // At 0x1FFF0 only 16 bytes fit; the next pass starts at 0x20000 with a new address record.
        n = std::min<size_t>(n, 0x10000 - (at & 0xFFFF));
        text += HexRecordText(0, static_cast<uint16_t>(at),
                              std::vector<uint8_t>(bytes.begin() + done, bytes.begin() + done + n));
        done += n;
    }
    return text;
}

std::string HexEndText()
{
    return HexRecordText(1, 0, {});
}

