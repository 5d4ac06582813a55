#pragma once

// 1 selects the Windows build's behaviour (port list, scan window, session timer start, log lines).
// It follows the platform unless the build sets it, so tests can build both flavours here.
#ifndef K3916_WINDOWS_BUILD
#ifdef _WIN32
#define K3916_WINDOWS_BUILD 1
#else
#define K3916_WINDOWS_BUILD 0
#endif
#endif
