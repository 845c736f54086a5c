/*
 * Gives the time from a replaceable function or, when none is set, the C library, through an
 * atomic pointer that needs no lock.
 */
#include "alarm/alarm_clock.h"

#include <atomic>
#include <ctime>

namespace alarms {

namespace {

std::atomic<ClockFunction> g_clock{nullptr};

}  // namespace

int64_t NowSeconds() {
  const ClockFunction clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : static_cast<int64_t>(std::time(nullptr));
}

void SetClock(ClockFunction clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace alarms
