/*
 * Looks up what a primitive code is called and how wide its data items are. Both name functions
 * read one table indexed by the code, so its order must match the enum.
 */
#include "radio/primitives.h"

namespace radio {

namespace {

// Stored as the mail log prints them; the identifier is the text before the blanks.
constexpr const char* kNames[LAST_PRIMITIVE + 1] = {
    "FIRST_PRIMITIVE",
    "READ_MEM8_REQ  ",
    "READ_MEM8_CFM  ",
    "READ_MEM16_REQ ",
    "READ_MEM16_CFM ",
    "READ_MEM32_REQ ",
    "READ_MEM32_CFM ",
    "WRITE_MEM8_REQ ",
    "WRITE_MEM8_CFM ",
    "WRITE_MEM16_REQ",
    "WRITE_MEM16_CFM",
    "WRITE_MEM32_REQ",
    "WRITE_MEM32_CFM",
    "READ_SW_VERSION_REQ",
    "READ_SW_VERSION_CFM",
    "WRITE_CONFIG_REQ",
    "WRITE_CONFIG_CFM",
    "PROG_FLASH_REQ ",
    "PROG_FLASH_CFM ",
    "CALC_CRC32_REQ ",
    "CALC_CRC32_CFM ",
    "FLASH_ERASE_REQ",
    "FLASH_ERASE_CFM",
    "SET_BAUDRATE_REQ",
    "SET_BAUDRATE_CFM",
    "WRITE_BMC_REG_REQ",
    "WRITE_BMC_REG_CFM",
    "JUMP_TO_ADDR_REQ",
    "JUMP_TO_ADDR_CFM",
    "FILL_MEM16_REQ",
    "FILL_MEM16_CFM",
    "READ_PROPRIETARY_DATA_REQ",
    "READ_PROPRIETARY_DATA_CFM",
    "READ_PROG_MEM16_REQ ",
    "READ_PROG_MEM16_CFM ",
    "LAST_PRIMITIVE",
};

} // namespace

std::string_view primitive_name(uint8_t code)
{
    // LAST_PRIMITIVE has an entry too: 35 gives its name, 36 an empty view.
    if (code > LAST_PRIMITIVE)
        return {};
    std::string_view name = kNames[code];
    // Without a blank, find() returns npos and substr() takes the whole name; "READ_MEM8_REQ  " is
    // cut to 13 characters.
    return name.substr(0, name.find(' '));
}

const char* primitive_log_name(uint8_t code)
{
    return code > LAST_PRIMITIVE ? nullptr : kNames[code];
}

size_t item_size(uint8_t code)
{
    switch (code) {
    case READ_MEM8_REQ: case READ_MEM8_CFM: case WRITE_MEM8_REQ:
        return 1;
    case READ_MEM16_REQ: case READ_MEM16_CFM: case WRITE_MEM16_REQ:
    case PROG_FLASH_REQ: case READ_PROG_MEM16_REQ: case READ_PROG_MEM16_CFM:
    case FILL_MEM16_REQ:
        return 2;
    case READ_MEM32_REQ: case READ_MEM32_CFM: case WRITE_MEM32_REQ:
        return 4;
    default:
        // Write confirms land here because they carry no items, only address, length and status.
        // MemoryBlock multiplies Lg by this result, so a new data-carrying code missing above
        // would get a data size of 0.
        return 0;
    }
}

} // namespace radio
