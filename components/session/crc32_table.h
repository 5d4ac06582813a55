#pragma once

#include <array>
#include <cstdint>

// The table of the standard CRC-32 (reflected polynomial 0xEDB88320).
extern const std::array<uint32_t, 256> Crc32Table;
