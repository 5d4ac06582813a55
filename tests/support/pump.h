#pragma once

#include <functional>

// Processes this thread's events in short sleeps until done() holds or timeout_ms passes,
// as the program's own worker threads do. Returns done() at the end.
bool pump_until(const std::function<bool()>& done, int timeout_ms);

// Processes this thread's events for ms milliseconds.
void pump_for(int ms);
