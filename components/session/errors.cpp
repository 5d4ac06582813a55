/*
 * Turns a DR9 error number into the fixed text shown for it. The texts sit in one constant table
 * indexed by the number itself, and Dr9ErrorText checks the range before it reads the table.
 * Nothing is built or changed at run time, so a lookup needs no session and no setup, and leaves
 * nothing to free.
 */
#include "errors.h"

namespace {

// The position in the array is the error code, and the four digits that open a text repeat it, so
// a new text goes at the end together with a raised DR9_LAST_ERROR. Too many texts do not compile;
// too few leave null pointers at the end. Codes 19 and 24 share their wording and differ in the
// number alone.
const char* const kTexts[DR9_LAST_ERROR + 1] = {
    "0000  Success",
    "0001  Communication with target failed",
    "0002  No acknowledge received from target",
    "0003  Not able to open serial communication port",
    "0004  Writing data to serial port failed",
    "0005  Attempt to change baud rate failed",
    "0006  Access to serial communnication port fail",
    "0007  Serial communnication port already open",
    "0008  Attempt to rewrite log file failed",
    "0009  The choice og BMC type is unsupported",
    "0010  Downloading Flashloader code in target failed - No ACK received!",
    "0011  Downloading Flashloader code in target failed - Wrong ACK char received!",
    "0012  Downloading Flashloader code in target failed - No Chk char received",
    "0013  Downloading Flashloader code in target failed - Wrong chk char received",
    "0014  Downloading Flashloader code in target failed - No STX received!",
    "0015  No boot mode detected - No STX char received",
    "0016  Creating temporary binary file error",
    "0017  Opening Intel-hex input file failed",
    "0018  Intel-hex file record checksum error detected",
    "0019  Buffer overflow reading Intel-hex file",
    "0020  Unsupported record in Intel-hex file",
    "0021  Unknown record in Intel-hex file",
    "0022  Syntax error in Intel-hex file",
    "0023  Access to temporary binary file failed",
    "0024  Buffer overflow reading Intel-hex file",
    "0025  Allocating buffer for binary data failed",
    "0026  Allocating buffer for binary inuse array failed",
    "0027  Reading Intel-hex file error",
    "0028  Reading Intel-hex file size error",
    "0029  CFI query identification string error - Reading flash CFI failed",
    "0030  Flash start address, out of range (not inside flash area)",
    "0031  CFI blocksize = 0 ",
    "0032  Allocate Sector info record error",
    "0033  Unsupported flash type",
    "0034  CRC32 Data error",
    "0035  Waiting for bit change in Flash control register timeout",
    "0036  Creating binary file for read back data failed",
    "0037  Unknown external flash type",
    "0038  Unable to create thread",
    "0039  Error during thread startup",
    "0040  ProgramOptionMutex timeout",
    "0041  Allocation of memory error",
    "0042  Unsupport frequency",
    "0043  Unsupport target frequency combination",
    "0044  Unsupport target reset command",
    "0045  Downloading Flashloader code in target failed - Preloader failed!",
    "0046  Downloading Flashloader code in target failed - Preloader crc error!",
    "0047  PATCH_ERASE_METHOD not supported for this flash type (not uniform sector size)",
    "0048  This type is not unsupported anymore",
};

} // namespace

const char* Dr9ErrorText(int code)
{
    // The code is signed, so both ends are tested: -1 gives null, 3 gives the text that starts
    // with "0003", and DR9_LAST_ERROR itself is still inside the table.
    return code >= 0 && code <= DR9_LAST_ERROR ? kTexts[code] : nullptr;
}
