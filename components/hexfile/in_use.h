#pragma once

#include <cstdint>
#include <vector>

// Readers of a hex image's in-use map: bit k % 8 of byte k / 8 is set when image byte k came
// from the file.

// Whether any of the bytes [offset, offset + length) came from the file.
bool AnyInUse(const uint8_t* in_use, uint32_t offset, uint32_t length);

// The maximal runs of bytes that came from the file, in order, as offsets into the image.
struct ByteRun {
    uint32_t Offset;
    uint32_t Length;
};
std::vector<ByteRun> InUseRuns(const uint8_t* in_use, uint32_t size);
