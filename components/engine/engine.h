#pragma once

struct FlashLoaderSession;
struct HexImage;

// What every session runs once its port is open at 9600 baud: finds the target's clock, boots it
// into its flash loader, then verifies, programs and reads back, and resets it after a fully
// successful run. Returns the session's result.
int RunFlashLoader(FlashLoaderSession* session);

// Sets TargetFreq from the first rate at which the boot ROM's STX comes; leaves -1 when none does.
int DetectTargetClock(FlashLoaderSession* session);

// Loads the session's hex file (LoadIntelHexFile's result); a file without an end-of-file record
// is taken with a warning line.
int LoadHexFile(FlashLoaderSession* session, HexImage& hex);

// Compares each run of the hex file's bytes with the target's CRC-32 of it; changes nothing.
int VerifyFlash(FlashLoaderSession* session);

// The patch entries in order; the first failure ends the run.
int RunPatchCode(FlashLoaderSession* session);

// Reads ReadBackSize bytes from ReadBackStartAddress (the hex file's range when the size is 0)
// into the read-back file.
int ReadBackFlash(FlashLoaderSession* session);
