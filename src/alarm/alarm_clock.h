// The clock of the alarm repeat rule: the C library's time in seconds since 1970. Unit tests that
// link the plug-in's code set a clock of their own, so the rule is tested without waiting.
#pragma once

#include <cstdint>

namespace alarms {

using ClockFunction = int64_t (*)();

int64_t NowSeconds();

// Null goes back to the C library's clock.
void SetClock(ClockFunction clock);

}  // namespace alarms
