// What the paged log search and the video-loss query share: opening the vendor's search of a
// device's log, and the bound on how long a device may stay busy without a record.
#pragma once

#include <cstdint>

#include "nvr_adapter.h"
#include "vendor/vendor_log.h"

namespace devlog {

// A search of every log record between two host times; a negative handle when the device refuses.
vendor::LONG OpenLogSearch(int32_t loginId, const HostTime& start, const HostTime& stop);

// Whether the device is still answering the search: with a record, or with "still searching".
inline bool StillAnswering(vendor::LONG answer) {
  return answer == vendor::kLogFound || answer == vendor::kLogSearching;
}

// A device that answers "still searching" for ever must not hold the host's thread for ever:
// the clock runs from the last record the device delivered.
class StallClock {
 public:
  StallClock();
  void Progress();
  bool Expired() const;

 private:
  int64_t lastProgress_;
};

}  // namespace devlog
