#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A Jex frame built by hand, so the parser is not tested against itself: the header (0xAA from the
// device, 0xBB from the program), 0xDD, command, length (low byte first), payload, XOR of all before.
inline Bytes jex_frame(uint8_t header, uint8_t cmd, const Bytes& payload)
{
    Bytes f = {header, 0xDD, cmd, uint8_t(payload.size() & 0xFF), uint8_t(payload.size() >> 8)};
    // Resized, then copied: GCC 12 sees a false out-of-bounds copy in an insert here.
    f.resize(5 + payload.size());
    std::copy(payload.begin(), payload.end(), f.begin() + 5);
    uint8_t x = 0;
    for (uint8_t b : f)
        x ^= b;
    f.push_back(x);
    return f;
}

inline Bytes device_frame(uint8_t cmd, const Bytes& payload)
{
    return jex_frame(0xAA, cmd, payload);
}

inline Bytes program_frame(uint8_t cmd, const Bytes& payload)
{
    return jex_frame(0xBB, cmd, payload);
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
