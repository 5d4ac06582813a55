#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace radio {

// Payload byte 0 of a mail. Requests are odd, each confirm one above its request;
// FIRST_PRIMITIVE and LAST_PRIMITIVE only bound the table and are never sent.
enum Primitive : uint8_t {
    FIRST_PRIMITIVE = 0,
    READ_MEM8_REQ = 1,
    READ_MEM8_CFM = 2,
    READ_MEM16_REQ = 3,
    READ_MEM16_CFM = 4,
    READ_MEM32_REQ = 5,
    READ_MEM32_CFM = 6,
    WRITE_MEM8_REQ = 7,
    WRITE_MEM8_CFM = 8,
    WRITE_MEM16_REQ = 9,
    WRITE_MEM16_CFM = 10,
    WRITE_MEM32_REQ = 11,
    WRITE_MEM32_CFM = 12,
    READ_SW_VERSION_REQ = 13,
    READ_SW_VERSION_CFM = 14,
    WRITE_CONFIG_REQ = 15,
    WRITE_CONFIG_CFM = 16,
    PROG_FLASH_REQ = 17,
    PROG_FLASH_CFM = 18,
    CALC_CRC32_REQ = 19,
    CALC_CRC32_CFM = 20,
    FLASH_ERASE_REQ = 21,
    FLASH_ERASE_CFM = 22,
    SET_BAUDRATE_REQ = 23,
    SET_BAUDRATE_CFM = 24,
    WRITE_BMC_REG_REQ = 25,
    WRITE_BMC_REG_CFM = 26,
    JUMP_TO_ADDR_REQ = 27,
    JUMP_TO_ADDR_CFM = 28,
    FILL_MEM16_REQ = 29,
    FILL_MEM16_CFM = 30,
    READ_PROPRIETARY_DATA_REQ = 31,
    READ_PROPRIETARY_DATA_CFM = 32,
    READ_PROG_MEM16_REQ = 33,
    READ_PROG_MEM16_CFM = 34,
    LAST_PRIMITIVE = 35,
};

// A request that may go out (1 to 33, odd) and the code of its confirm.
constexpr bool is_request(uint8_t code) { return code % 2 == 1 && code < LAST_PRIMITIVE; }
constexpr uint8_t confirm_of(uint8_t request) { return uint8_t(request + 1); }

// The name as an identifier ("READ_MEM8_REQ"); empty above LAST_PRIMITIVE.
std::string_view primitive_name(uint8_t code);
// The name as DR9's mail log prints it, with its trailing blanks ("READ_MEM8_REQ  ");
// nullptr above LAST_PRIMITIVE.
const char* primitive_log_name(uint8_t code);

// Bytes per data item of the memory primitives (1, 2 or 4); 0 for the others.
size_t item_size(uint8_t code);

} // namespace radio
