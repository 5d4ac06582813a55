// What DR9 sends to each of its targets, and so where a fault on a request can act.
#include "sim/radio/dr9_target.h"

#include "radio/primitives.h"

namespace sim {

namespace {

using namespace radio;

constexpr uint32_t Target(uint32_t n)
{
    return uint32_t{1} << n;
}
constexpr uint32_t kAnyTarget = Target(4) | Target(5) | Target(6) | Target(9) | Target(11) | Target(12) | Target(13);
constexpr uint32_t kResettable = Target(4) | Target(5) | Target(6) | Target(9);

// The memories as DR9 meets them: a CFI flash that answers no query is one it cannot identify.
enum MemorySet : unsigned {
    kInternal = 1,
    kCfi = 2,
    kNoQuery = 4,
    kRam = 8,
    kLoader = 16,
    kAnyMemory = kInternal | kCfi | kNoQuery | kRam | kLoader,
};

// Where each request DR9 sends arrives, over all the runs it makes: programming with or without
// /RAM, by each erase method, with patch code, a verify, a read back and each reset mode. A
// request, target or memory missing here never gets it, or its memory refuses it every time.
struct Reach {
    uint8_t request;
    uint32_t targets;
    unsigned memories;
};
const Reach kReaches[] = {
    {READ_MEM8_REQ, kAnyTarget, kAnyMemory},   // the identification bytes
    {READ_MEM16_REQ, kAnyTarget, kAnyMemory},
    {READ_MEM32_REQ, kAnyTarget, kAnyMemory},   // a patch entry's read
    {WRITE_MEM16_REQ, kAnyTarget, kAnyMemory},
    {WRITE_MEM32_REQ, kAnyTarget, kAnyMemory},
    {READ_SW_VERSION_REQ, kAnyTarget, kAnyMemory},
    {WRITE_CONFIG_REQ, kAnyTarget, kAnyMemory},
    // RAM refuses it, and is written with WRITE_MEM16; a flash DR9 cannot identify is never programmed.
    {PROG_FLASH_REQ, kAnyTarget, kInternal | kCfi | kLoader},
    {CALC_CRC32_REQ, kAnyTarget, kAnyMemory},
    // The internal flash is erased through its control register, RAM is filled.
    {FLASH_ERASE_REQ, kAnyTarget, kCfi | kLoader},
    // Where the boot ROM starts the flash loader itself, without a pre-loader.
    {SET_BAUDRATE_REQ, Target(5) | Target(9) | Target(11), kAnyMemory},
    {WRITE_BMC_REG_REQ, kResettable, kAnyMemory},
    {JUMP_TO_ADDR_REQ, kResettable, kAnyMemory},
    {FILL_MEM16_REQ, Target(5) | Target(9), kAnyMemory},   // the erase with /RAM
    {READ_PROPRIETARY_DATA_REQ, kAnyTarget, kAnyMemory},
};

MemorySet MemoryOf(const Dr9TargetSetup& setup)
{
    switch (dr9_memory_kind(setup)) {
    case Dr9Memory::InternalFlash: return kInternal;
    case Dr9Memory::CfiFlash: return setup.cfi.query == CfiChip::Query::None ? kNoQuery : kCfi;
    case Dr9Memory::Ram: return kRam;
    case Dr9Memory::LoaderFlash: break;
    }
    return kLoader;
}

bool Reaches(const Dr9TargetSetup& setup, uint8_t request)
{
    for (const Reach& r : kReaches)
        if (r.request == request)
            return setup.target < 32 && (r.targets & Target(setup.target)) && (r.memories & MemoryOf(setup));
    return false;
}

} // namespace

bool dr9_fault_acts(const Dr9TargetSetup& setup, const MailFault& fault)
{
    if (!Reaches(setup, fault.primitive))
        return false;
    if (fault.kind != MailFault::Kind::FailedCfm && fault.kind != MailFault::Kind::LostWord)
        return true;
    const auto mishap =
        fault.kind == MailFault::Kind::FailedCfm ? FlashLoader::Mishap::FailedCfm : FlashLoader::Mishap::LostWord;
    return FlashLoader::mishap_touches(fault.primitive, mishap);
}

} // namespace sim
