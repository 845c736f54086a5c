// The check's steps of a channel's media: live view, record search and calendar, playback and a
// download of the newest recording.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>

#include "check.h"
#include "host_platform.h"
#include "media_sink.h"
#include "progress.h"
#include "simulated_device.h"
#include "steps.h"
#include "stream_headers.h"
#include "times.h"

namespace host {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Handed to the start call along with the login. The playback and download ids below go to both
// the start and the stop call of their step, so the two have to agree.
constexpr int64_t kStreamTag = 1;
constexpr int32_t kMainStream = 0;
constexpr int64_t kPlaybackId = 1;
constexpr int64_t kDownloadId = 1;
constexpr int64_t kAllTypes = 0;
// Sizes the buffer a search fills and caps the count taken from the answer, so a day with more
// recordings than this is cut to 1024 entries.
constexpr size_t kMaxRecordings = 1024;
constexpr int64_t kSearchTimeoutMs = 10000;
// 1 MiB, 1048576 bytes. A download is followed only this far, so the step's length does not depend
// on the size of the recording.
constexpr uint64_t kDownloadBytes = 1u << 20;
constexpr uint64_t kEnd = 100;
constexpr auto kPollPeriod = std::chrono::milliseconds(50);
// Counted from the last change of the byte count, so a slow download that keeps delivering is
// never cut off by it.
constexpr auto kDownloadStallLimit = std::chrono::seconds(30);
// The simulated device plays a recording in this much wall time at 1/1.
constexpr int32_t kSimulatedSpanMs = 12000;
constexpr int kTempFileAttempts = 8;

// Uses the steady clock, so a change of the computer's wall time during a step does not distort a
// delay or a rate.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// What the stream's own headers say, and when its first key frame arrived.
class StreamProbe final : public StreamWatcher {
 public:
  // The delay counts from construction. The steps build the probe before the start call, so the
  // time that call takes is part of the reported delay.
  StreamProbe() : opened_(Clock::now()) {}

  void OnStreamData(const uint8_t* data, uint64_t length) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Each true from Feed overwrites the delay, so reporting the first key frame rests on Feed
    // returning true once only.
    if (inspector_.Feed(data, static_cast<size_t>(length))) keyFrameDelay_ = SecondsSince(opened_);
  }

  // "key frame after 0.1 s, H.264 320x180 15 fps" and the same as values.
  std::string Describe(Json* values) {
    // Takes the same lock as OnStreamData, so the format and the delay are read as one consistent
    // state even if data still arrives on another thread.
    std::lock_guard<std::mutex> guard(lock_);
    const VideoFormat& format = inspector_.Format();
    std::string text = keyFrameDelay_ ? "key frame after " + OneDecimal(*keyFrameDelay_) + " s" : "no key frame";
    (*values)["keyFrameSeconds"] = keyFrameDelay_ ? Json(*keyFrameDelay_) : Json(nullptr);
    // Without a codec the size and frame rate mean nothing, so those values are left out
    // altogether. The key frame value is already set by then, null when no key frame came.
    if (format.codec.empty()) return text + ", no parameter set in the stream";
    text += ", " + format.codec + " " + std::to_string(format.width) + "x" + std::to_string(format.height);
    text += format.framesPerSecond > 0 ? " " + OneDecimal(format.framesPerSecond) + " fps" : ", no frame rate in it";
    (*values)["codec"] = format.codec;
    (*values)["width"] = format.width;
    (*values)["height"] = format.height;
    (*values)["framesPerSecond"] = format.framesPerSecond > 0 ? Json(format.framesPerSecond) : Json(nullptr);
    return text;
  }

 private:
  // Guards inspector_ and keyFrameDelay_. opened_ is const and needs no lock.
  std::mutex lock_;
  StreamInspector inspector_;
  const Clock::time_point opened_;
  std::optional<double> keyFrameDelay_;
};

// Rounds up, so the simulated stream lasts at least as long as the step follows it: 2.5 seconds
// gives 3.
int64_t WholeSeconds(double seconds) { return static_cast<int64_t>(std::ceil(seconds)); }

