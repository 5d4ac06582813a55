/*
 * Searches the in-use bit map for set and clear bits, to tell whether a range holds file data or
 * to list the runs of such data.
 */
#include "hexfile/in_use.h"

namespace {

bool Bit(const uint8_t* in_use, uint64_t k)
{
    return in_use[k / 8] & (1u << (k % 8));
}

// The first k in [from, end) whose bit equals value, else end; whole bytes are skipped at once.
uint64_t Find(const uint8_t* in_use, uint64_t from, uint64_t end, bool value)
{
    const uint8_t skip = value ? 0x00 : 0xFF;
    uint64_t k = from;
    while (k < end) {
        // Skips whole bytes inside the range only, so bits at or past end are not judged.
        if (k % 8 == 0 && k + 8 <= end && in_use[k / 8] == skip) {
            k += 8;
            continue;
        }
        if (Bit(in_use, k) == value)
            return k;
        ++k;
    }
    return end;
}

} // namespace

bool AnyInUse(const uint8_t* in_use, uint32_t offset, uint32_t length)
{
    const uint64_t end = uint64_t(offset) + length;
    return Find(in_use, offset, end, true) < end;
}

std::vector<ByteRun> InUseRuns(const uint8_t* in_use, uint32_t size)
{
    std::vector<ByteRun> runs;
    // Searches for a set and a clear bit in turn: bits 2-4 and 9 set give {2, 3} and {9, 1}.
    for (uint64_t k = Find(in_use, 0, size, true); k < size;) {
        const uint64_t end = Find(in_use, k, size, false);
        runs.push_back({uint32_t(k), uint32_t(end - k)});
        k = Find(in_use, end, size, true);
    }
    return runs;
}
