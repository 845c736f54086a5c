// The vendor's six-field time (year, month, day, hour, minute, second, 4 bytes each) in records
// and in journal lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>

#include "hcnetsdk_sim_search.h"
#include "sim_internal.h"

namespace sim {

inline SimTime ReadTime(const void* record, size_t offset) {
  return SimTime{Read32(record, offset),      Read32(record, offset + 4),  Read32(record, offset + 8),
                 Read32(record, offset + 12), Read32(record, offset + 16), Read32(record, offset + 20)};
}

inline void WriteTime(void* record, size_t offset, const SimTime& time) {
  const DWORD fields[] = {time.year, time.month, time.day, time.hour, time.minute, time.second};
  for (size_t i = 0; i < 6; ++i) Write32(record, offset + 4 * i, fields[i]);
}

inline std::string TimeText(const SimTime& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return text;
}

// Orders times field by field, as the device compares them.
inline uint64_t TimeKey(const SimTime& time) {
  uint64_t key = time.year;
  for (DWORD field : {time.month, time.day, time.hour, time.minute, time.second}) key = key * 100 + std::min(field, 99u);
  return key;
}

inline std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

}  // namespace sim
