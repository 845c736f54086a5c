// search and calendar: the recordings of one day, and the days of a month that hold recordings.
#include <cstdio>
#include <map>
#include <vector>

#include "commands.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

// Capacity of the result buffer in RunSearch. The query is told this size, and the count it
// returns is clamped to it, so one search lists at most 1024 recordings.
constexpr size_t kMaxEntries = 1024;
constexpr int64_t kSearchTimeoutMs = 10000;

// The keys are the words --type accepts and are repeated in the IsMember check of
// AddSearchOptions. A new type has to go into both places: kFileTypes.at in RunSearch throws for a
// word that is missing here.
const std::map<std::string, int64_t> kFileTypes{
    {"all", 0}, {"alarm", 1}, {"motion", 2}, {"alarm+motion", 3}, {"scheduled", 4}};

// Reverse lookup by a walk over the map. Code 0 is skipped because "all" is a filter for the query
// and not the type of a recording, so 0 gives "?" like an unknown code. The returned pointer
// refers to a key of the constant map and stays valid while the program runs.
const char* FileTypeText(int64_t type) {
  for (const auto& [name, code] : kFileTypes)
    if (code == type && code != 0) return name.c_str();
  return "?";
}

struct SearchOptions {
  int64_t channel = 0;
  std::string day;
  std::string fileType = "all";
  int64_t stream = 0;
} g_search;

struct CalendarOptions {
  int64_t channel = 0;
  std::string month;
} g_calendar;

// Cuts the clock out of the full text by position: in "2024-05-01 08:00:00" the eight characters
// from offset 11 are "08:00:00". A change to the layout of TimeText would break this.
std::string ClockText(const HostTime& time) { return TimeText(time).substr(11, 8); }

// The start and stop cells pair a short clock text with the full ISO time, since the day is
// already known to a reader of the table but not to a program reading single records.
void PrintEntries(Session& session, const std::vector<RecordFileEntry>& entries) {
  Table table("recording", {{"#", "number", Align::kRight},
                            {"name", "name"},
                            {"type", "fileType"},
                            {"start", "start"},
                            {"stop", "stop"},
                            {"size KiB", "sizeKiB", Align::kRight}});
  for (size_t i = 0; i < entries.size(); ++i) {
    const RecordFileEntry& entry = entries[i];
    table.Add({Unsigned(i + 1),
               Text(DeviceText(entry.name, sizeof entry.name)),
               Text(FileTypeText(entry.fileType)),
               {ClockText(entry.startTime), IsoTime(entry.startTime)},
               {ClockText(entry.stopTime), IsoTime(entry.stopTime)},
               Unsigned(entry.sizeKiB)});
  }
  table.Print(session.out);
}

void RunSearch(Session& session) {
  const auto query = Need(session.api.QueryRecordFile, "SDK_QueryRecordFile");
  const int32_t channel = ChannelArgument(session, g_search.channel);
  // The result is dereferenced without a test because CheckDate has already vetted the text when
  // the option was parsed.
  HostTime start = *ParseDate(g_search.day);
  HostTime stop = start;
  // The range ends at the last second of the same day; stop was copied from start, so only the
  // clock fields need to change.
  stop.hour = 23;
  stop.minute = stop.second = 59;
  std::vector<RecordFileEntry> entries(kMaxEntries);
  int64_t count = 0;
  Check("SDK_QueryRecordFile",
        query(session.loginId, channel, g_search.stream, kFileTypes.at(g_search.fileType), &start, &stop,
              entries.size(), entries.data(), &count, kSearchTimeoutMs, 0, 0, nullptr));
  // The clamp comes before the cast: a count of -1 becomes 0 instead of a huge size, and 2000
  // becomes 1024, which is all the buffer can hold. The resize then drops the unused entries.
  entries.resize(static_cast<size_t>(std::clamp<int64_t>(count, 0, kMaxEntries)));
  session.out.Say(std::to_string(entries.size()) + " recording(s) on channel " + std::to_string(channel) + ", " +
                      g_search.day + " (" + g_search.fileType + ")",
                  {{"type", "search"}, {"channel", channel}, {"day", g_search.day}, {"count", entries.size()}});
  if (!entries.empty()) PrintEntries(session, entries);
}

