#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The mail log's decoding of one mail payload, sent or received: bytes in, text out.

struct MailLogLine {
    std::string text;   // after the line's stamp: the primitive's name as stored and its fields
    bool known;         // false: a primitive the log cannot decode; text holds what came before
};

// Reads nothing beyond length; fields beyond a short mail read as 0. With leave_out_large_data a
// PROG_FLASH_REQ shows " ....." in place of its data.
MailLogLine DecodeMailLog(const uint8_t* payload, size_t length, bool leave_out_large_data);
