#pragma once

#include <cstdint>

// The chip family's target types and clock codes, as the option record carries them.

// Target types; the names are the ones the log header prints.
enum TargetType : uint32_t {
    RB17428_BMC = 0,
    RB17428_EXT_FLASH_BMC = 1,
    RB17434_BMC = 2,
    RB1743X_EXT_FLASH_BMC = 3,
    RB17480_BMC = 4,
    RB17450_EXT_FLASH_BMC = 5,
    RB17441_EXT_QSPI_FLASH_BMC = 6,
    RB17452_EXT_SPI_FLASH_BMC = 7,
    RB17450_EXT_SPI_FLASH_BMC = 8,
    RB17452_EXT_FLASH_BMC = 9,
    RB17111_FLASH_BMC = 10,
    RB17MIPS_QSPI_FLASH_BMC = 11,
    RQ17195QSPI_FLASH_BMC = 12,
    RQ17495QSPI_FLASH_BMC = 13,
};
constexpr uint32_t LAST_TARGET_TYPE = RQ17495QSPI_FLASH_BMC;

// Clock codes of the target chip.
enum TargetFrequency : int32_t {
    FREQ_AUTO_DETECT = -1,
    FREQ_10_368MHZ = 0,
    FREQ_20_736MHZ = 1,
    FREQ_24MHZ = 2,
    FREQ_12MHZ = 3,
    FREQ_26MHZ = 4,
};
