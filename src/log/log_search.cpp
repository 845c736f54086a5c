#include "log/log_search.h"

#include "core/host_values.h"
#include "core/platform.h"

namespace devlog {

namespace {

constexpr int64_t kStallLimitNanoseconds = int64_t{10} * 1'000'000'000;

}  // namespace

vendor::LONG OpenLogSearch(int32_t loginId, const HostTime& start, const HostTime& stop) {
  vendor::Time startTime = core::VendorTime(start);
  vendor::Time stopTime = core::VendorTime(stop);
  return vendor::NET_DVR_FindDVRLog_V30(loginId, vendor::kLogSearchByTime, vendor::kAllLogTypes, vendor::kAllLogTypes,
                                        &startTime, &stopTime, vendor::kFalse);
}

StallClock::StallClock() : lastProgress_(platform::SteadyNanoseconds()) {}

void StallClock::Progress() { lastProgress_ = platform::SteadyNanoseconds(); }

bool StallClock::Expired() const { return platform::SteadyNanoseconds() - lastProgress_ > kStallLimitNanoseconds; }

}  // namespace devlog
