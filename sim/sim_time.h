// The vendor's six-field time (year, month, day, hour, minute, second, 4 bytes each) in records
// and in journal lines.
#pragma once

#include <cstddef>
#include <cstdio>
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

}  // namespace sim