std::string BlocksText(const MediaSink& sink) {
  return std::to_string(sink.Blocks()) + " blocks, " + ByteText(static_cast<double>(sink.Bytes()));
}

// Both exports are looked up before anything is opened, so a missing stop export shows up before
// there is a stream that could not be closed. The figure is built only after the stream has been
// stopped, from the counters of the sink and what the probe saw.
Figure LiveViewStep(CheckRun& run, int32_t channel) {
  Session& session = run.session;
  const auto start = Have(session.api.StartRealPlay, "SDK_StartRealPlay");
  const auto stop = Have(session.api.StopRealPlay, "SDK_StopRealPlay");
  // Declared before the sink, which keeps a pointer to it, so the probe is destroyed after the
  // sink. Both outlive the inner block that stops the stream.
  StreamProbe probe;
  MediaSink sink(nullptr);
  sink.Watch(&probe);
  const int64_t handle = Check("SDK_StartRealPlay", start(session.loginId, kStreamTag, channel, kMainStream, &sink,
                                                          nullptr, &MediaSink::OnMedia));
  // Lives outside the block because the closing action writes it on leaving the block and the
  // result is looked at only afterwards.
  int64_t stopped = 0;
  {
    // Set up as soon as the handle exists, so the stream is stopped however the block is left,
    // also when following it throws or the user interrupts.
    Finally close([&] { stopped = stop(handle); });
    SimulateLiveStream(session.vendor, handle, WholeSeconds(run.options.seconds));
    Meter meter(session.out, "live");
    Follow(run.options.seconds, [&] { meter.Update(sink.Blocks(), sink.Bytes()); });
    meter.Finish();
    StopIfInterrupted();
  }
  // Here any code but zero counts as a refusal, and it is reported ahead of missing data.
  if (stopped != 0) Refused("SDK_StopRealPlay", stopped);
  if (sink.Blocks() == 0) throw StepFailed("no data in " + OneDecimal(run.options.seconds) + " s");
  Figure figure{BlocksText(sink), {{"blocks", sink.Blocks()}, {"bytes", sink.Bytes()}}};
  // Describe adds its own values to the figure's object, next to blocks and bytes.
  figure.text += ", " + probe.Describe(&figure.values);
  return figure;
}

HostTime StartOfDay(HostTime day) {
  day.hour = day.minute = day.second = 0;
  return day;
}

// The last second of the day, 23:59:59, so that with StartOfDay the search range covers one
// calendar day and does not reach into the next.
HostTime EndOfDay(HostTime day) {
  day.hour = 23;
  day.minute = day.second = 59;
  return day;
}

// The hour, minute and second of the given day do not matter, since both ends of the range are set
// here. An empty result means the query was accepted but found nothing; a refused query goes
// through Check instead.
std::vector<RecordFileEntry> SearchDay(CheckRun& run, int32_t channel, const HostTime& day) {
  const auto query = Have(run.session.api.QueryRecordFile, "SDK_QueryRecordFile");
  const HostTime from = StartOfDay(day);
  const HostTime to = EndOfDay(day);
  // The buffer has its full size before the call because the device library writes straight into
  // it; its size is passed along as the limit.
  std::vector<RecordFileEntry> entries(kMaxRecordings);
  int64_t count = 0;
  Check("SDK_QueryRecordFile", query(run.session.loginId, channel, kMainStream, kAllTypes, &from, &to, entries.size(),
                                     entries.data(), &count, kSearchTimeoutMs, 0, 0, nullptr));
  // The reported count is not taken as it is: -1 becomes 0 and 5000 becomes 1024, so resize
  // neither wraps to a huge size nor adds entries that were not filled.
  entries.resize(static_cast<size_t>(std::clamp<int64_t>(count, 0, kMaxRecordings)));
  return entries;
}

// Newest means the latest stop time, not the latest start. On a tie the earlier entry in the list
// wins, and an empty list gives no value.
std::optional<RecordFileEntry> Newest(const std::vector<RecordFileEntry>& entries) {
  const auto newest = std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return LocalEpoch(a.stopTime) < LocalEpoch(b.stopTime);
  });
  if (newest == entries.end()) return std::nullopt;
  // Returned as a copy, so the result stays valid when the list was a temporary, as in the search
  // of yesterday.
  return *newest;
}

