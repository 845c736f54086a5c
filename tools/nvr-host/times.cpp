/*
 * Turns typed dates and times into local calendar times and formats them again. ParseDateTime lets
 * ScanDate take the date and ScanClock the rest, checks the ranges, and converts only if an offset
 * was given. CalendarSeconds counts a calendar time as if it were UTC, while LocalEpoch goes
 * through the process's time zone; the difference between the two is the zone's offset. The Check
 * functions run the same parsers, so what they accept is what can be parsed.
 */
#include "times.h"

#include <cstdio>
#include <ctime>

namespace host {

namespace {

bool ValidCalendar(const HostTime& t) {
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it is used as an index into kDays.
  return t.year >= 1970 && t.year <= 2100 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= kDays[t.month - 1] && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59;
}

// Also turns the zeroed time that LocalTime returns on failure into nothing, as year 0 is out of
// range.
std::optional<HostTime> Valid(const HostTime& time) {
  if (!ValidCalendar(time)) return std::nullopt;
  return time;
}

// Reads "YYYY-MM-DD" and what follows it.
bool ScanDate(const std::string& text, HostTime* time, std::string* rest) {
  int year = 0, month = 0, day = 0, used = 0;
  // %n stores the characters used and does not count towards the 3. The widths are upper limits,
  // so 2024-5-1 is read too.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3) return false;
  *time = HostTime{0, year, month, day, 0, 0, 0};
  *rest = text.substr(static_cast<size_t>(used));
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool Digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Reads "+HH:MM", "+HHMM" or "+HH" (or with -) into seconds east of UTC, with nothing after it.
bool ScanOffset(const std::string& text, int64_t* offset) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  std::string digits = text.substr(1);
  if (digits.size() == 5 && digits[2] == ':') digits.erase(2, 1);
  // Digits only from here on, so std::stoi below can't throw.
  if (!Digits(digits) || (digits.size() != 2 && digits.size() != 4)) return false;
  const int hours = std::stoi(digits.substr(0, 2));
  const int minutes = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
  // "+0530" passes and gives 5 * 3600 + 30 * 60 = 19800; "-08" gives -28800.
  if (hours > 23 || minutes > 59) return false;
  *offset = (text[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

// Reads " HH:MM[:SS[.fraction]]" or "T..." and what follows: nothing (local time), "Z" or an offset.
bool ScanClock(const std::string& text, HostTime* time, std::optional<int64_t>* offset) {
  if (text.size() < 2 || (text[0] != ' ' && text[0] != 'T')) return false;
  int hour = 0, minute = 0, second = 0, used = 0;
  const char* clock = text.c_str() + 1;
  // The form with seconds is tried first. If it fails the clock is read again without them, and a
  // bad remainder such as ":xx" is then refused as an offset.
  if (std::sscanf(clock, "%2d:%2d:%2d%n", &hour, &minute, &second, &used) != 3) {
    second = 0;
    if (std::sscanf(clock, "%2d:%2d%n", &hour, &minute, &used) != 2) return false;
  } else if (clock[used] == '.' && IsDigit(clock[used + 1])) {
    // Skips the fraction without rounding, so 08:00:00.9 stays 08:00:00.
    for (++used; IsDigit(clock[used]);) ++used;  // whole seconds are what a device knows
  }
  // An empty remainder leaves the offset unset, which means local time; "Z" sets it to 0, which
  // does lead to a conversion.
  const std::string zone = clock + used;
  if (zone == "Z") {
    *offset = 0;
  } else if (!zone.empty()) {
    int64_t east = 0;
    if (!ScanOffset(zone, &east)) return false;
    *offset = east;
  }
  time->hour = hour;
  time->minute = minute;
  time->second = second;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // January and February count to the year before, so that a leap day comes last in its year.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Months run from March as 0; for April (153 * 1 + 2) / 5 = 31 days lie before it.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days. For 1970-01-01 the era is 4 and the day in it 135080: 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

int64_t CalendarSeconds(const HostTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The zone's offset from UTC at that local time, in seconds.
int64_t ZoneOffset(const HostTime& time) { return CalendarSeconds(time) - LocalEpoch(time); }

// 19800 seconds are 330 minutes, shown as +05:30. The sign is taken off first so that division and
// remainder work on a positive number.
std::string OffsetText(int64_t offset, const char* separator) {
  const char sign = offset < 0 ? '-' : '+';
  const long long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02lld%s%02lld", sign, minutes / 60, separator, minutes % 60);
  return text;
}

std::string Formatted(const HostTime& t, char between) {
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld:%02lld:%02lld", static_cast<long long>(t.year),
                static_cast<long long>(t.month), static_cast<long long>(t.day), between, static_cast<long long>(t.hour),
                static_cast<long long>(t.minute), static_cast<long long>(t.second));
  return text;
}

// CLI11 takes an empty string as success and other text as the error message.
std::string Check(bool valid, const char* form) { return valid ? std::string() : std::string("expected ") + form; }

}  // namespace

std::optional<HostTime> ParseDateTime(const std::string& text) {
  HostTime time{};
  std::string rest;
  std::optional<int64_t> offset;
  if (!ScanDate(text, &time, &rest)) return std::nullopt;
  if (!rest.empty() && !ScanClock(rest, &time, &offset)) return std::nullopt;
  if (!ValidCalendar(time)) return std::nullopt;
  // 08:00 with +08:00 is 00:00 UTC, so the offset is subtracted before going to local time. The
  // result is checked again, as the conversion can fail or leave the range of years.
  if (offset) return Valid(LocalTime(CalendarSeconds(time) - *offset));
  return time;
}

std::optional<HostTime> ParseDate(const std::string& text) {
  HostTime time{};
  std::string rest;
  if (!ScanDate(text, &time, &rest) || !rest.empty()) return std::nullopt;
  return Valid(time);
}

std::optional<HostTime> ParseMonth(const std::string& text) {
  int year = 0, month = 0, used = 0;
  // Anything after the month is refused, so a full date is not taken for a month. At the end of
  // the text the index reaches its closing null.
  if (std::sscanf(text.c_str(), "%4d-%2d%n", &year, &month, &used) != 2 || text[static_cast<size_t>(used)] != '\0')
    return std::nullopt;
  return Valid(HostTime{0, year, month, 1, 0, 0, 0});
}

int64_t LocalEpoch(const HostTime& time) {
  std::tm calendar{};
  calendar.tm_year = static_cast<int>(time.year - 1900);
  calendar.tm_mon = static_cast<int>(time.month - 1);
  calendar.tm_mday = static_cast<int>(time.day);
  calendar.tm_hour = static_cast<int>(time.hour);
  calendar.tm_min = static_cast<int>(time.minute);
  calendar.tm_sec = static_cast<int>(time.second);
  // -1 lets mktime decide whether daylight saving time applies at that date.
  calendar.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&calendar));
}

HostTime LocalTime(int64_t epoch) {
  const auto when = static_cast<std::time_t>(epoch);
  const std::tm* local = std::localtime(&when);
  // A zeroed time marks the failure; it is not a valid calendar date.
  if (local == nullptr) return HostTime{};
  return HostTime{
      0, local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec};
}

HostTime Now() { return LocalTime(static_cast<int64_t>(std::time(nullptr))); }

std::string TimeText(const HostTime& time) { return Formatted(time, ' ') + " " + OffsetText(ZoneOffset(time), ":"); }

std::string IsoTime(const HostTime& time) { return Formatted(time, 'T') + OffsetText(ZoneOffset(time), ":"); }

// The date takes the first ten characters, given a four-digit year.
std::string DateText(const HostTime& time) { return Formatted(time, ' ').substr(0, 10); }

// Rounds to whole seconds before splitting, so 59.6 becomes 1:00 and not 0:60. Zero, negative and
// NaN input show 0:00.
std::string DurationText(double seconds) {
  const long long whole = seconds > 0 ? static_cast<long long>(seconds + 0.5) : 0;
  char text[32];
  if (whole >= 3600) std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::string CheckDateTime(const std::string& text) {
  return Check(ParseDateTime(text).has_value(),
               "a time YYYY-MM-DD HH:MM[:SS[.fff]] (local), or ISO 8601 with T and Z or an offset "
               "(2024-05-01T08:00:00+08:00)");
}
std::string CheckDate(const std::string& text) { return Check(ParseDate(text).has_value(), "a date YYYY-MM-DD"); }
std::string CheckMonth(const std::string& text) { return Check(ParseMonth(text).has_value(), "a month YYYY-MM"); }

}  // namespace host
