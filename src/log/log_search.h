// What the paged log search and the video-loss query share: opening the vendor's search of a
// device's log, and the pace and bound of waiting for a device that is still searching.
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

// A device that answers "still searching" must neither keep a core busy nor hold the host's
// thread for ever: it is asked again after a short pause, until it has gone a minute without a
// record (since the last one, or since the clock started before the first).
class StallClock {
 public:
  StallClock();
  void Progress();
  // After a "still searching" answer: pauses and returns true, or false once the device has gone
  // too long without a record.
  bool WaitBeforeAskingAgain() const;

 private:
  int64_t lastProgress_;
};

}  // namespace devlog
