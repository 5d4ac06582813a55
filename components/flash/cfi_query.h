#pragma once

#include <cstdint>

struct FlashInfo;
struct FlashLoaderSession;

// The CFI/JEDEC query of a parallel flash at start: identity, command set, size and erase regions,
// with the query written alone as the fallback. FlashType 8 when neither query is answered.
int IdentifyCfiFlash(FlashLoaderSession* session, uint32_t start, FlashInfo& info);

// 2^code bytes: at least 2, at most 0xFFFFFFFF (the size is only reported).
uint32_t CfiFlashSize(uint16_t code);
