/*
 * Finds out the identity, size and erase geometry of a parallel flash by writing command cycles to
 * it and reading its answers back word by word. The IDs are read first, then the query is entered,
 * and its table is read while the flash stays in query mode. A few devices get their geometry from
 * a fixed list instead of the erase regions. The chosen erase commands and sector sizes end up in
 * FlashInfo, which the erase and programming code works from. Each path that completes puts the
 * flash back to reading its array.
 */
#include "cfi_query.h"

#include "flash.h"
#include "pcmails/pcmails.h"
#include "radio/bytes.h"
#include "radio/primitives.h"
#include "radio/target_flash.h"
#include "session/errors.h"
#include "session/log.h"

#include <algorithm>

using namespace radio::cfi;

namespace {

// Devices whose query tables do not describe them: fixed geometry.
constexpr uint16_t kFixedGeometryMaker = 0xBF;
struct FixedGeometry {
    uint16_t device;
    uint32_t size;
};
// Pairs of device ID and size in bytes, looked up only after the maker has matched
// kFixedGeometryMaker.
constexpr FixedGeometry kFixedGeometries[] = {
    {0x233A, 0x100000}, {0x233B, 0x100000}, {0x234E, 0x200000}, {0x234F, 0x200000},
};
constexpr uint32_t kFixedMinSector = 4096;
// Differs from the minimum, so ProgramFlash turns down the patch erase method for these devices.
constexpr uint32_t kFixedMaxSector = 0x10000;

// Command set 0x0002 takes block erase 0x50, except from these makers.
constexpr uint16_t kBlockEraseCommandSet[2] = {0x0002, 0x0000};
// EraseCommandOf gives these makers kSectorErase even when their command set is 0x0002.
constexpr uint16_t kSectorEraseMakers[] = {0x20, 0x4A, 0x7F, 0xC2};

// One word at a time, as the flash sees every bus cycle.
class FlashBus {
public:
    FlashBus(FlashLoaderSession* session, uint32_t start) : session_(session), start_(start) {}

    // The offset is in bytes from start_, and the value travels low byte first: 0x1234 is sent as
    // 34 12.
    int write(uint32_t offset, uint16_t value)
    {
        uint8_t data[2];
        radio::put_le16(data, value);
        return RequestWriteBlock(session_, radio::WRITE_MEM16_REQ, start_ + offset, 1, data);
    }

    int read(uint32_t offset, uint16_t& value)
    {
        uint8_t data[2];
        if (const int r = RequestReadMem16(session_, start_ + offset, 1, data))
            return r;
        value = radio::get_le16(data);
        return DR9_SUCCESS;
    }

    // Query positions are word numbers while the bus takes byte offsets, so word 0x10 is read at
    // offset 0x20.
    int read_word(uint32_t word, uint16_t& value) { return read(2 * word, value); }

    // The two unlock cycles, then the command at the first unlock address.
    int command(uint16_t value)
    {
        if (const int r = write(kUnlockOffset1, kUnlockValue1))
            return r;
        if (const int r = write(kUnlockOffset2, kUnlockValue2))
            return r;
        return write(kUnlockOffset1, value);
    }

    int read_array() { return write(0, kReadArray); }

