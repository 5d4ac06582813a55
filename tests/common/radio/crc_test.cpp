/*
 * Checks both CRCs against known values, and checks that a CRC computed in pieces equals the one
 * computed in a single pass.
 */
#include "radio/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

const uint8_t* digits() { return reinterpret_cast<const uint8_t*>("123456789"); }

// The bit-by-bit definition, to hold the byte-wise form against.
uint16_t crc16_bitwise(const std::vector<uint8_t>& data)
{
    uint16_t crc = 0;
    for (uint8_t b : data) {
        // The byte enters at the top of the register, since bits leave through bit 15; a 1 shifted
        // out there brings in the polynomial 0x1021.
        crc ^= uint16_t(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

} // namespace

TEST(Crc16, KnownValues)
{
    EXPECT_EQ(radio::crc16(digits(), 9), 0x31C3);
    const uint8_t version_req[] = {0x0D};
    EXPECT_EQ(radio::crc16(version_req, 1), 0xD1AD);
    const uint8_t proprietary_req[] = {0x1F, 0x00};
    EXPECT_EQ(radio::crc16(proprietary_req, 2), 0x134D);
    EXPECT_EQ(radio::crc16(nullptr, 0), 0);
}

TEST(Crc16, ByteWiseFormAgreesWithTheBitDefinition)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < 600; ++i) {
        data.push_back(uint8_t(i * 37 + (i >> 3)));
        // Compares after every added byte, so the lengths 1 to 600 are all covered and the first
        // one that differs is reported.
        ASSERT_EQ(radio::crc16(data.data(), data.size()), crc16_bitwise(data)) << "length " << data.size();
    }
    // Continuing from a partial CRC equals one pass.
    EXPECT_EQ(radio::crc16(data.data() + 100, 500, radio::crc16(data.data(), 100)),
              radio::crc16(data.data(), 600));
}

TEST(Crc32, IsTheStandardCrc)
{
    EXPECT_EQ(radio::crc32(digits(), 9), 0xCBF43926u);
    // With no data the start value 0xFFFFFFFF is just complemented, which gives 0.
    EXPECT_EQ(radio::crc32(nullptr, 0), 0u);
    EXPECT_EQ(radio::crc32_table()[1], 0x77073096u);
    const std::vector<uint8_t> ff(4096, 0xFF);
    // A running sum over two pieces, completed once, equals the CRC of the whole.
    const uint32_t running = radio::crc32_update(radio::crc32_update(0xFFFFFFFFu, ff.data(), 1000),
                                                 ff.data() + 1000, 3096);
    EXPECT_EQ(~running, radio::crc32(ff.data(), ff.size()));
}
