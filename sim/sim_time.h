// The vendor's six-field time (year, month, day, hour, minute, second, 4 bytes each) in records
// and in journal lines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Days from 1970-01-01 of a proleptic Gregorian date.
inline int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The date of a day counted from 1970-01-01, at midnight.
inline SimTime CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return SimTime{static_cast<DWORD>(year), static_cast<DWORD>(month), static_cast<DWORD>(day), 0, 0, 0};
}

// Calendar seconds, with no time zone: only differences of them are used.
inline int64_t Seconds(const SimTime& time) {
  return DaysFromCivil(time.year, time.month, time.day) * 86400 + int64_t{time.hour} * 3600 +
         int64_t{time.minute} * 60 + time.second;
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

// Noon of the day `back` days before `now`: clear of daylight-saving changes at night.
inline std::tm NoonDaysBefore(const std::tm& now, int32_t back) {
  std::tm day = now;
  day.tm_mday -= back;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  std::mktime(&day);
  return day;
}

}  // namespace sim
