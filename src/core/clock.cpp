/*
 * Reads each clock through a replaceable function pointer, falling back to the system's clock
 * while that pointer is null.
 */
#include "core/clock.h"

#include <atomic>
#include <ctime>

#include "core/platform.h"

namespace core {

namespace {

std::atomic<ClockFunction> g_wallClock{nullptr};
std::atomic<ClockFunction> g_steadyClock{nullptr};

}  // namespace

int64_t WallSeconds() {
  // Loaded once, so the pointer tested is the one called even if another thread resets the clock
  // in between.
  const ClockFunction clock = g_wallClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : static_cast<int64_t>(std::time(nullptr));
}

int64_t SteadyNanoseconds() {
  const ClockFunction clock = g_steadyClock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : platform::SteadyNanoseconds();
}

void SetWallClock(ClockFunction clock) { g_wallClock.store(clock, std::memory_order_release); }

void SetSteadyClock(ClockFunction clock) { g_steadyClock.store(clock, std::memory_order_release); }

}  // namespace core
