/*
 * Compares a simulated flash with a .spihex text, line by line. A line is parsed into a record; an
 * extended linear address sets the upper half of the address for the data records after it, and a
 * data record is read back from memory and compared byte by byte. The first parse error or
 * mismatch ends the check with a message.
 */
#include "sim/cli/spihex_check.h"

#include "spihex.h"

#include <cstdio>
#include <cstring>

namespace sim::cli {

namespace {

// "0x" and the value in `digits` hexadecimal digits at least.
std::string hex(uint32_t v, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, v);
    return text;
}

} // namespace

bool memory_holds_spihex(TargetMemory& memory, const std::string& text, std::string& message)
{
    uint32_t upper = 0;
    size_t line_no = 0;
    for (size_t at = 0; at < text.size(); ++line_no) {
        const size_t feed = text.find('\n', at);
        const size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string line = text.substr(at, end - at);
        at = end;
        st_hex_record record;
        const spihex::Error error = spihex::parse_line(line.c_str(), std::strlen(line.c_str()), record);
        if (error != spihex::Error::None) {
            message = "line " + std::to_string(line_no + 1) + ": " + spihex::error_text(error);
            return false;
        }
        // Success comes only from the end record: lines after it are not looked at, and a text
        // without one fails even when its data matches.
        if (record.type == spihex::END_OF_FILE)
            return true;
        // Data bytes 08 01 give 0x08010000, so a data record at 0x0020 is then checked at
        // 0x08010020.
        if (record.type == spihex::EXTENDED_LINEAR_ADDRESS && record.count == 2)
            upper = uint32_t(record.data[0] << 8 | record.data[1]) << 16;
        if (record.type != spihex::DATA)
            continue;
        uint8_t held[spihex::kMaxData];
        const uint32_t address = upper | record.address;
        memory.read(address, held, record.count, 1);
        for (size_t i = 0; i < record.count; ++i) {
            if (held[i] != record.data[i]) {
                message = "the flash holds " + hex(held[i], 2) + " at " + hex(address + uint32_t(i), 8) +
                          ", the file " + hex(record.data[i], 2);
                return false;
            }
        }
    }
    message = "no end record";
    return false;
}

} // namespace sim::cli
