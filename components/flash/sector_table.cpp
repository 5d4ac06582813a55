/*
 * Cuts a hex image into flash sectors, marks from the image's in-use map which of them hold file
 * data, and joins neighbouring marked entries of that table into runs.
 */
#include "sector_table.h"

#include "hexfile/hexfile.h"
#include "hexfile/in_use.h"

#include <new>

std::unique_ptr<SectorInfo[]> BuildSectorTable(const HexImage& hex, uint32_t sector_size, uint32_t& count)
{
    // Rounds up in 64 bits, as a Size near 4 GiB would wrap in 32: Size 0x1001 with sectors of
    // 0x1000 gives 2.
    count = uint32_t((uint64_t(hex.Size) + sector_size - 1) / sector_size);
    std::unique_ptr<SectorInfo[]> table(new (std::nothrow) SectorInfo[count]);
    if (!table)
        return nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        SectorInfo& s = table[k];
        s.Offset = k * sector_size;
        // The last sector may be short: Size 0x1001 leaves it Length 1, so the in-use map is not
        // searched past the image.
        s.Length = k + 1 < count || hex.Size % sector_size == 0 ? sector_size : hex.Size % sector_size;
        s.State = AnyInUse(hex.InUse.get(), s.Offset, s.Length) ? SECTOR_TO_PROGRAM : SECTOR_EMPTY;
    }
    return table;
}

std::vector<SectorRun> CheckedRuns(const SectorInfo* table, uint32_t count)
{
    std::vector<SectorRun> runs;
    bool in_run = false;
    for (uint32_t k = 0; k < count; ++k) {
        const SectorInfo& s = table[k];
        if (s.State == SECTOR_EMPTY) {
            in_run = false;
            continue;
        }
        // Length starts at 0 because this sector is added below, like those that follow it.
        if (!in_run)
            runs.push_back({s.Offset, 0, s.Offset});
        runs.back().Length += s.Length;
        runs.back().LastOffset = s.Offset;
        in_run = true;
    }
    return runs;
}
