#pragma once

#include "cmdline/command_line.h"
#include "session/options.h"

// The console's own uses of the target's port before the session opens it.

// Holds the target's boot line through the RTS boot-control hardware of the serial adaptor while
// the user powers the target on, until a key or the time-out. False when the port does not open.
bool RunRtsBootControl(const ProgramOptions& record, const CommandLineSettings& settings);

constexpr int kBusMonitorPortNotOpened = -1;

// Shows what the target sends at its boot rate until a key is pressed; returns that key, or
// kBusMonitorPortNotOpened.
int RunBusMonitor(const ProgramOptions& record);

// Drops every key already waiting.
void DropKeys();
