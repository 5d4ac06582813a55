#pragma once

#include "flash.h"

#include <cstdint>
#include <memory>
#include <vector>

struct HexImage;

// The sector table of one programming run: ceil(Size / sector_size) entries, each in
// SECTOR_TO_PROGRAM when it holds at least one byte of the file, else SECTOR_EMPTY. Null when the
// table cannot be had.
std::unique_ptr<SectorInfo[]> BuildSectorTable(const HexImage& hex, uint32_t sector_size, uint32_t& count);

// A maximal run of consecutive sectors that hold data (programmed or unchanged): one CRC check.
struct SectorRun {
    uint32_t Offset;
    uint32_t Length;
    uint32_t LastOffset;   // of the run's last sector
};
std::vector<SectorRun> CheckedRuns(const SectorInfo* table, uint32_t count);
