#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace radio {

// Boot-ROM download: the ROM repeats STX while it waits; the host sends SOH and the image
// length (little-endian), the ROM answers ACK, takes the image and answers its check byte;
// the host confirms a correct one with ACK and the ROM starts the image.
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kAck = 0x06;

// Second-stage download, spoken by a running pre-loader.
constexpr uint8_t kBaudChangeRequest = 0x01;   // host
constexpr uint8_t kBaudChangeAnswer = 0x02;    // pre-loader
constexpr uint8_t kImageRequest = 0x03;        // host, at the new rate
constexpr uint8_t kImageAnswer = 0x04;         // pre-loader
constexpr size_t kBaudCodeRepeats = 3;         // the code byte goes out three times

// Both length fields are 16 bits wide.
constexpr size_t kMaxImageSize = 0xFFFF;

// XOR of the image bytes, continuing from start (0 for a whole image).
uint8_t check_byte(const uint8_t* data, size_t size, uint8_t start = 0);

// SOH, length low byte, length high byte; no header for an image above kMaxImageSize.
std::optional<std::array<uint8_t, 3>> boot_header(size_t image_size);
// The second stage's length, high byte first; none above kMaxImageSize.
std::optional<std::array<uint8_t, 2>> second_stage_header(size_t image_size);

// Baud codes of the second stage: 9600 -> 5 ... 1843200 -> 12; other rates and codes have none.
std::optional<uint8_t> baud_code(uint32_t rate);
std::optional<uint32_t> baud_rate_of_code(uint8_t code);

} // namespace radio
