/*
 * Answers flash loader requests over a TargetMemory, one payload in and one confirm payload out.
 * answer() dispatches on the first byte, parses the request, lets the memory act and builds the
 * confirm in the caller's buffer. A request that does not parse gets no confirm, while a write or
 * erase the memory refuses gets one with status 0. Rate changes and jumps are not carried out here
 * but returned in Answer for the caller to act on after the confirm. scratch_ is shared by reads,
 * lost-word writes and the CRC, so requests have to be answered one at a time.
 */
#include "sim/radio/flash_loader.h"

#include "radio/crc.h"

#include <algorithm>

namespace sim {

using namespace radio;

// Both arguments are kept as references, so the memory and the identity must outlive this object.
FlashLoader::FlashLoader(TargetMemory& memory, const FlashLoaderIdentity& identity)
    : memory_(memory), identity_(identity)
{
}

// Has to match the confirms built in answer(): a request belongs here when its confirm carries a
// Cfm. dr9_fault_acts depends on it through mishap_touches.
bool FlashLoader::reports_status(uint8_t request)
{
    switch (request) {
    case WRITE_MEM8_REQ: case WRITE_MEM16_REQ: case WRITE_MEM32_REQ: case PROG_FLASH_REQ:
    case FILL_MEM16_REQ: case FLASH_ERASE_REQ: case WRITE_CONFIG_REQ: case SET_BAUDRATE_REQ:
    case WRITE_BMC_REG_REQ: case JUMP_TO_ADDR_REQ:
        return true;
    default:
        return false;
    }
}

bool FlashLoader::mishap_touches(uint8_t request, Mishap mishap)
{
    switch (mishap) {
    case Mishap::FailedCfm:
        return reports_status(request);
    case Mishap::LostWord:
        // FILL_MEM16 is absent because fill() is told only whether to fail and cannot lose a word.
        return request == WRITE_MEM8_REQ || request == WRITE_MEM16_REQ || request == WRITE_MEM32_REQ
            || request == PROG_FLASH_REQ;
    case Mishap::None:
        break;
    }
    return false;
}

FlashLoader::Answer FlashLoader::answer(const uint8_t* request, size_t size, uint8_t* confirm, Mishap mishap)
{
    Answer a;
    if (size == 0)
        return a;
    if (is_read(request[0])) {
        ReadRequest r;
        if (parse(request, size, r))
            a.size = read(r, confirm);
        return a;
    }
    const bool fail = mishap == Mishap::FailedCfm;
    // Serves WRITE_CONFIG and JUMP_TO_ADDR, whose result depends on the mishap alone; the other
    // cases combine it with what the memory or the value allows.
    const uint8_t cfm = fail ? 0 : kCfmDone;
    switch (request[0]) {
    case WRITE_MEM8_REQ: case WRITE_MEM16_REQ: case WRITE_MEM32_REQ: case PROG_FLASH_REQ: {
        MemoryBlock r;
        if (parse(request, size, r))
            a.size = write(r, mishap, confirm);
        break;
    }
    case FILL_MEM16_REQ: {
        FillRequest r;
        if (parse(request, size, r))
            a.size = fill(r, fail, confirm);
        break;
    }
    case READ_SW_VERSION_REQ:
        a.size = build(identity_.version, confirm);
        break;
    case WRITE_CONFIG_REQ: {
        WriteConfig r;
        if (parse(request, size, r))
            a.size = build(StatusCfm{WRITE_CONFIG_CFM, cfm}, confirm);
        break;
    }
    case CALC_CRC32_REQ: {
        Crc32Request r;
        if (parse(request, size, r))
            a.size = build(Crc32Cfm{r.Addr, r.Length, crc32(r.Addr, r.Length)}, confirm);
        break;
    }
    case FLASH_ERASE_REQ: {
        EraseRequest r;
        if (parse(request, size, r)) {
            // The failure is tested first, so a failed Cfm leaves the memory untouched.
            const bool ok = !fail && memory_.erase(r.Addr, r.EraseCommand);
            a.size = build(EraseCfm{r.Addr, uint8_t(ok ? kCfmDone : 0)}, confirm);
        }
        break;
    }
    case SET_BAUDRATE_REQ: {
        BaudrateRequest r;
        if (parse(request, size, r)) {
            // A rate of 0 is refused with status 0, and new_rate then stays 0, which tells the
            // caller to keep the present rate.
            const bool ok = !fail && r.Baudrate > 0;
            a.size = build(StatusCfm{SET_BAUDRATE_CFM, uint8_t(ok ? kCfmDone : 0)}, confirm);
            a.new_rate = ok ? r.Baudrate : 0;
        }
        break;
    }
    case WRITE_BMC_REG_REQ: {
        BmcRegRequest r;
        if (parse(request, size, r)) {
            const bool ok = !fail && memory_.write_register(r.Register, r.Value);
            a.size = build(StatusCfm{WRITE_BMC_REG_CFM, uint8_t(ok ? kCfmDone : 0)}, confirm);
        }
        break;
    }
    case JUMP_TO_ADDR_REQ: {
        JumpRequest r;
        if (parse(request, size, r)) {
            a.size = build(StatusCfm{JUMP_TO_ADDR_CFM, cfm}, confirm);
            a.jumped = !fail;
        }
        break;
    }
    case READ_PROPRIETARY_DATA_REQ: {
        ProprietaryRequest r;
        // Any RequestID other than 0 is left without a confirm.
        if (parse(request, size, r) && r.RequestID == 0)
            a.size = build(identity_.flash, confirm);
        break;
    }
    default:
        break;
    }
    return a;
}

size_t FlashLoader::read(const ReadRequest& r, uint8_t* confirm)
{
    // The block points at scratch_ before it is filled, which works because build() runs after the
    // read. The size check has to come before the read, since scratch_ holds no more than one
    // payload.
    MemoryBlock block{confirm_of(r.Primitive), r.Addr, r.Lg, scratch_.data()};
    if (block.size() > kMaxPayload)
        return 0;   // the confirm would not fit a mail
    memory_.read(r.Addr, scratch_.data(), block.data_size(), unsigned(item_size(r.Primitive)));
    return build(block, confirm);
}

size_t FlashLoader::write(MemoryBlock r, Mishap mishap, uint8_t* confirm)
{
    // r is a copy, so its Data can be redirected to scratch_ without changing the request. Writing
    // 11 22 33 44 over FF FF FF FF sends FF FF 33 44 to the memory, and the confirm still reports
    // success if the memory accepts it. A single byte is written unharmed.
    if (mishap == Mishap::LostWord && r.data_size() >= 2 && r.data_size() <= scratch_.size()) {
        // The first word keeps what the memory held.
        std::copy_n(r.Data, r.data_size(), scratch_.begin());
        memory_.read(r.Addr, scratch_.data(), 2, 2);
        r.Data = scratch_.data();
    }
    bool ok = mishap != Mishap::FailedCfm;
    if (ok && r.Primitive == PROG_FLASH_REQ)
        ok = memory_.program(r.Addr, r.Data, r.data_size());
    else if (ok)
        ok = memory_.write(r.Addr, r.Data, r.data_size(), unsigned(item_size(r.Primitive)));
    return build(WriteCfm{confirm_of(r.Primitive), r.Addr, r.Lg, uint8_t(ok ? kCfmDone : 0)}, confirm);
}

// Lg counts 16-bit words, stored low byte first: 0x1234 goes out as 34 12. The first refusal ends
// the fill with status 0 and leaves the earlier words written; a length of 0 succeeds.
size_t FlashLoader::fill(const FillRequest& r, bool fail, uint8_t* confirm)
{
    const uint8_t word[2] = {uint8_t(r.Value), uint8_t(r.Value >> 8)};
    bool ok = !fail;
    for (uint32_t i = 0; ok && i < r.Lg; ++i)
        ok = memory_.write(r.Addr + 2 * i, word, 2, 2);
    return build(WriteCfm{FILL_MEM16_CFM, r.Addr, r.Lg, uint8_t(ok ? kCfmDone : 0)}, confirm);
}

// Works through the range in pieces of at most scratch_'s size and carries crc across them, so the
// piece size does not affect the result. A length of 0 gives 0, the complement of the starting
// value.
uint32_t FlashLoader::crc32(uint32_t addr, uint32_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    while (length > 0) {
        const uint32_t n = std::min<uint32_t>(length, uint32_t(scratch_.size()));
        memory_.read(addr, scratch_.data(), n, 1);
        crc = crc32_update(crc, scratch_.data(), n);
        addr += n;
        length -= n;
    }
    return ~crc;
}

} // namespace sim
