#pragma once

// Work that must be done however the program ends: when it exits, and when a signal whose default
// action ends the program arrives (from the terminal, as SIGINT or SIGQUIT; from outside, as
// SIGTERM or SIGUSR1; or from what the program did, as SIGPIPE on a write to a closed pipe or
// SIGXFSZ on one beyond the size limit), before the signal takes its normal effect. A signal the
// program ignores or handles itself is left alone, as are those of a program's own fault (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), which belong to the debugger or sanitizer.

// Adds clean_up to that work, once however often it is added; room for four. It may run on any
// thread and in a signal handler: only async-signal-safe calls.
void CleanUpOnEveryWayOut(void (*clean_up)());
