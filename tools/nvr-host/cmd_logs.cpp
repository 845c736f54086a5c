// logs and video-loss: the device log between two times page by page, and a channel's video
// losses and recoveries.
#include <vector>

#include "commands.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

// Holds two commands that query the recorder for a time span and print tables. Both take the span
// from Span, which reads the --from and --to fields they share in g_options. The device log is a
// query handle that RunLogs opens, pages through and closes, with PrintPage showing each page. The
// video losses come from a single call into a fixed-size buffer, so no handle has to be closed.
constexpr int32_t kMaxVideoLosses = 1024;
constexpr int64_t kWeekSeconds = 7 * 24 * 3600;

struct Options {
  std::string from;
  std::string to;
  int64_t page = 10;
  int64_t channel = 0;
} g_options;

// The span of --from and --to; the last seven days when they are not given.
void Span(HostTime* from, HostTime* to) {
  // Read once, so that with both options missing the span is exactly seven days. Each default is
  // applied on its own, and the dereferences below rely on CheckDateTime having accepted the text
  // during parsing.
  const int64_t now = LocalEpoch(Now());
  *from = g_options.from.empty() ? LocalTime(now - kWeekSeconds) : *ParseDateTime(g_options.from);
  *to = g_options.to.empty() ? LocalTime(now) : *ParseDateTime(g_options.to);
  // Equal times pass. Giving just a --to of more than a week ago fails here, because --from then
  // defaults to a week before now.
  if (LocalEpoch(*to) < LocalEpoch(*from)) Fail(kExitUsage, "--to must not be before --from");
}

// The caller must keep count within entries.size(), as the loop indexes without a check of its
// own.
void PrintPage(Session& session, const std::vector<LogEntry>& entries, int64_t count, int64_t number) {
  Table table("log", {{"time", "time"}, {"user", "user"}, {"type", "logType"}, {"information", "info"}});
  for (int64_t i = 0; i < count; ++i) {
    const LogEntry& entry = entries[static_cast<size_t>(i)];
    // A cell made of two values shows the first in the table and carries the second as its data,
    // here the ISO form of the time.
    table.Add({{TimeText(entry.time), IsoTime(entry.time)},
               Text(DeviceText(entry.user, sizeof entry.user)),
               Text(DeviceText(entry.typeText, sizeof entry.typeText)),
               Text(DeviceText(entry.info, sizeof entry.info))});
  }
  session.out.Say("page " + std::to_string(number) + ", " + std::to_string(count) + " record(s)",
                  {{"type", "page"}, {"page", number}, {"count", count}});
  table.Print(session.out);
}

void RunLogs(Session& session) {
  const auto start = Need(session.api.StartQueryLog, "SDK_StartQueryLog");
  const auto next = Need(session.api.QueryNextLog, "SDK_QueryNextLog");
  const auto stop = Need(session.api.StopQueryLog, "SDK_StopQueryLog");
  LogQuery query{};
  Span(&query.startTime, &query.stopTime);
  const int64_t handle = Check("SDK_StartQueryLog", start(session.loginId, &query));
  int64_t stopped = 0;
  {
    // Closes the query on every way out of the block, including an interrupt or a failed page,
    // since the handle was opened just above.
    Finally close([&] { stopped = stop(handle); });
    session.out.Say("device log, " + TimeText(query.startTime) + " to " + TimeText(query.stopTime),
                    {{"type", "logs"}, {"from", IsoTime(query.startTime)}, {"to", IsoTime(query.stopTime)}});
    // One buffer of --page entries serves all pages; PrintPage must be done with a page before the
    // next call overwrites it.
    std::vector<LogEntry> entries(static_cast<size_t>(g_options.page));
    // There is no total to count towards, so the loop runs until a page comes back empty. If the
    // device fills its pages, 25 records at 10 a page print as 10, 10 and 5, and a fourth call
    // ends the loop.
    for (int64_t number = 1;; ++number) {
      StopIfInterrupted();
      std::fill(entries.begin(), entries.end(), LogEntry{});  // keeps the texts terminated
      // Tells the SDK how many entries fit and where they go; the count starts at 0 and is what
      // the call fills in.
      LogPage page{g_options.page, entries.data(), 0};
      Check("SDK_QueryNextLog", next(handle, &page));
      if (page.count <= 0) break;
      // The count comes from the SDK, so it is capped at the buffer's size before it is used as an
      // index limit.
      PrintPage(session, entries, std::min(page.count, g_options.page), number);
    }
  }
  if (stopped != 0) Refused("SDK_StopQueryLog", stopped);
}

void RunVideoLoss(Session& session) {
  const auto query = Need(session.api.QueryChannelVideoLostLogs, "SDK_QueryChannelVideoLostLogs");
  const int32_t channel = ChannelArgument(session, g_options.channel);
  HostTime from{};
  HostTime to{};
  Span(&from, &to);
  std::vector<VideoLossLogEntry> entries(kMaxVideoLosses);
  int32_t count = 0;
  Check("SDK_QueryChannelVideoLostLogs",
        query(session.loginId, static_cast<uint32_t>(channel), &from, &to, entries.data(), kMaxVideoLosses, &count));
  Table table("videoLoss", {{"time", "time"}, {"video", "video"}});
  // Bounded by the buffer as well as by the returned count: a count of 1500 would list 1024 rows,
  // while the headline below still says 1500. A count of zero or less lists nothing.
  for (int32_t i = 0; i < std::min(count, kMaxVideoLosses); ++i) {
    const VideoLossLogEntry& entry = entries[static_cast<size_t>(i)];
    table.Add({{TimeText(entry.time), IsoTime(entry.time)}, Text(entry.started != 0 ? "lost" : "back")});
  }
  session.out.Say(std::to_string(count) + " video loss record(s) of channel " + std::to_string(channel) + ", " +
                      TimeText(from) + " to " + TimeText(to),
                  {{"type", "videoLosses"}, {"channel", channel}, {"count", count}});
  table.Print(session.out);
}

void AddSpan(CLI::App& app) {
  // Both commands bind these options to the same two fields. Checking the text here is what lets
  // Span dereference the parsed time without a test.
  app.add_option("--from", g_options.from, "Start time: local YYYY-MM-DD HH:MM[:SS], or ISO 8601 with Z or an offset (default: a week ago)")->check(&CheckDateTime);
  app.add_option("--to", g_options.to, "Stop time, in the same forms as --from (default: now)")->check(&CheckDateTime);
}

void AddLogOptions(CLI::App& app) {
  AddSpan(app);
  app.add_option("--page", g_options.page, "Records per page")->check(CLI::Range(1, 1000))->capture_default_str();
}

void AddVideoLossOptions(CLI::App& app) {
  app.add_option("--channel", g_options.channel, "Host channel index (from 0)")->required();
  AddSpan(app);
}

const RegisterCommand kLogs{{"logs", "The device log between two times, page by page",
                             "nvr-host logs --from \"2024-05-01 00:00\" --to \"2024-05-02 00:00\" --page 10",
                             &AddLogOptions, &RunLogs}};
const RegisterCommand kVideoLoss{{"video-loss", "A channel's video losses and recoveries",
                                  "nvr-host video-loss --channel 0 --from \"2024-05-01 00:00\"", &AddVideoLossOptions,
                                  &RunVideoLoss}};

}  // namespace

}  // namespace host
