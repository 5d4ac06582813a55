#pragma once

#include <functional>

// Polls done every millisecond until it holds or ms have passed; done() at the end. For waits on
// other threads' work; a thread with Qt events to process uses pump_until instead.
bool WaitUntil(const std::function<bool()>& done, int ms);