std::string SpanText(const RecordFileEntry& entry) {
  return TimeText(entry.startTime) + " to " + TimeText(entry.stopTime);
}

// Today's recordings; the newest (of yesterday when today has none yet) is what playback and
// download take.
Figure RecordSearchStep(CheckRun& run, int32_t channel) {
  const HostTime today = Now();
  const std::vector<RecordFileEntry> found = SearchDay(run, channel, today);
  std::optional<RecordFileEntry> newest = Newest(found);
  // Going back 86400 seconds only has to land on the day before, as SearchDay replaces the time of
  // day.
  if (!newest) newest = Newest(SearchDay(run, channel, LocalTime(LocalEpoch(today) - 24 * 3600)));
  // This entry is how playback and download get their recording. When neither day has one nothing
  // is stored, and those steps are skipped through NewestOf.
  if (newest) run.newestRecording[channel] = *newest;
  // The count covers today alone, so it can be 0 while the text still names a newest recording,
  // one of yesterday.
  Figure figure{std::to_string(found.size()) + " recordings today", {{"count", found.size()}}};
  if (newest) {
    figure.text += ", the newest " + SpanText(*newest);
    figure.values["newest"] = {
        {"start", IsoTime(newest->startTime)}, {"stop", IsoTime(newest->stopTime)}, {"sizeKiB", newest->sizeKiB}};
  }
  return figure;
}

// Steps back one day from the first of the next month and takes the day it lands on. For December
// 2024 that is 1 January 2025 less 24 hours, so 31 December and 31 days; leap years need no rule
// of their own.
int DaysInMonth(int64_t year, int64_t month) {
  HostTime next{};
  next.year = month == 12 ? year + 1 : year;
  next.month = month == 12 ? 1 : month + 1;
  next.day = 1;
  // Noon leaves room on both sides, so a clock change of an hour cannot push the result into a
  // neighbouring day.
  next.hour = 12;
  return static_cast<int>(LocalTime(LocalEpoch(next) - 24 * 3600).day);
}

Figure CalendarStep(CheckRun& run, int32_t channel) {
  const auto query = Have(run.session.api.QueryRecordStatus, "SDK_QueryRecordStatus");
  HostTime month = StartOfDay(Now());
  month.day = 1;
  // One byte a day with index 0 for the first, so the 31st is at index 30. The zeros make a day
  // the call does not fill count as one without recordings.
  uint8_t days[32] = {};
  Check("SDK_QueryRecordStatus", query(run.session.loginId, channel, 0, &month, 0, days));
  // Limits the count to days the month has, so bytes past its end are ignored: for a month of 30
  // days index 30 is not looked at.
  const int count = DaysInMonth(month.year, month.month);
  int withRecordings = 0;
  for (int day = 0; day < count; ++day)
    if (days[day] != 0) ++withRecordings;
  const std::string name = DateText(month).substr(0, 7);
  return {"recordings on " + std::to_string(withRecordings) + " of " + std::to_string(count) + " days of " + name,
          {{"month", name}, {"daysWithRecordings", withRecordings}, {"days", count}}};
}

// Returns a reference into run.newestRecording, so the entry must stay there while a step uses it.
// The record search of the same channel has to run first, otherwise the step is skipped.
const RecordFileEntry& NewestOf(CheckRun& run, int32_t channel) {
  const auto found = run.newestRecording.find(channel);
  if (found == run.newestRecording.end()) throw StepSkipped("the record search found no recording");
  return found->second;
}

