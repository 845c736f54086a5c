/*
 * Opens a search of a device's log over a span of host times and bounds the wait for its answers
 * with a clock that starts at construction and restarts at each Progress.
 */
#include "log/log_search.h"

#include "core/clock.h"
#include "core/host_values.h"
#include "core/platform.h"

namespace devlog {

namespace {

constexpr int64_t kStallLimitNanoseconds = int64_t{60} * 1'000'000'000;
constexpr int64_t kPollMicroseconds = 100;

}  // namespace

vendor::LONG OpenLogSearch(int32_t loginId, const HostTime& start, const HostTime& stop) {
  vendor::Time startTime = core::VendorTime(start);
  vendor::Time stopTime = core::VendorTime(stop);
  return vendor::NET_DVR_FindDVRLog_V30(loginId, vendor::kLogSearchByTime, vendor::kAllLogTypes, vendor::kAllLogTypes,
                                        &startTime, &stopTime, vendor::kFalse);
}

StallClock::StallClock() : lastProgress_(core::SteadyNanoseconds()) {}

void StallClock::Progress() { lastProgress_ = core::SteadyNanoseconds(); }

bool StallClock::WaitBeforeAskingAgain() const {
  // The limit is tested before the pause, so a false answer comes without a further sleep.
  if (core::SteadyNanoseconds() - lastProgress_ > kStallLimitNanoseconds) return false;
  platform::SleepMicroseconds(kPollMicroseconds);
  return true;
}

}  // namespace devlog
