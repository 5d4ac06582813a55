#pragma once

#include <cstdint>

struct FlashLoaderSession;

// Brings the target from its boot ROM to a running flash loader: picks the images for Target and
// TargetFreq, downloads the first through the boot ROM (up to five attempts) and the flash loader
// through the pre-loader, or moves a flash loader started directly to Baudrate by mail. Ends
// when the flash loader has answered its version and the port runs at the flash-loader rate.
// Logs every byte while LogOn is set. 0, or a session error code; everything that can be checked
// without the target (target, clock, baud code, image files) is checked before anything is sent.
int RomBootDownload(FlashLoaderSession* session);

// The second stage through a running pre-loader: baud code of Baudrate, the PC to the flash-loader
// rate, then the image. 0, DR9_PRELOADER_FAILED, DR9_PRELOADER_CRC, or a serial error.
int SecondStageDownload(FlashLoaderSession* session, const uint8_t* image, uint16_t length);

// The PC's rate for the boot ROM of a target at a clock (TargetFreq 0-4); 0 for another clock.
uint32_t BootRate(uint32_t target, int32_t freq);

// The PC's rate that matches a target rate at a clock: scaled for 24, 12 and 26 MHz.
uint32_t ScaledRate(uint32_t rate, int32_t freq);
