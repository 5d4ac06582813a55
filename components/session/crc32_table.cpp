#include "crc32_table.h"

namespace {

// Built at compile time: the table is ready before any session starts and is never rewritten
// while another session reads it.
constexpr std::array<uint32_t, 256> BuildCrc32Table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

} // namespace

constexpr std::array<uint32_t, 256> Crc32Table = BuildCrc32Table();