    // Works only while the flash is in query mode; otherwise the words are plain array data and
    // IsQry is what tells the two apart.
    int read_qry(uint16_t (&qry)[3])
    {
        for (uint32_t i = 0; i < 3; ++i)
            if (const int r = read_word(kQryOffset + i, qry[i]))
                return r;
        return DR9_SUCCESS;
    }

private:
    FlashLoaderSession* session_;
    uint32_t start_;
};

bool IsQry(const uint16_t (&qry)[3])
{
    return std::equal(qry, qry + 3, kQry);
}

// The IDs can be read only between the autoselect command and the return to the array. Going back
// at the end lets EnterQuery start from normal reading.
int ReadIdentity(FlashBus& bus, FlashInfo& info)
{
    if (const int r = bus.command(kAutoselect))
        return r;
    if (const int r = bus.read_word(kManufacturerWord, info.ManufacturerID))
        return r;
    if (const int r = bus.read_word(kDeviceWord, info.DeviceID))
        return r;
    return bus.read_array();
}

// The query with unlock cycles, then written alone; false in found when neither answers.
int EnterQuery(FlashBus& bus, FlashInfo& info, bool& found)
{
    // When the query is answered the flash is left in query mode on purpose: ReadQueryTable and
    // ReadEraseRegions read from it, and the caller ends the mode with read_array.
    if (const int r = bus.command(kQuery))
        return r;
    if (const int r = bus.read_qry(info.Qry))
        return r;
    found = IsQry(info.Qry);
    if (found)
        return DR9_SUCCESS;
    // Ends whatever the first attempt started, so that the lone query write meets a flash in its
    // normal state.
    if (const int r = bus.read_array())
        return r;
    if (const int r = bus.write(kQueryOffset, kQuery))
        return r;
    if (const int r = bus.read_qry(info.Qry))
        return r;
    found = IsQry(info.Qry);
    return DR9_SUCCESS;
}

// Every query word from the command set to the region count, in order; three are kept.
int ReadQueryTable(FlashBus& bus, FlashInfo& info)
{
    // Reads the words that are not kept as well, one request for each. The first two go to
    // PrimaryCommandSet[0] and [1], which EraseCommandOf later compares as a pair.
    for (uint32_t k = kPrimaryCommandSetOffset; k <= kEraseRegionCountOffset; ++k) {
        uint16_t word = 0;
        if (const int r = bus.read_word(k, word))
            return r;
        if (k < kPrimaryCommandSetOffset + 2)
            info.PrimaryCommandSet[k - kPrimaryCommandSetOffset] = word;
        else if (k == kDeviceSizeOffset)
            info.DeviceSizeCode = word;
        else if (k == kEraseRegionCountOffset)
            info.EraseRegionCount = word;
    }
    return DR9_SUCCESS;
}

// Null means the device is not listed and its geometry has to come from the erase regions.
const FixedGeometry* FixedGeometryOf(const FlashInfo& info)
{
    if (info.ManufacturerID != kFixedGeometryMaker)
        return nullptr;
    for (const FixedGeometry& g : kFixedGeometries)
        if (g.device == info.DeviceID)
            return &g;
    return nullptr;
}

int ReadEraseRegions(FlashLoaderSession* session, FlashBus& bus, FlashInfo& info)
{
    // The sector sizes stay as they were, which is 0 after IdentifyFlash has cleared info, and
    // ProgramFlash answers a zero MinSectorSize with DR9_CFI_BLOCKSIZE_ZERO.
    if (info.EraseRegionCount == 0) {
        ReportText(session, "No erase blocking (bulk erase only)");
        return DR9_SUCCESS;
    }
    info.MaxBlockCount = 0;
    info.MaxSectorSize = 0;
    // Starts at the largest value so that the first region replaces it.
    info.MinSectorSize = 0xFFFFFFFF;
    for (uint32_t region = 0; region < info.EraseRegionCount; ++region) {
        uint16_t w[kEraseRegionSize];
        for (uint32_t i = 0; i < kEraseRegionSize; ++i)
            if (const int r = bus.read_word(kEraseRegionOffset + kEraseRegionSize * region + i, w[i]))
                return r;
        // The table holds the block count less one, low byte first. Words 1F 00 00 01 give 0x1F +
        // 1 = 32 blocks.
        const uint32_t blocks = uint32_t(w[1]) * 256 + w[0] + 1;
        // The size is stored in units of 256 bytes, so the same words give 0x100 * 256 = 0x10000
        // bytes for each block.
        const uint32_t block_size = (uint32_t(w[3]) * 256 + w[2]) * 256;
        info.MaxBlockCount = std::max(info.MaxBlockCount, blocks);
        info.MaxSectorSize = std::max(info.MaxSectorSize, block_size);
        info.MinSectorSize = std::min(info.MinSectorSize, block_size);
    }
    return DR9_SUCCESS;
}

void ReportGeometry(FlashLoaderSession* session, const FlashInfo& info)
{
    ReportText(session, "Max Sector/Block size...: %08X bytes", info.MaxSectorSize);
    ReportText(session, "Min Sector/Block size...: %08X bytes", info.MinSectorSize);
    ReportText(session, "ManufacturerID..........: %04X", info.ManufacturerID);
    ReportText(session, "DeviceID................: %04X", info.DeviceID);
}

// Needs both the command set and the maker, so it can run only after ReadIdentity and
// ReadQueryTable. Set 0x0002 with maker 0xC2 still gets kSectorErase.
uint16_t EraseCommandOf(const FlashInfo& info)
{
    const bool block_set = std::equal(info.PrimaryCommandSet, info.PrimaryCommandSet + 2, kBlockEraseCommandSet);
    const bool sector_maker = std::find(std::begin(kSectorEraseMakers), std::end(kSectorEraseMakers),
                                        info.ManufacturerID) != std::end(kSectorEraseMakers);
    return block_set && !sector_maker ? kBlockErase : kSectorErase;
}

} // namespace

uint32_t CfiFlashSize(uint16_t code)
{
    if (code <= 1)
        return 2;
    // Shifting a 32-bit value by 32 or more is undefined, so such codes are cut off here. Code 21
    // passes and gives 0x200000 bytes.
    if (code >= 32)
        return 0xFFFFFFFF;
    return uint32_t{1} << code;
}

int IdentifyCfiFlash(FlashLoaderSession* session, uint32_t start, FlashInfo& info)
{
    FlashBus bus(session, start);
    info.UnlockAddress1 = start + kUnlockOffset1;
    info.UnlockAddress2 = start + kUnlockOffset2;
    if (const int r = ReadIdentity(bus, info))
        return r;
    bool found = false;
    if (const int r = EnterQuery(bus, info, found))
        return r;
    // Not an error at this point: the call succeeds with the type set, and ProgramFlash later
    // refuses that type with DR9_UNKNOWN_EXTERNAL_FLASH.
    if (!found) {
        info.FlashType = FLASH_UNKNOWN_EXTERNAL;
        return bus.read_array();
    }
    info.FlashType = FLASH_CFI;
    if (const int r = ReadQueryTable(bus, info))
        return r;
    // Every CFI flash, these included, takes the chip erase 0x10.
    info.ChipEraseCommand = kChipErase;
    // Checked before the erase regions are read, so for a listed device neither the regions nor
    // DeviceSizeCode affect the result.
    if (const FixedGeometry* g = FixedGeometryOf(info)) {
        info.FlashSize = g->size;
        info.MinSectorSize = kFixedMinSector;
        info.MaxSectorSize = kFixedMaxSector;
        info.EraseCommand = kBlockErase;
        ReportGeometry(session, info);
        ReportText(session, "Flash size..............: %08X bytes", info.FlashSize);
        return bus.read_array();
    }
    if (const int r = ReadEraseRegions(session, bus, info))
        return r;
    ReportGeometry(session, info);
    info.FlashSize = CfiFlashSize(info.DeviceSizeCode);
    ReportText(session, "Flash size..............: %08X bytes", info.FlashSize);
    info.EraseCommand = EraseCommandOf(info);
    return bus.read_array();
}
