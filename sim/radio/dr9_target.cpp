/*
 * Turns a Dr9TargetSetup into a simulated radio module that is ready to be started.
 * make_dr9_target fills the line configuration, has dr9_loader_identity and make_dr9_memory
 * describe the program memory from two sides, then hands the chip the target's images and mail
 * faults. Both sides ask dr9_memory_kind which memory is meant, so that the kind the flash loader
 * reports agrees with the one built. The choices per target sit in switches and tables keyed by
 * the target number, and a new target needs an entry in several of them.
 */
#include "sim/radio/dr9_target.h"

#include "radio/primitives.h"
#include "radio/target_flash.h"
#include "sim/radio/internal_flash.h"
#include "sim/radio/ram_memory.h"


namespace sim {

namespace {

constexpr uint32_t kIdBase = 0xFFFBF8;
constexpr uint32_t kMipsIdBase = 0xBFE02800;
constexpr uint32_t kRqIdBase = 0x40103200;

// Registers read or written around a set-up and a reset.
struct Register {
    uint32_t address;
    unsigned width;
    uint32_t value;
};
constexpr Register kResetRegisters[] = {
    {ChipMemory::kResetRegister, 2, 0},
    {0xFF540C, 2, 0},
    {0xFF4800, 2, 0},
    {ChipMemory::kPowerRegister, 2, 0x0003},
};
// Target 5's external bus: address decoding and chip-select base.
constexpr Register kBusRegisters[] = {{0xFF0054, 4, 0}, {0xFF0014, 4, 0}};

constexpr uint32_t kInternalFlashSectorSize = 1024;

// Decides which targets get kResetRegisters. The list has to stay equal to kResettable in
// dr9_requests.cpp, which lets faults on WRITE_BMC_REG and JUMP_TO_ADDR act on these same four
// targets.
bool Resettable(uint32_t target)
{
    return target == 4 || target == 5 || target == 6 || target == 9;
}

} // namespace

// Address 0 with no bytes marks an unknown target, and parse_dr9_target relies on it to refuse a
// number such as 7. A target added here therefore needs an address other than 0.
Dr9Identity dr9_identity(uint32_t target)
{
    switch (target) {
    case 4:   // type, size id, revision, config 1-3
        return {kIdBase, {'4', '8', '1', 0x60, 0x2C, 0x11, 0x22, 0x33}};
    case 5:   // type, SWC, revision, config
        return {kIdBase, {'4', '5', '0', 0x01, 'B', 0x12, 0x34, 0x56}};
    case 6:
        return {kIdBase, {'4', '4', '1', 0x02, 'A', 'Q', 'S', 'P'}};
    case 9:   // type, memory size register, revision
        return {kIdBase, {'4', '5', '2', 0x05, 0x02}};
    case 11:  // type, -, revision, config
        return {kMipsIdBase, {'M', 'P', 'S', 0x00, 'C', 'Q', '4', 'A'}};
    case 12:  // type, SWC, device type
        return {kRqIdBase, {'1', '9', '5', 0x11, 'Q'}};
    case 13:
        return {kRqIdBase, {'4', '9', '5', 0x12, 'Q'}};
    default:
        return {0, {}};
    }
}

// A memory named in the setup wins, without a check that the target can have it; parse_dr9_target
// makes that check for command-line setups. Targets 6, 11, 12 and 13 take the default branch, as
// does an unknown number.
Dr9Memory dr9_memory_kind(const Dr9TargetSetup& setup)
{
    if (setup.memory)
        return *setup.memory;
    switch (setup.target) {
    case 4: return Dr9Memory::InternalFlash;
    case 5: case 9: return Dr9Memory::CfiFlash;
    default: return Dr9Memory::LoaderFlash;
    }
}

uint32_t dr9_memory_base(uint32_t target, Dr9Memory memory)
{
    switch (memory) {
    case Dr9Memory::InternalFlash: return radio::internal_flash::kBank0;
    case Dr9Memory::CfiFlash: case Dr9Memory::Ram: return 0;
    case Dr9Memory::LoaderFlash: break;
    }
    switch (target) {
    case 6: return 0xF0000;
    case 11: return 0xBE000000;
    default: return 0x60000000;
    }
}

std::unique_ptr<ChipMemory> make_dr9_memory(const Dr9TargetSetup& setup)
{
    const Dr9Memory kind = dr9_memory_kind(setup);
    // Base 0 stands for the usual address, so a setup cannot ask for 0 where the usual one
    // differs, as on target 12 with 0x60000000. The internal flash is given no base and stays at
    // its fixed banks.
    const uint32_t base = setup.base ? setup.base : dr9_memory_base(setup.target, kind);
    std::unique_ptr<TargetMemory> program;
    switch (kind) {
    case Dr9Memory::InternalFlash: {
        auto flash = std::make_unique<InternalFlash>();
        if (setup.stuck_busy)
            flash->stick_busy();
        program = std::move(flash);
        break;
    }
    case Dr9Memory::CfiFlash:
        program = std::make_unique<CfiFlash>(base, setup.cfi);
        break;
    case Dr9Memory::Ram:
        program = std::make_unique<RamMemory>(base, setup.size);
        break;
    case Dr9Memory::LoaderFlash:
        program = std::make_unique<FlatFlash>(base, setup.size, setup.sector_size);
        break;
    }
    auto memory = std::make_unique<ChipMemory>(std::move(program));
    Dr9Identity id = dr9_identity(setup.target);
    // Bytes from the setup replace the family's whole list, not single entries, and still go to
    // the family's address.
    if (!setup.identity.empty())
        id.bytes = setup.identity;
    memory->add_bytes(id.address, id.bytes.data(), id.bytes.size());
    if (Resettable(setup.target))
        for (const Register& r : kResetRegisters)
            memory->add_register(r.address, r.width, r.value);
    if (setup.target == 5)
        for (const Register& r : kBusRegisters)
            memory->add_register(r.address, r.width, r.value);
    return memory;
}

// Starts from the defaults of FlashLoaderIdentity and overwrites what the memory kind determines;
// RAM and loader-served flash, for instance, keep the default manufacturer and device. The last
// version number is the target number.
FlashLoaderIdentity dr9_loader_identity(const Dr9TargetSetup& setup)
{
    FlashLoaderIdentity id;
    id.version = {2, 1, uint8_t(setup.target)};
    radio::ProprietaryData& flash = id.flash;
    switch (dr9_memory_kind(setup)) {
    case Dr9Memory::InternalFlash:
        // Three banks, the same extent InternalFlash gives its array.
        flash.TotalSize = 3 * InternalFlash::kBankSize;
        flash.SectorSize = kInternalFlashSectorSize;
        break;
    case Dr9Memory::CfiFlash:
        flash.Manufacturer = uint8_t(setup.cfi.manufacturer);
        flash.DeviceId = setup.cfi.device;
        flash.TotalSize = setup.cfi.size();
        // The first region stands for the whole chip, so cfi-nonuniform reports the block size of
        // its front region although the middle one differs. A chip without regions reports 0.
        flash.SectorSize = setup.cfi.regions.empty() ? 0 : setup.cfi.regions.front().block_size;
        break;
    case Dr9Memory::Ram:
        flash.TotalSize = setup.size;
        flash.SectorSize = kInternalFlashSectorSize;
        break;
    case Dr9Memory::LoaderFlash:
        flash.TotalSize = setup.size;
        flash.SectorSize = setup.sector_size;
        break;
    }
    return id;
}

// The crystals of DR9's clock codes.
constexpr uint32_t kClocks[] = {kClock10M, kClock20M, 24000000, 12000000, 26000000};

// The images are built for one of two bands of clocks: 20.736 MHz serves 24 and 26 MHz too,
// 10.368 MHz serves 12 MHz.
uint32_t BandOf(int clock)
{
    // Code 3 and any code outside 0 to 4 fall to the lower band with code 0, which matches
    // make_dr9_target taking the first crystal for a code out of range.
    return clock == 1 || clock == 2 || clock == 4 ? kClock20M : kClock10M;
}

// first_stage marks an image the boot ROM starts itself; such a row gets its rates from
// FirstImageRates, the others get default ones.
struct Dr9Image {
    uint32_t target;
    const char* file;
    bool first_stage;
    ImageKind kind;
};

const Dr9Image kDr9Images[] = {
    {4, "RB17480_BMC_preloader_10M.bin", true, ImageKind::PreLoader},
    {4, "RB17480_BMC_preloader_20M.bin", true, ImageKind::PreLoader},
    {4, "RB17480_BMC_flashloader.bin", false, ImageKind::FlashLoader},
    {5, "RB17450_EXT_FLASH_BMC_flashloader.bin", true, ImageKind::FlashLoader},
    {6, "RB17441_EXT_QSPI_FLASH_BMC_preloader_10M_12M.bin", true, ImageKind::PreLoader},
    {6, "RB17441_EXT_QSPI_FLASH_BMC_preloader_20M_24M.bin", true, ImageKind::PreLoader},
    {6, "RB17441_EXT_QSPI_FLASH_BMC_flashloader.bin", false, ImageKind::FlashLoader},
    {9, "RB17452_EXT_FLASH_BMC_flashloader.bin", true, ImageKind::FlashLoader},
    {11, "RB17MIPS_QSPI_FLASH_BMC_flashloader.bin", true, ImageKind::FlashLoader},
    {12, "RQ17195QSPI_FLASH_BMC_preloader.bin", true, ImageKind::PreLoader},
    {12, "RQ17195QSPI_FLASH_BMC_flashloader.bin", false, ImageKind::FlashLoader},
    {13, "RQ17495QSPI_FLASH_BMC_preloader.bin", true, ImageKind::PreLoader},
    {13, "RQ17495QSPI_FLASH_BMC_flashloader.bin", false, ImageKind::FlashLoader},
};

// How the image the boot ROM starts drives the line. RB17480's and RB17441's pre-loaders talk at
// 9600 baud of their band, the others keep the boot ROM's rate; the flash loaders started directly
// talk at 9600 baud of their band on 20.736, 24 and 12 MHz and set the mail rate exactly, except
// on 24 MHz, where they work it out for 20.736 MHz.
ImageRates FirstImageRates(uint32_t target, int clock, ImageKind kind)
{
    // A first value of 0 keeps the boot ROM's rate, and a last value of 0 means the mail rate is
    // set exactly. Target 4's pre-loader at code 3 gives 9600, kClock10M, kClock10M. Target 5's
    // flash loader gives 9600, kClock20M, kClock20M at code 2, but 0, kClock10M, 0 at code 0.
    const uint32_t band = BandOf(clock);
    if (kind == ImageKind::PreLoader)
        return {target == 4 || target == 6 ? 9600u : 0u, band, band};
    const bool own_rate = clock == 1 || clock == 2 || clock == 3;
    return {own_rate ? 9600u : 0u, band, clock == 2 ? kClock20M : 0};
}

std::unique_ptr<RadioModule> make_dr9_target(const Dr9TargetSetup& setup, const Dr9ImageFiles& images)
{
    RadioConfig config;
    config.clock_hz = kClocks[setup.clock >= 0 && setup.clock <= 4 ? setup.clock : 0];
    config.boot_base_rate = setup.target == 11 ? 115200 : 9600;
    config.pace = setup.pace;
    config.pace_received = setup.pace_received;
    config.flash_loader_at_power_on = setup.flash_loader_at_power_on;
    config.stx_period_ms = setup.stx_period_ms;
    config.identity = dr9_loader_identity(setup);
    auto module = std::make_unique<RadioModule>(config, make_dr9_memory(setup));
    // The callback captures the parameters by reference, so it has to run before this function
    // returns. It registers the pre-loaders of both bands whatever the clock is, as the chip tells
    // images apart by content.
    module->with_chip([&](RadioChip& chip) {
        for (const Dr9Image& image : kDr9Images)
            if (image.target == setup.target)
                chip.add_image(images(image.file), image.kind,
                               image.first_stage ? FirstImageRates(setup.target, setup.clock, image.kind) : ImageRates{});
        chip.faults().mail_faults = setup.mail_faults;
    });
    return module;
}

} // namespace sim
