// Host records for the search suites: times, and entries filled with a pattern so that every byte
// the plug-in must not write can be checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nvr_adapter.h"
#include "sim_client.hpp"

namespace nvrtest {

constexpr unsigned char kUntouched = 0xAB;

// The first field, which the plug-in neither reads nor writes, holds a marker.
inline HostTime MakeHostTime(int64_t year, int64_t month, int64_t day, int64_t hour = 0, int64_t minute = 0,
                             int64_t second = 0) {
  return HostTime{0x5A5A, year, month, day, hour, minute, second};
}

template <class Entry>
std::vector<Entry> UntouchedEntries(size_t count) {
  std::vector<Entry> entries(count);
  std::memset(static_cast<void*>(entries.data()), kUntouched, count * sizeof(Entry));
  return entries;
}

inline bool IsUntouched(const void* bytes, size_t size) {
  const auto* begin = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i)
    if (begin[i] != kUntouched) return false;
  return true;
}

inline size_t CallCount(const char* operation) { return simclient::Calls(operation).size(); }

}  // namespace nvrtest
