/*
 * Checks the boot download helpers against fixed values: the two length headers, the check byte
 * over an image, and the mapping between baud rates and their codes.
 */
#include "radio/boot.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

TEST(BootDownload, HeadersCarryTheImageLength)
{
    using H3 = std::array<uint8_t, 3>;
    using H2 = std::array<uint8_t, 2>;
    // The length follows the leading 0x01 low byte first: 876 is 0x036C and gives 6C 03. 65536 no
    // longer fits 16 bits and yields no header.
    EXPECT_EQ(radio::boot_header(0), (H3{0x01, 0x00, 0x00}));
    EXPECT_EQ(radio::boot_header(0x1234), (H3{0x01, 0x34, 0x12}));
    EXPECT_EQ(radio::boot_header(876), (H3{0x01, 0x6C, 0x03}));
    EXPECT_EQ(radio::boot_header(65535), (H3{0x01, 0xFF, 0xFF}));
    EXPECT_EQ(radio::boot_header(65536), std::nullopt);

    // Here the length stands alone and high byte first, the reverse of boot_header.
    EXPECT_EQ(radio::second_stage_header(0x1234), (H2{0x12, 0x34}));
    EXPECT_EQ(radio::second_stage_header(0x1A2B), (H2{0x1A, 0x2B}));
    EXPECT_EQ(radio::second_stage_header(65535), (H2{0xFF, 0xFF}));
    EXPECT_EQ(radio::second_stage_header(70000), std::nullopt);
}

TEST(BootDownload, CheckByteIsTheXorOfTheImage)
{
    EXPECT_EQ(radio::check_byte(nullptr, 0), 0);
    const std::vector<uint8_t> image = {0x12, 0x34, 0x56, 0xFF};
    EXPECT_EQ(radio::check_byte(image.data(), image.size()), 0x12 ^ 0x34 ^ 0x56 ^ 0xFF);
    // In pieces, as a receiver computes it.
    EXPECT_EQ(radio::check_byte(image.data() + 2, 2, radio::check_byte(image.data(), 2)),
              radio::check_byte(image.data(), 4));
}

TEST(BaudCodes, TableBothWays)
{
    const struct { uint32_t rate; uint8_t code; } table[] = {
        {9600, 5},   {19200, 6},  {57600, 7},  {115200, 8},
        {230400, 9}, {460800, 10}, {921600, 11}, {1843200, 12},
    };
    // Both directions are checked from the same row, so the two mappings can't drift apart.
    for (const auto& row : table) {
        EXPECT_EQ(radio::baud_code(row.rate), row.code) << row.rate;
        EXPECT_EQ(radio::baud_rate_of_code(row.code), row.rate) << int(row.code);
    }
    // Neighbours are not rounded: 230401 has no code although 230400 has.
    for (uint32_t rate : {0u, 250000u, 38400u, 22222u, 230401u})
        EXPECT_EQ(radio::baud_code(rate), std::nullopt) << rate;
    // 4 and 13 lie just outside the codes 5 to 12.
    for (uint8_t code : {0, 4, 13, 0xFF})
        EXPECT_EQ(radio::baud_rate_of_code(code), std::nullopt) << int(code);
}
