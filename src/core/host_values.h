// Checks and conversions between the host's 64-bit values and the vendor's 32-bit ones.
#pragma once

#include <cstdint>
#include <limits>

#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace core {

// Cut to 32 bits, a wider login ID, handle or channel index would name another session, stream
// or channel, so such values are refused rather than passed on.
inline bool FitsVendorInt(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

inline bool IsChannelIndex(int64_t index) { return index >= 0 && index <= std::numeric_limits<int32_t>::max(); }

// A login ID and a host channel index that can both go to the vendor as they are.
inline bool IsVendorChannel(int64_t loginId, int64_t channelIndex) {
  return FitsVendorInt(loginId) && IsChannelIndex(channelIndex);
}

inline vendor::DWORD Low32(int64_t value) { return static_cast<vendor::DWORD>(static_cast<uint64_t>(value)); }

// The host's calendar fields, each cut to its low 32 bits; no arithmetic on the time.
inline vendor::Time VendorTime(const HostTime& time) {
  return vendor::Time{Low32(time.year), Low32(time.month),  Low32(time.day),
                      Low32(time.hour), Low32(time.minute), Low32(time.second)};
}

// Writes the six calendar fields; the host's first field is left as it is.
inline void SetHostTime(const vendor::Time& from, HostTime* to) {
  to->year = from.year;
  to->month = from.month;
  to->day = from.day;
  to->hour = from.hour;
  to->minute = from.minute;
  to->second = from.second;
}

}  // namespace core
