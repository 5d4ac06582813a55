/*
 * Builds the length headers of both download stages, computes the image check byte and maps baud
 * rates to second-stage codes and back, all without kept state.
 */
#include "radio/boot.h"

namespace radio {

namespace {

struct BaudCode {
    uint32_t rate;
    uint8_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {9600, 5},   {19200, 6},  {57600, 7},  {115200, 8},
    {230400, 9}, {460800, 10}, {921600, 11}, {1843200, 12},
};

} // namespace

uint8_t check_byte(const uint8_t* data, size_t size, uint8_t start)
{
    // A size of 0 returns start unchanged, so an image can be summed in pieces by passing each
    // result on as the next start.
    for (size_t i = 0; i < size; ++i)
        start ^= data[i];
    return start;
}

std::optional<std::array<uint8_t, 3>> boot_header(size_t image_size)
{
    if (image_size > kMaxImageSize)
        return std::nullopt;
    // The casts keep the low 8 bits: 0x1234 bytes give 01 34 12.
    return std::array<uint8_t, 3>{kSoh, uint8_t(image_size), uint8_t(image_size >> 8)};
}

std::optional<std::array<uint8_t, 2>> second_stage_header(size_t image_size)
{
    if (image_size > kMaxImageSize)
        return std::nullopt;
    return std::array<uint8_t, 2>{uint8_t(image_size >> 8), uint8_t(image_size)};
}

std::optional<uint8_t> baud_code(uint32_t rate)
{
    for (const BaudCode& b : kBaudCodes)
        if (b.rate == rate)
            return b.code;
    return std::nullopt;
}

std::optional<uint32_t> baud_rate_of_code(uint8_t code)
{
    for (const BaudCode& b : kBaudCodes)
        if (b.code == code)
            return b.rate;
    return std::nullopt;
}

} // namespace radio
