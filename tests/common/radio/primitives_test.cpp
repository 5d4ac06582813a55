/*
 * Pins how a primitive's code maps to its name, to the padded name for the log and to its role as
 * request or confirm. The first test walks a table whose row index is the code, the second sweeps
 * the whole byte range.
 */
#include "radio/primitives.h"

#include <gtest/gtest.h>

#include <string>

TEST(Primitives, NamesAndTheBlanksTheMailLogPrints)
{
    const struct { const char* name; int blanks; } table[] = {
        {"FIRST_PRIMITIVE", 0},     {"READ_MEM8_REQ", 2},        {"READ_MEM8_CFM", 2},
        {"READ_MEM16_REQ", 1},      {"READ_MEM16_CFM", 1},       {"READ_MEM32_REQ", 1},
        {"READ_MEM32_CFM", 1},      {"WRITE_MEM8_REQ", 1},       {"WRITE_MEM8_CFM", 1},
        {"WRITE_MEM16_REQ", 0},     {"WRITE_MEM16_CFM", 0},      {"WRITE_MEM32_REQ", 0},
        {"WRITE_MEM32_CFM", 0},     {"READ_SW_VERSION_REQ", 0},  {"READ_SW_VERSION_CFM", 0},
        {"WRITE_CONFIG_REQ", 0},    {"WRITE_CONFIG_CFM", 0},     {"PROG_FLASH_REQ", 1},
        {"PROG_FLASH_CFM", 1},      {"CALC_CRC32_REQ", 1},       {"CALC_CRC32_CFM", 1},
        {"FLASH_ERASE_REQ", 0},     {"FLASH_ERASE_CFM", 0},      {"SET_BAUDRATE_REQ", 0},
        {"SET_BAUDRATE_CFM", 0},    {"WRITE_BMC_REG_REQ", 0},    {"WRITE_BMC_REG_CFM", 0},
        {"JUMP_TO_ADDR_REQ", 0},    {"JUMP_TO_ADDR_CFM", 0},     {"FILL_MEM16_REQ", 0},
        {"FILL_MEM16_CFM", 0},      {"READ_PROPRIETARY_DATA_REQ", 0}, {"READ_PROPRIETARY_DATA_CFM", 0},
        {"READ_PROG_MEM16_REQ", 1}, {"READ_PROG_MEM16_CFM", 1},  {"LAST_PRIMITIVE", 0},
    };
    // FIRST_PRIMITIVE is code 0 and LAST_PRIMITIVE is 35, hence 36 rows; a missing row would shift
    // every later expectation by one.
    static_assert(sizeof table / sizeof table[0] == radio::LAST_PRIMITIVE + 1, "one row per code");
    for (uint8_t code = 0; code <= radio::LAST_PRIMITIVE; ++code) {
        const auto& row = table[code];
        EXPECT_EQ(radio::primitive_name(code), row.name) << int(code);
        // The blanks trail the name: READ_MEM8_REQ must come back followed by two spaces.
        EXPECT_EQ(std::string(radio::primitive_log_name(code)), row.name + std::string(size_t(row.blanks), ' '))
            << int(code);
    }
    // Past the last code the lookups differ: one gives an empty name, the other a null pointer
    // that must not be made into a string.
    EXPECT_TRUE(radio::primitive_name(36).empty());
    EXPECT_EQ(radio::primitive_log_name(36), nullptr);
    EXPECT_EQ(radio::primitive_log_name(255), nullptr);
}

TEST(Primitives, RequestsAreOddAndAnsweredOneAbove)
{
    // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
    // LAST_PRIMITIVE, 35, is odd too but no request, so the limit is 33.
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(radio::is_request(uint8_t(code)), code % 2 == 1 && code <= 33) << code;
    EXPECT_EQ(radio::confirm_of(radio::PROG_FLASH_REQ), radio::PROG_FLASH_CFM);
    EXPECT_EQ(radio::confirm_of(radio::READ_PROG_MEM16_REQ), radio::READ_PROG_MEM16_CFM);
}