// Works like the live view, with the time span of the newest recording in place of a channel's
// current picture. It needs both position reports and data to succeed, and the position reached
// need not be 100 percent, as the step ends after the chosen time.
Figure PlaybackStep(CheckRun& run, int32_t channel) {
  Session& session = run.session;
  const auto start = Have(session.api.StartPlayBackByTimeEx, "SDK_StartPlayBackByTimeEx");
  const auto stop = Have(session.api.StopPlayBack, "SDK_StopPlayBack");
  const RecordFileEntry& recording = NewestOf(run, channel);
  StreamProbe probe;
  MediaSink sink(nullptr);
  sink.Watch(&probe);
  // The same callback and the same sink are registered twice, so one object gathers both the data
  // blocks and the position reports.
  const int64_t handle =
      Check("SDK_StartPlayBackByTimeEx",
            start(kPlaybackId, session.loginId, channel, kMainStream, &recording.startTime, &recording.stopTime,
                  nullptr, &MediaSink::OnMedia, &sink, &MediaSink::OnMedia, &sink));
  int64_t stopped = 0;
  {
    Finally stopPlayback([&] { stopped = stop(handle, kPlaybackId); });
    SimulatePlayback(session.vendor, handle, kSimulatedSpanMs);
    Progress progress(session.out, "playback");
    Follow(run.options.seconds, [&] { progress.Update(static_cast<double>(sink.Percent()), sink.Bytes()); });
    progress.Finish();
    StopIfInterrupted();
  }
  if (stopped != 0) Refused("SDK_StopPlayBack", stopped);
  // Checked before the data, so a playback that delivers neither is reported as lacking position
  // reports.
  if (sink.Reports() == 0) throw StepFailed("no position report in " + OneDecimal(run.options.seconds) + " s");
  if (sink.Blocks() == 0) throw StepFailed("no data in " + OneDecimal(run.options.seconds) + " s");
  Figure figure{std::to_string(sink.Reports()) + " position reports up to " + std::to_string(sink.Percent()) + " %, " +
                    BlocksText(sink),
                {{"positionReports", sink.Reports()},
                 {"percent", sink.Percent()},
                 {"blocks", sink.Blocks()},
                 {"bytes", sink.Bytes()}}};
  figure.text += ", " + probe.Describe(&figure.values);
  return figure;
}

// A file of the tool's own in the temporary folder, made anew and removed when the step ends.
class ScratchFile {
 public:
  ScratchFile() {
    std::random_device random;
    std::error_code ignored;
    const fs::path folder = fs::temp_directory_path(ignored);
    std::string error;
    // Each attempt draws a new random number for the name, so a name that cannot be created is not
    // tried again on purpose. After the eighth failure the last error text is what gets reported.
    for (int attempt = 0; attempt < kTempFileAttempts && stream_ == nullptr; ++attempt) {
      path_ = (folder / ("nvr-host-check-" + std::to_string(random()) + ".dat")).u8string();
      stream_ = CreateNewFile(path_, &error);
    }
    if (stream_ == nullptr) Fail(kExitFailure, "cannot make a temporary file: " + error);
  }
  ~ScratchFile() {
    Close();
    std::error_code ignored;
    fs::remove(fs::u8path(path_), ignored);
  }
  // A copy would close the same stream and remove the same file a second time.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  std::FILE* Stream() const { return stream_; }
  // The bytes written, once closed; exit 1 when the close fails.
  uint64_t Close() {
    if (stream_ != nullptr && std::fclose(stream_) != 0) Fail(kExitFailure, "cannot write " + path_);
    stream_ = nullptr;
    std::error_code error;
    // Asked of the file system after the close has flushed the buffer, so it counts what reached
    // the file. An unreadable size gives 0, which the download step then sees as a mismatch with
    // the bytes received.
    const auto size = fs::file_size(fs::u8path(path_), error);
    return error ? 0 : static_cast<uint64_t>(size);
  }

 private:
  std::string path_;
  std::FILE* stream_ = nullptr;
};

// Percent of the first MiB, or the device's own when the recording ends first.
uint64_t DownloadPercent(const MediaSink& sink) {
  // The larger of the two shares, the first capped at 100. With 262144 bytes received and the
  // device at 10 percent the result is 25. A recording of 307200 bytes stops at 29 by size, and
  // only the device's own 100 percent ends it.
  return std::max<uint64_t>(std::min<uint64_t>(sink.Bytes() * kEnd / kDownloadBytes, kEnd), sink.Percent());
}

