#pragma once

// Work that must be done however the program ends: when it exits, and when a signal that ends a
// program from its terminal or from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT) arrives, before the
// signal takes its normal effect. A signal the program ignores ends nothing and is left alone.

// Adds clean_up to that work, once however often it is added; room for four. It may run on any
// thread and in a signal handler: only async-signal-safe calls.
void CleanUpOnEveryWayOut(void (*clean_up)());
