/*
 * Restarts the target after a run, in the way the options ask for. A target without a profile or
 * not marked resettable is left alone, and a program loaded into RAM is started by a jump instead.
 * Otherwise some registers are read first, and then the reset mode picks a register write or a
 * jump. Failing requests do not change the result, which stays DR9_SUCCESS.
 */
#include "target_setup.h"

#include "pcmails/pcmails.h"
#include "radio/bytes.h"
#include "session/errors.h"
#include "session/options.h"
#include "session/session.h"

namespace {

constexpr uint32_t kResetControlRegister = 0xFF5004;
constexpr uint16_t kSoftwareReset = 0x0080;
constexpr uint32_t kPowerControlRegister = 0xFF4812;
// Read before a reset; their values are not used.
constexpr uint32_t kRegistersReadFirst[] = {kResetControlRegister, 0xFF540C, 0xFF4800};

bool ReadRegister(FlashLoaderSession* session, uint32_t reg, uint16_t& value)
{
    uint8_t data[2];
    if (RequestReadMem16(session, reg, 1, data))
        return false;
    // The low byte comes first: 0x34, 0x12 gives 0x1234.
    value = radio::get_le16(data);
    return true;
}

} // namespace

int ResetTarget(FlashLoaderSession* session)
{
    const ProgramOptions& o = session->Options;
    const TargetProfile* p = FindTargetProfile(o.Target);
    if (!p || !p->Resettable)
        return DR9_SUCCESS;
    // The program runs where it was written; a jump's answer may never come.
    if (o.FlashMemoryIsRAM) {
        RequestJumpToAddr(session, o.HexFileStartAddress);
        return DR9_SUCCESS;
    }
    uint16_t value = 0;
    // One failed read gives up the reset before anything has been written.
    for (const uint32_t reg : kRegistersReadFirst)
        if (!ReadRegister(session, reg, value))
            return DR9_SUCCESS;
    switch (o.OptionalConfig.ResetMode & RESET_MODE_MASK) {
    case SW_RESET_MODE:
        RequestWriteBmcReg(session, kResetControlRegister, kSoftwareReset);
        break;
    case POWER_OFF_RESET_MODE:
        // Writes back what was just read with the profile's bits cleared, so the register's other
        // bits survive: 0x0007 with the mask 0xFFFC becomes 0x0004. Without a successful read
        // there is nothing valid to write back, so the write is left out.
        if (ReadRegister(session, kPowerControlRegister, value))
            RequestWriteBmcReg(session, kPowerControlRegister, uint16_t(value & p->PowerOffKeepMask));
        break;
    case JUMP2START_ADDR_MODE:
        RequestJumpToAddr(session, o.HexFileStartAddress);
        break;
    default:
        break;
    }
    return DR9_SUCCESS;
}
