#pragma once

#include <cstdint>
#include <memory>

// An Intel hex file read into one contiguous image from its lowest to its highest data address.
struct HexImage {
    uint32_t Start = 0; // lowest address that holds data
    uint32_t Size = 0;  // highest data address + 1 - Start
    // Size + 3 bytes: byte k holds address Start + k; bytes without data, the three past the end
    // included, hold 0xFF (the image is read as 16-bit words, an odd size still ends in 0xFF).
    std::unique_ptr<uint8_t[]> Image;
    // (Size + 3) / 8 + 1 bytes: bit k % 8 of byte k / 8 is set when image byte k came from the file.
    std::unique_ptr<uint8_t[]> InUse;
    // The file ends with an end-of-file record; without one it may have been cut short.
    bool EndRecord = false;
};

// Reads `fileName` into `hex` in two passes: measure, then fill. Returns 0, DR9_IMAGE_ALLOC_FAILED
// (also for an image too large for 32-bit sizes), DR9_INUSE_ALLOC_FAILED, DR9_HEX_READ_FAILED (the
// fill failed, or found other bounds than the measure) or DR9_HEX_SIZE_FAILED (the measure failed, or
// found no data). On failure `hex` is left empty.
int LoadIntelHexFile(const char* fileName, HexImage& hex);

// One pass over an Intel hex file up to its first end-of-file record.
// Without an image (null) it measures: `lowest` = the lowest data address, `highest` = the highest
// data address + 1. With an image of `capacity` bytes and its in-use map (capacity / 8 + 1 bytes) it
// first sets the image to 0xFF and clears the map, then places each data byte at address - base;
// `highest` is then the highest offset written.
// With no data record, `lowest` stays 0xFFFFFFFF and `highest` 0 (1 when measuring).
// `endRecord`, when given, tells whether the pass stopped at an end-of-file record.
// Returns 0, DR9_HEX_OPEN_FAILED, DR9_HEX_CHECKSUM, DR9_HEX_OVERFLOW_END, DR9_HEX_UNKNOWN_RECORD,
// DR9_HEX_SYNTAX or DR9_HEX_OVERFLOW_START.
int ParseIntelHexFile(const char* fileName, uint8_t* image, uint8_t* inUse, uint32_t capacity,
                      uint32_t base, uint32_t& lowest, uint64_t& highest, bool* endRecord = nullptr);
