#pragma once

#include <cstddef>
#include <cstdint>

namespace radio {

// CRC-16/XMODEM of a mail payload: polynomial 0x1021, start 0, no reflection, no final XOR.
uint16_t crc16_update(uint16_t crc, uint8_t byte);
uint16_t crc16(const uint8_t* data, size_t size, uint16_t crc = 0);

// The standard CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, final complement) that
// CALC_CRC32 answers with. crc32_update runs the table over bytes without start value or
// complement, for callers that keep a running sum.
uint32_t crc32_update(uint32_t crc, const uint8_t* data, size_t size);
uint32_t crc32(const uint8_t* data, size_t size);
// The 256-entry table of the reflected polynomial.
const uint32_t* crc32_table();

} // namespace radio
