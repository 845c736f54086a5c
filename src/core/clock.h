// The clocks of the plug-in's rules that depend on time: the C library's time in seconds since
// 1970 (the alarm repeat rules), and a steady clock in nanoseconds (how long a device may stay
// busy). Unit tests that link the plug-in's code set clocks of their own, so these rules are tested
// without waiting.
#pragma once

#include <cstdint>

namespace core {

using ClockFunction = int64_t (*)();

int64_t WallSeconds();
int64_t SteadyNanoseconds();

// Null goes back to the system's clock.
void SetWallClock(ClockFunction clock);
void SetSteadyClock(ClockFunction clock);

}  // namespace core
