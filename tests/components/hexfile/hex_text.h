#pragma once

#include "temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

// Builders of Intel hex text for tests and benchmarks, and a folder to write them to.

// One record line with its checksum, e.g. ":0200000400017E\n".
std::string HexRecordText(uint8_t type, uint16_t address, const std::vector<uint8_t>& data);

// Data records of up to `perRecord` bytes holding `bytes` from `address` on, with a linear address
// record wherever the upper 16 bits change (records never cross a 64 KiB boundary).
std::string HexDataText(uint32_t address, const std::vector<uint8_t>& bytes, size_t perRecord = 32);

// The end-of-file record.
std::string HexEndText();

