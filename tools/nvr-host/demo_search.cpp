/*
 * Searches today's recordings on one channel and prints them as a table, then prints this month's
 * calendar with the recorded days in brackets. Both queries are built from a single reading of the
 * date, so they agree even if midnight passes between them. The first fills a list of entries, the
 * second one byte per day. Either may fail without holding back the other, and the step succeeds
 * only if both do, or if an export is missing and it is skipped.
 */
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "demo.h"
#include "steps.h"

namespace host {

namespace {

constexpr int64_t kChannelIndex = 0;
constexpr size_t kMaxEntries = 128;
constexpr int64_t kSearchTimeoutMs = 5000;

std::tm Today() {
  const std::time_t now = std::time(nullptr);
  return *std::localtime(&now);
}

// Adds the offsets of the C calendar: tm_year counts from 1900 and tm_mon from 0, while HostTime
// holds the plain year and month.
HostTime DayTime(const std::tm& day, int64_t hour, int64_t minute, int64_t second) {
  return HostTime{0, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, hour, minute, second};
}

const char* FileTypeText(int64_t type) {
  switch (type) {
    case 1: return "alarm";
    case 2: return "motion";
    case 3: return "alarm+motion";
    case 4: return "scheduled";
    // A type without a text of its own still gets its row in the table.
    default: return "?";
  }
}

const char* SearchFailure(int64_t code) {
  switch (code) {
    case NVR_ERR_SEARCH: return "the search failed";
    case NVR_ERR_SEARCH_STALLED: return "the device stalled past the time-out";
    case -1: return "rejected argument";
    default: return "unexpected result";
  }
}

std::string TimeText(const HostTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(time.hour),
                static_cast<long long>(time.minute), static_cast<long long>(time.second));
  return text;
}

// The count must not exceed the size of the vector, as entries are read by index without a check.
// SearchToday gives the plug-in that size as the limit.
void PrintEntries(const std::vector<RecordFileEntry>& entries, int64_t count) {
  DemoPrint("  %-3s %-36s %-12s %-8s %-8s %10s\n", "#", "name", "type", "start", "stop", "size KiB");
  for (int64_t i = 0; i < count; ++i) {
    const RecordFileEntry& entry = entries[static_cast<size_t>(i)];
    const std::string name = Printable(entry.name, sizeof entry.name);
    DemoPrint("  %-3lld %-36s %-12s %-8s %-8s %10llu\n", static_cast<long long>(i + 1), name.c_str(),
                FileTypeText(entry.fileType), TimeText(entry.startTime).c_str(), TimeText(entry.stopTime).c_str(),
                static_cast<unsigned long long>(entry.sizeKiB));
  }
}

bool SearchToday(const DemoSession& session, const std::tm& today) {
  const HostTime start = DayTime(today, 0, 0, 0);
  const HostTime stop = DayTime(today, 23, 59, 59);
  DemoPrint("  channel %lld, %04d-%02d-%02d 00:00:00 to 23:59:59, all file types, main stream\n",
              static_cast<long long>(kChannelIndex), today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
  std::vector<RecordFileEntry> entries(kMaxEntries);
  int64_t count = 0;
  const int64_t result = session.api.QueryRecordFile(session.loginId, kChannelIndex, 0, 0, &start, &stop,
                                                     entries.size(), entries.data(), &count, kSearchTimeoutMs, 0, 0,
                                                     nullptr);
  if (result != 0) {
    DemoPrint("  SDK_QueryRecordFile failed: %lld (%s)\n", static_cast<long long>(result), SearchFailure(result));
    return false;
  }
  DemoPrint("  %lld recording(s)\n", static_cast<long long>(count));
  // With no recordings the table is left out altogether, header included.
  if (count > 0) PrintEntries(entries, count);
  return true;
}

int DaysInMonth(const std::tm& day) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int year = day.tm_year + 1900;
  // The usual Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day.tm_mon == 1 && leap ? 29 : kDays[day.tm_mon];
}

// 0 for Monday.
int FirstWeekday(const std::tm& day) {
  std::tm first = day;
  first.tm_mday = 1;
  // Noon keeps the date clear of clock changes at night, and the negative flag below lets mktime
  // decide on daylight saving.
  first.tm_hour = 12;
  first.tm_isdst = -1;
  // Called for its side effect: it fills in tm_wday for the first of the month.
  std::mktime(&first);
  // tm_wday starts at 0 for Sunday, but the calendar starts on Monday: Sunday becomes (0 + 6) % 7
  // = 6 and Monday (1 + 6) % 7 = 0.
  return (first.tm_wday + 6) % 7;
}

void PrintCalendar(const std::tm& today, const uint8_t (&days)[32]) {
  char title[32];
  std::strftime(title, sizeof title, "%B %Y", &today);
  DemoPrint("  %s, days with recordings in [ ]\n", title);
  DemoPrint("   Mo  Tu  We  Th  Fr  Sa  Su\n  ");
  const int lead = FirstWeekday(today);
  // Each blank is four columns wide, like a day with or without brackets, so the days stay under
  // their headings.
  for (int i = 0; i < lead; ++i) DemoPrint("    ");
  for (int day = 1; day <= DaysInMonth(today); ++day) {
    // The array counts from 0, so the byte for day 1 is days[0].
    if (days[day - 1] != 0) {
      DemoPrint("[%2d]", day);
    } else {
      DemoPrint(" %2d ", day);
    }
    // Breaks the row after each Sunday. In a month that starts on a Wednesday the lead is 2, so
    // the first break follows day 5. The last day is excepted, because the line end after the loop
    // would otherwise leave an empty row.
    if ((lead + day) % 7 == 0 && day != DaysInMonth(today)) DemoPrint("\n  ");
  }
  DemoPrint("\n");
}

bool ShowMonth(const DemoSession& session, const std::tm& today) {
  const HostTime month = DayTime(today, 0, 0, 0);
  // All days start as not recorded, so a byte the plug-in does not write shows no brackets.
  uint8_t days[32] = {};
  const int64_t result = session.api.QueryRecordStatus(session.loginId, kChannelIndex, 0, &month, 0, days);
  if (result != 0) {
    DemoPrint("  SDK_QueryRecordStatus failed: %lld\n", static_cast<long long>(result));
    return false;
  }
  PrintCalendar(today, days);
  return true;
}

}  // namespace

bool DemoRecordSearch(DemoSession& session) {
  PrintHeading("Record search");
  if (session.api.QueryRecordFile == nullptr || session.api.QueryRecordStatus == nullptr) {
    DemoPrint("  (the plug-in does not export the record search yet)\n");
    return true;
  }
  const std::tm today = Today();
  const bool searched = SearchToday(session, today);
  DemoPrint("\n");
  // The month is queried first and the earlier result joined afterwards, so a failed search does
  // not hide the calendar.
  return ShowMonth(session, today) && searched;
}

}  // namespace host
