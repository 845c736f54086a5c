/*
 * Numbers event records from one atomic counter that all threads share, and writes that number,
 * with a device number or the elapsed milliseconds, into a 32-byte id.
 */
#include "alarm/event_id.h"

#include <atomic>
#include <cstdio>

#include "core/platform.h"

namespace alarms {

namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1000000;

std::atomic<int64_t> g_eventCounter{0};

// Steady-clock reading taken when the library was loaded.
const int64_t g_loadTick = platform::SteadyNanoseconds();

}  // namespace

int64_t NextEventNumber() {
  const int64_t number = g_eventCounter.fetch_add(1);
  // 1048576 is not yet past the limit, so 1048577 is still handed out before the counter returns
  // to 0.
  if (number > kEventCounterWrap) g_eventCounter.exchange(0);
  return number;
}

void FormatRuleEventId(char (&id)[32], int64_t number, uint32_t deviceNumber) {
  std::snprintf(id, sizeof id, "%llu_%u", static_cast<unsigned long long>(number), deviceNumber);
}

void FormatEventId(char (&id)[32], int64_t number) {
  const int64_t elapsed = (platform::SteadyNanoseconds() - g_loadTick) / kNanosecondsPerMillisecond;
  // Nothing separates the two parts: number 12 after 3456 ms gives 123456.
  std::snprintf(id, sizeof id, "%lld%lld", static_cast<long long>(number), static_cast<long long>(elapsed));
}

void SetEventCounter(int64_t value) { g_eventCounter.store(value); }

}  // namespace alarms
