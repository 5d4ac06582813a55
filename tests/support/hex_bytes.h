#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// "46 01 00 0D" -> {0x46, 0x01, 0x00, 0x0D}: byte strings written as a reader checks them.
inline std::vector<uint8_t> hex_bytes(const char* text)
{
    std::vector<uint8_t> out;
    unsigned v = 0;
    int n = 0;
    while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
        out.push_back(uint8_t(v));
        text += n;
    }
    return out;
}
