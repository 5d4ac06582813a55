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

// A run of image bytes from `address` on.
struct HexSegment {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// A .spihex file as the upgrade package ships it: the segments in order as data records of
// `perRecord` bytes, a linear address record first and wherever the upper 16 bits change, the end record.
std::string SpihexText(const std::vector<HexSegment>& segments, size_t perRecord = 32);

// `size` bytes that differ from run to run of `seed` and are rarely 0xFF.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);