// Follows the download to its first MiB or its end; false when it stopped moving before.
bool FollowDownload(Session& session, const MediaSink& sink) {
  Progress progress(session.out, "download");
  uint64_t lastBytes = 0;
  auto lastMove = Clock::now();
  bool moving = true;
  // Ends at 100 percent by either measure, after 30 seconds without a new byte, or when Rest
  // returns false. Only the second makes the result false. Position reports without data do not
  // reset the stall timer.
  while (DownloadPercent(sink) < kEnd) {
    progress.Update(static_cast<double>(DownloadPercent(sink)), sink.Bytes());
    if (sink.Bytes() != lastBytes) {
      lastBytes = sink.Bytes();
      lastMove = Clock::now();
    } else if (Clock::now() - lastMove > kDownloadStallLimit) {
      moving = false;
      break;
    }
    if (!Rest(kPollPeriod)) break;
  }
  // Shows the final position, which the loop does not draw because it ends before updating once
  // the end is reached.
  progress.Update(static_cast<double>(DownloadPercent(sink)), sink.Bytes());
  progress.Finish();
  StopIfInterrupted();
  return moving;
}

// Follows the download into a scratch file, stops it, then compares the size of the closed file
// with the bytes the sink counted. The stop comes first so that the sink's total is settled before
// the comparison.
Figure DownloadStep(CheckRun& run, int32_t channel) {
  Session& session = run.session;
  const auto start = Have(session.api.DownByWithCallback, "SDK_DownByWithCallback");
  const auto stop = Have(session.api.StopDownload, "SDK_StopDownload");
  const RecordFileEntry& recording = NewestOf(run, channel);
  // Declared before the sink that writes to its stream, so the file is closed and removed only
  // after the sink is gone.
  ScratchFile file;
  MediaSink sink(file.Stream());
  const auto started = Clock::now();
  const int64_t handle = Check("SDK_DownByWithCallback",
                               start(kDownloadId, session.loginId, channel, kMainStream, &recording.startTime,
                                     &recording.stopTime, &MediaSink::OnMedia, &sink, &MediaSink::OnMedia, &sink));
  int64_t stopped = 0;
  bool moving = true;
  {
    Finally stopDownload([&] { stopped = stop(handle, kDownloadId); });
    moving = FollowDownload(session, sink);
  }
  // Taken after the stop, so the rate covers the whole time from just before the start call, the
  // stop call included.
  const double seconds = SecondsSince(started);
  if (stopped != 0) Refused("SDK_StopDownload", stopped);
  sink.CheckWritten();
  if (!moving) throw StepFailed("the download stopped moving after " + ByteText(static_cast<double>(sink.Bytes())));
  // Closing here rather than in the destructor gives the size to compare, and the destructor then
  // finds no stream left to close.
  if (file.Close() != sink.Bytes()) throw StepFailed("the data did not all reach the file");
  const double rate = seconds > 0 ? static_cast<double>(sink.Bytes()) / seconds : 0;
  return {ByteText(static_cast<double>(sink.Bytes())) + " at " + ByteText(rate) + "/s, " +
              std::to_string(sink.Reports()) + " progress reports, " + std::to_string(sink.TotalKiB()) +
              " KiB in the recording",
          {{"bytes", sink.Bytes()},
           {"bytesPerSecond", static_cast<uint64_t>(rate)},
           {"progressReports", sink.Reports()},
           {"totalKiB", sink.TotalKiB()}}};
}

}  // namespace

// The order within a channel matters: the record search has to come before playback and download,
// which take the recording it stores.
void PlanMediaSteps(CheckRun& run, std::vector<PlannedStep>* plan) {
  for (const int32_t channel : run.channels) {
    plan->push_back({"live view", channel, &LiveViewStep});
    plan->push_back({"record search", channel, &RecordSearchStep});
    plan->push_back({"calendar", channel, &CalendarStep});
    plan->push_back({"playback", channel, &PlaybackStep});
    plan->push_back({"download", channel, &DownloadStep});
    plan->push_back({"snapshot", channel, &SnapshotStep});
  }
}

}  // namespace host
