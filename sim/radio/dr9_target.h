#pragma once

#include "sim/radio/cfi_flash.h"
#include "sim/radio/chip_memory.h"
#include "sim/radio/radio_module.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// DR9's targets: the radio module's chip of one target type at one clock, with the memory its
// flash loader programs, its identification bytes and its reset registers.

enum class Dr9Memory {
    InternalFlash,   // target 4
    CfiFlash,        // targets 5 and 9
    Ram,             // targets 5 and 9 run from RAM
    LoaderFlash,     // targets 6, 11, 12 and 13: a (Q)SPI flash the flash loader serves
};

struct Dr9TargetSetup {
    uint32_t target = 12;
    int clock = 0;                        // DR9's clock code, 0 (10.368 MHz) to 4 (26 MHz)
    std::optional<Dr9Memory> memory;      // none: the target's own kind (CFI flash on 5 and 9)
    CfiChip cfi;                          // the CFI flash
    uint32_t base = 0;                    // where the program memory starts; 0: the target's usual
    uint32_t size = 0x100000;             // RAM and loader-served flash
    uint32_t sector_size = 0x1000;        // of the loader-served flash, as the flash loader reports it
    std::vector<uint8_t> identity;        // the identification bytes; empty: the family's usual
    std::vector<MailFault> mail_faults;
    bool stuck_busy = false;              // the internal flash's busy bits never clear
    bool pace = true;                     // bytes cross at the line rate, the chip's as it sends
    bool pace_received = false;           // and the host's as the chip takes them
    bool flash_loader_at_power_on = false;   // no boot: the flash loader answers at once
    int stx_period_ms = RadioConfig{}.stx_period_ms;   // how often the boot ROM repeats its STX
};

// The family's identification bytes and where they are.
struct Dr9Identity {
    uint32_t address;
    std::vector<uint8_t> bytes;
};
Dr9Identity dr9_identity(uint32_t target);

// Where the target's program memory usually starts.
uint32_t dr9_memory_base(uint32_t target, Dr9Memory memory);
Dr9Memory dr9_memory_kind(const Dr9TargetSetup& setup);

// Whether the mail fault can change what the target answers. None acts on a request that DR9
// never sends to the target or its memory, or that the memory refuses every time (FLASH_ERASE to
// the internal flash or RAM, PROG_FLASH to RAM). Of the others, a failed Cfm or a lost word acts
// only where the flash loader's answer shows it; faults on the confirm itself act on every request.
bool dr9_fault_acts(const Dr9TargetSetup& setup, const MailFault& fault);

// The chip's memory as the setup describes it.
std::unique_ptr<ChipMemory> make_dr9_memory(const Dr9TargetSetup& setup);

// What the target's flash loader reports of itself and its flash.
FlashLoaderIdentity dr9_loader_identity(const Dr9TargetSetup& setup);

// The target's images by file name, as DR9 reads them from its target folder ("RB17480_BMC_flashloader.bin"
// ...). An image it cannot give may come back empty: the chip then halts when told to start it.
using Dr9ImageFiles = std::function<std::vector<uint8_t>(const std::string& file_name)>;

// The whole target on a pty, not yet started: boot ROM at the clock's rate, every image of the
// target registered (known by content), memory, identity, registers and faults.
std::unique_ptr<RadioModule> make_dr9_target(const Dr9TargetSetup& setup, const Dr9ImageFiles& images);

} // namespace sim
