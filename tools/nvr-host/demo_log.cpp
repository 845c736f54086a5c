/*
 * Prints a device's log and one channel's video-loss history for the past week as tables on the
 * terminal. A log search runs through a handle: the start call opens it, each further call fills
 * one page until an empty page comes, and the stop call closes it, also after a page has failed.
 * The video-loss query needs no handle and answers in one call. Both parts use the same Week, and
 * with the exports present the step succeeds only if both parts do.
 */
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "demo.h"
#include "host_platform.h"
#include "steps.h"

namespace host {

namespace {

constexpr int64_t kPageSize = 10;
constexpr int kPagesShown = 3;
constexpr int kDaysBack = 6;
constexpr uint32_t kVideoLossChannelIndex = 0;
constexpr int32_t kMaxVideoLosses = 64;
constexpr size_t kUserColumns = 10;
constexpr size_t kTypeColumns = 26;

// From midnight six days ago to the end of today: the week the simulated recorder has logged.
struct Week {
  HostTime start;
  HostTime stop;
};

// Converts from the C calendar, where years count from 1900 and months from 0: tm_year 125 and
// tm_mon 0 become year 2025, month 1.
HostTime CalendarTime(const std::tm& day, int64_t hour, int64_t minute, int64_t second) {
  return HostTime{0, day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, hour, minute, second};
}

Week LastWeek() {
  const std::time_t now = std::time(nullptr);
  // localtime returns a pointer to storage shared between calls, so the value is copied at once.
  std::tm first = *std::localtime(&now);
  const std::tm today = first;
  // The day may drop to zero or below; mktime then carries it into the month before. On 3 March
  // the day becomes -3, which is 25 February in a common year.
  first.tm_mday -= kDaysBack;
  first.tm_hour = 12;  // clear of daylight-saving changes at night
  // A negative flag makes mktime work out whether daylight saving applies on the new date instead
  // of keeping today's setting.
  first.tm_isdst = -1;
  std::mktime(&first);
  return Week{CalendarTime(first, 0, 0, 0), CalendarTime(today, 23, 59, 59)};
}

std::string TimeText(const HostTime& time) {
  char text[32];
  // A four-digit year gives 19 characters, the width of the time column in both tables.
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(time.year),
                static_cast<long long>(time.month), static_cast<long long>(time.day), static_cast<long long>(time.hour),
                static_cast<long long>(time.minute), static_cast<long long>(time.second));
  return text;
}

// Pads by terminal columns: the type texts are Chinese.
std::string Padded(std::string text, size_t columns) {
  const size_t width = DisplayWidth(text);
  // The test keeps the unsigned subtraction from wrapping when the text is already wider; such a
  // text is kept whole and pushes the next column right. A text eight columns wide padded to 26
  // gets 18 spaces, whatever its length in bytes.
  if (width < columns) text.append(columns - width, ' ');
  return text;
}

void PrintLogHeader() {
  DemoPrint("  %-19s  %s  %s  %s\n", "time", Padded("user", kUserColumns).c_str(),
              Padded("type", kTypeColumns).c_str(), "information");
}

void PrintLogEntry(const LogEntry& entry) {
  // The field size goes along with each text, so that reading can stop at the end of the field.
  const std::string user = Printable(entry.user, sizeof entry.user);
  DemoPrint("  %-19s  %s  %s  %s\n", TimeText(entry.time).c_str(),
              Padded(user.empty() ? "-" : user, kUserColumns).c_str(),
              Padded(Printable(entry.typeText, sizeof entry.typeText), kTypeColumns).c_str(),
              Printable(entry.info, sizeof entry.info).c_str());
}

// Reads the search page by page; the first pages are shown, the rest only counted.
bool PageThroughLog(const DemoSession& session, int64_t handle) {
  std::vector<LogEntry> entries(kPageSize);
  int64_t total = 0;
  // The loop ends on an empty page, not on a short one. With 34 entries the pages hold 10, 10, 10
  // and 4, and the fifth call returns none; pages 1 to 3 are printed, page 4 prints the notice,
  // and the total is 34.
  for (int page = 1;; ++page) {
    entries.assign(kPageSize, LogEntry{});  // the last byte of each text is left as it was
    LogPage request{kPageSize, entries.data(), 0};
    const int64_t result = session.api.QueryNextLog(handle, &request);
    if (result != 0) {
      DemoPrint("  SDK_QueryNextLog failed on page %d: %lld\n", page, static_cast<long long>(result));
      return false;
    }
    if (request.count == 0) break;
    total += request.count;
    if (page <= kPagesShown) {
      DemoPrint("  page %d\n", page);
      PrintLogHeader();
      for (int64_t i = 0; i < request.count; ++i) PrintLogEntry(entries[static_cast<size_t>(i)]);
    } else if (page == kPagesShown + 1) {
      DemoPrint("  (further pages read, not shown)\n");
    }
  }
  DemoPrint("  %lld log entries in all, %lld a page\n", static_cast<long long>(total),
              static_cast<long long>(kPageSize));
  return true;
}

bool ShowLog(const DemoSession& session, const Week& week) {
  DemoPrint("  %s to %s, every type\n", TimeText(week.start).c_str(), TimeText(week.stop).c_str());
  const LogQuery query{0, week.start, week.stop};
  const int64_t handle = session.api.StartQueryLog(session.loginId, &query);
  // Zero counts as a valid handle; only negative values are errors.
  if (handle < 0) {
    DemoPrint("  SDK_StartQueryLog failed: %lld\n", static_cast<long long>(handle));
    return false;
  }
  // The result is kept rather than returned, so that the search is also stopped after a failed
  // page.
  const bool read = PageThroughLog(session, handle);
  const int64_t stopped = session.api.StopQueryLog(handle);
  if (stopped != 0) DemoPrint("  SDK_StopQueryLog failed: %lld\n", static_cast<long long>(stopped));
  return read && stopped == 0;
}

bool ShowVideoLosses(const DemoSession& session, const Week& week) {
  std::vector<VideoLossLogEntry> entries(kMaxVideoLosses);
  int32_t count = 0;
  // The entry limit matches the size of the vector, so the two must change together.
  const int64_t result = session.api.QueryChannelVideoLostLogs(session.loginId, kVideoLossChannelIndex, &week.start,
                                                               &week.stop, entries.data(), kMaxVideoLosses, &count);
  if (result != 0) {
    DemoPrint("  SDK_QueryChannelVideoLostLogs failed: %lld\n", static_cast<long long>(result));
    return false;
  }
  DemoPrint("  video-loss history of channel %u: %d record(s)\n", kVideoLossChannelIndex, count);
  for (int32_t i = 0; i < count; ++i) {
    const VideoLossLogEntry& entry = entries[static_cast<size_t>(i)];
    DemoPrint("  %-19s  %s\n", TimeText(entry.time).c_str(), entry.started != 0 ? "video lost" : "video back");
  }
  return true;
}

}  // namespace

bool DemoDeviceLog(DemoSession& session) {
  PrintHeading("Device log");
  if (session.api.StartQueryLog == nullptr || session.api.QueryNextLog == nullptr ||
      session.api.StopQueryLog == nullptr || session.api.QueryChannelVideoLostLogs == nullptr) {
    DemoPrint("  (the plug-in does not export the log search yet)\n");
    // A missing export counts as a skipped step, not as a failure.
    return true;
  }
  const Week week = LastWeek();
  const bool shown = ShowLog(session, week);
  DemoPrint("\n");
  // The call stands before the && so that the history is shown even when the log search failed.
  return ShowVideoLosses(session, week) && shown;
}

}  // namespace host
