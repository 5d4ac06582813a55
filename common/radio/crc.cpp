/*
 * Computes the mail's CRC-16 by shifts and the CRC-32 through a table built at compile time; a
 * running sum lives with the caller and travels through the crc argument.
 */
#include "radio/crc.h"

#include <array>

namespace radio {

namespace {

constexpr std::array<uint32_t, 256> make_crc32_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Entry 0x80 is shifted down to 1 in seven steps, and the eighth turns it into 0xEDB88320.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = make_crc32_table();

} // namespace

uint16_t crc16_update(uint16_t crc, uint8_t byte)
{
    // Byte-wise without a table: the shifts fold the polynomial's three terms in at once.
    crc = uint16_t(crc >> 8 | crc << 8);
    // Byte 0x01 on a crc of 0 goes through 0x0001 and 0x1001 to 0x1021.
    crc ^= byte;
    crc ^= uint16_t((crc & 0xFF) >> 4);
    crc ^= uint16_t(crc << 12);
    crc ^= uint16_t((crc & 0xFF) << 5);
    return crc;
}

uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc)
{
    for (size_t i = 0; i < size; ++i)
        crc = crc16_update(crc, data[i]);
    return crc;
}

uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        crc = kCrc32Table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t crc32(const uint8_t* data, size_t size)
{
    return ~crc32_update(0xFFFFFFFFu, data, size);
}

const uint32_t* crc32_table()
{
    return kCrc32Table.data();
}

} // namespace radio
