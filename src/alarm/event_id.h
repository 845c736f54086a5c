// The ids of event records: a process-wide counter that runs from 0 to 1048577 and starts again.
#pragma once

#include <cstdint>

namespace alarms {

constexpr int64_t kEventCounterWrap = 0x100000;

// Takes the counter's next number.
int64_t NextEventNumber();

// "%llu_%u": the counter and the device's own number of a rule event.
void FormatRuleEventId(char (&id)[32], int64_t number, uint32_t deviceNumber);
// "%lld%lld": the counter and the milliseconds since the library was loaded.
void FormatEventId(char (&id)[32], int64_t number);

// For unit tests that link the plug-in's code: where the counter goes on from.
void SetEventCounter(int64_t value);

}  // namespace alarms