// The month must be 1 to 12, as it indexes the table. 2024 and 2000 are leap years, 1900 is not,
// because a century year counts only when 400 divides it.
int DaysInMonth(int64_t year, int64_t month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// 0 for Monday.
int Weekday(const HostTime& day) {
  // Noon keeps a margin to the change of the UTC day. At UTC+8:00 local noon is 04:00 UTC on the
  // same date, while local midnight would still belong to the day before.
  HostTime noon = day;
  noon.hour = 12;
  const int64_t epoch = LocalEpoch(noon);
  // Day 0 gives 10 % 7 = 3, Thursday when Monday is 0. For 2024-05-01 the day number is 19844, the
  // remainder 6, and 16 % 7 = 2, Wednesday.
  return static_cast<int>(((epoch / 86400) % 7 + 10) % 7);  // 1970-01-01 was a Thursday
}

// The flags are indexed from 0, so days[0] belongs to the 1st. JSON mode writes a record for every
// day of the month, also for those without recordings; text mode draws a calendar with weeks from
// Monday.
void PrintMonth(Session& session, const HostTime& month, const uint8_t (&days)[32]) {
  const int count = DaysInMonth(month.year, month.month);
  if (session.out.JsonMode()) {
    for (int day = 1; day <= count; ++day) {
      HostTime date = month;
      date.day = day;
      session.out.Record({{"type", "day"}, {"date", DateText(date)}, {"recordings", days[day - 1] != 0}});
    }
    return;
  }
  session.out.Line("  " + g_calendar.month + ", days with recordings in [ ]");
  session.out.Line("   Mo  Tu  We  Th  Fr  Sa  Su");
  // The number of empty cells before the 1st. This needs month to carry day 1.
  const int lead = Weekday(month);
  std::string line = "  " + std::string(static_cast<size_t>(lead) * 4, ' ');
  for (int day = 1; day <= count; ++day) {
    char cell[8];
    std::snprintf(cell, sizeof cell, days[day - 1] != 0 ? "[%2d]" : " %2d ", day);
    line += cell;
    // A row ends on Sunday or with the last day. In May 2024 lead is 2, so the first row closes
    // after day 5, as 2 + 5 = 7. The trim of trailing blanks stops at the latest at a digit, since
    // a row holds at least one day.
    if ((lead + day) % 7 == 0 || day == count) {
      while (line.back() == ' ') line.pop_back();
      session.out.Line(line);
      line = "  ";
    }
  }
}

void RunCalendar(Session& session) {
  const auto query = Need(session.api.QueryRecordStatus, "SDK_QueryRecordStatus");
  const int32_t channel = ChannelArgument(session, g_calendar.channel);
  const HostTime month = *ParseMonth(g_calendar.month);
  // Zeroed first, so a day the query leaves untouched shows as one without recordings.
  uint8_t days[32] = {};
  Check("SDK_QueryRecordStatus", query(session.loginId, channel, 0, &month, 0, days));
  PrintMonth(session, month, days);
}

void AddSearchOptions(CLI::App& app) {
  app.add_option("--channel", g_search.channel, "Host channel index (from 0)")->required();
  app.add_option("--day", g_search.day, "Local day YYYY-MM-DD")->required()->check(&CheckDate);
  app.add_option("--type", g_search.fileType, "File type")
      ->check(CLI::IsMember({"all", "alarm", "motion", "alarm+motion", "scheduled"}))
      ->capture_default_str();
  app.add_option("--stream", g_search.stream, "0 main, 1 sub, 2 third stream")
      ->check(CLI::Range(0, 2))
      ->capture_default_str();
}

void AddCalendarOptions(CLI::App& app) {
  app.add_option("--channel", g_calendar.channel, "Host channel index (from 0)")->required();
  app.add_option("--month", g_calendar.month, "Month YYYY-MM")->required()->check(&CheckMonth);
}

const RegisterCommand kSearch{{"search", "The recordings of a channel on one day",
                               "nvr-host search --channel 0 --day 2024-05-01", &AddSearchOptions, &RunSearch}};
const RegisterCommand kCalendar{{"calendar", "The days of a month with recordings on a channel",
                                 "nvr-host calendar --channel 0 --month 2024-05", &AddCalendarOptions, &RunCalendar}};

}  // namespace

}  // namespace host
