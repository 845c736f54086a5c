/*
 * Plays a recording through the plug-in and steers it: pause, resume, four times the speed, a seek
 * to the middle, then on to the end. The main thread issues the commands, while callbacks on other
 * threads write positions and data counts into one PlaybackReports. FollowUntil links the two
 * sides by waiting for a percentage before the next command is sent. The steps run in a fixed
 * order and the first failure ends them, but a playback that was started is still stopped before
 * the totals are read.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo.h"
#include "hcnetsdk_sim_playback.h"
#include "progress_bar.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kChannelIndex = 0;
constexpr int64_t kPlaybackId = 1;
constexpr size_t kMaxEntries = 64;
constexpr int64_t kSearchTimeoutMs = 5000;
// The simulator plays the whole recording in this much wall time at 1/1.
constexpr int32_t kSpanWallMilliseconds = 12000;
// Used both as the target of the last wait and as the value that OnPosition counts as an end
// report.
constexpr uint64_t kEnd = 100;
constexpr auto kStepLimit = std::chrono::seconds(60);

// What the plug-in reported: positions on its worker thread, data on vendor threads.
struct PlaybackReports {
  // Guards percent and endReports; the two data counters are atomic and are updated without it.
  std::mutex lock;
  std::condition_variable changed;
  uint64_t percent = 0;
  int endReports = 0;
  std::atomic<uint64_t> dataBlocks{0};
  std::atomic<uint64_t> dataBytes{0};
};

int64_t OnPosition(int32_t kind, void* record, void* user) {
  // Other kinds of record must be turned away before the cast below, which relies on the kind.
  if (kind != NVR_MEDIA_PLAYBACK_POSITION || record == nullptr) return 0;
  auto* reports = static_cast<PlaybackReports*>(user);
  const uint64_t percent = static_cast<const PlaybackPosRecord*>(record)->percent;
  {
    std::lock_guard<std::mutex> guard(reports->lock);
    reports->percent = percent;
    // Every report of 100 is counted, not just the first, because the step demands exactly one at
    // the end.
    if (percent == kEnd) ++reports->endReports;
  }
  // Notified after the guard's scope has closed, so the woken thread does not run straight into a
  // held lock.
  reports->changed.notify_all();
  return 0;
}

int64_t OnData(int32_t /*kind*/, void* record, void* user) {
  if (record == nullptr) return 0;
  auto* reports = static_cast<PlaybackReports*>(user);
  // Two separate atomic steps: a reader could see the block counted before its bytes, which is why
  // the totals are printed after the stop call.
  ++reports->dataBlocks;
  reports->dataBytes += static_cast<const MediaDataRecord*>(record)->length;
  return 0;
}

// Shows the position until it reaches `target`; false when it does not within the limit.
bool FollowUntil(PlaybackReports& reports, ProgressBar& bar, uint64_t target, const char* speed) {
  // The limit applies to one wait, not to the whole playback; each call starts a new 60 seconds.
  const auto deadline = Clock::now() + kStepLimit;
  std::unique_lock<std::mutex> guard(reports.lock);
  while (reports.percent < target) {
    if (Clock::now() > deadline) return false;
    const uint64_t shown = reports.percent;
    // Drawing happens without the lock, so that slow terminal output does not hold up OnPosition.
    guard.unlock();
    bar.Show(shown, speed);
    guard.lock();
    // A report that arrives while the bar is being drawn finds nobody waiting. The 40 ms limit
    // makes up for that: the loop looks at percent again even without a notification, and also
    // gets to check the deadline.
    reports.changed.wait_for(guard, std::chrono::milliseconds(40));
  }
  const uint64_t reached = reports.percent;
  guard.unlock();
  // Draws once more, because the loop ends without showing the value that met the target.
  bar.Show(reached, speed);
  return true;
}

uint64_t CurrentPercent(PlaybackReports& reports) {
  std::lock_guard<std::mutex> guard(reports.lock);
  return reports.percent;
}

// Shows the position for a while, e.g. to see that a pause holds it.
void FollowFor(PlaybackReports& reports, ProgressBar& bar, std::chrono::milliseconds span, const char* speed) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    bar.Show(CurrentPercent(reports), speed);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

struct Span {
  HostTime start;
  HostTime stop;
};

// The first recording of channel 0 today, or the last hour when there is none.
Span ChooseSpan(const DemoSession& session) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  HostTime dayStart = LocalTime(now);
  dayStart.hour = dayStart.minute = dayStart.second = 0;
  HostTime dayStop = dayStart;
  dayStop.hour = 23;
  dayStop.minute = dayStop.second = 59;
  std::vector<RecordFileEntry> entries(kMaxEntries);
  int64_t count = 0;
  // The search is optional: ApiAvailable does not ask for it, and without the export the result is
  // -1, which leads to the last hour below.
  const int64_t result =
      session.api.QueryRecordFile != nullptr
          ? session.api.QueryRecordFile(session.loginId, kChannelIndex, 0, 0, &dayStart, &dayStop, entries.size(),
                                        entries.data(), &count, kSearchTimeoutMs, 0, 0, nullptr)
          : -1;
  if (result == 0 && count > 0) {
    const RecordFileEntry& entry = entries[0];
    // The precision limits the output to the field, so a name that fills it without a terminating
    // zero is still printed correctly.
    DemoPrint("  recording %.*s\n", static_cast<int>(strnlen(entry.name, sizeof entry.name)), entry.name);
    return Span{entry.startTime, entry.stopTime};
  }
  DemoPrint("  no recording found today (search result %lld); playing the last hour\n",
              static_cast<long long>(result));
  // The hour is subtracted in epoch seconds before the conversion, so at 00:20 the span starts at
  // 23:20 of the day before.
  return Span{LocalTime(now - 3600), LocalTime(now)};
}

bool Report(const char* what, int64_t result) {
  DemoPrint("  %-38s %s", what, result == 0 ? "ok\n" : "failed: ");
  if (result != 0) DemoPrint("%lld\n", static_cast<long long>(result));
  return result == 0;
}

// Bundles what the steering steps share. It holds references, so the API table, reports and bar
// must outlive it; Steer creates it on its own stack for that short time.
struct Steering {
  const HostApi& api;
  int64_t handle;
  PlaybackReports& reports;
  ProgressBar& bar;
};

bool PauseAndResume(Steering& play) {
  // Waits for some progress first, so that the pause has a position to hold. With the simulator's
  // 12 seconds at 1/1, 15 percent comes after about 1.8 seconds.
  if (!FollowUntil(play.reports, play.bar, 15, "1/1")) return false;
  play.bar.Break();
  if (!Report("pause (SDK_PausePlayBack)", play.api.PausePlayBack(play.handle, true))) return false;
  const uint64_t pausedAt = CurrentPercent(play.reports);
  FollowFor(play.reports, play.bar, std::chrono::milliseconds(1200), "paused");
  play.bar.Break();
  // The two positions are printed for the reader to compare; a difference does not fail the step.
  DemoPrint("  paused at %llu%%, %llu%% after 1.2 s\n", static_cast<unsigned long long>(pausedAt),
              static_cast<unsigned long long>(CurrentPercent(play.reports)));
  return Report("resume", play.api.PausePlayBack(play.handle, false));
}

bool SpeedUpAndSeek(Steering& play, const Span& span) {
  if (!FollowUntil(play.reports, play.bar, 25, "1/1")) return false;
  play.bar.Break();
  if (!Report("speed 4/1 (SDK_PlayBackScale)", play.api.PlayBackScale(kPlaybackId, play.handle, 4, 1))) return false;
  // At 4/1 the simulator needs about 0.3 seconds for these ten percent, a quarter of the 1.2
  // seconds at 1/1.
  if (!FollowUntil(play.reports, play.bar, 35, "4/1")) return false;
  play.bar.Break();
  // The seek takes a point in time, not a percentage: a span from 1000 to 4600 gives 2800.
  const int64_t middle = (LocalEpoch(span.start) + LocalEpoch(span.stop)) / 2;
  return Report("seek to the middle (SDK_SeekPlayBack)", play.api.SeekPlayBack(kPlaybackId, play.handle, middle, 0));
}

bool PlayToTheEnd(Steering& play) {
  // The speed set in SpeedUpAndSeek still applies here, hence the label.
  if (!FollowUntil(play.reports, play.bar, kEnd, "4/1")) {
    play.bar.Break();
    DemoPrint("  the end was not reported within %lld s\n", static_cast<long long>(kStepLimit.count()));
    return false;
  }
  play.bar.Break();
  DemoPrint("  end of the recording reached\n");
  return true;
}

bool StartStream(const DemoSession& session, int64_t handle) {
  const auto stream = SimFunction<decltype(&sim_playback_stream)>(session.vendor, "sim_playback_stream");
  if (stream == nullptr) return true;  // a real device streams by itself
  DemoPrint("  (the simulator plays the span in %d s of wall time at 1/1)\n", kSpanWallMilliseconds / 1000);
  // Playback exists already at this point; in the simulator this call sets the data going, so it
  // has to come before the first wait for a position.
  return stream(static_cast<int32_t>(handle), kSpanWallMilliseconds) == 0;
}

bool Steer(const DemoSession& session, int64_t handle, PlaybackReports& reports, const Span& span) {
  ProgressBar bar(session.terminal);
  Steering play{session.api, handle, reports, bar};
  // The chain stops at the first step that fails, since each one builds on the state the last one
  // left.
  return StartStream(session, handle) && PauseAndResume(play) && SpeedUpAndSeek(play, span) && PlayToTheEnd(play);
}

bool ApiAvailable(const HostApi& api) {
  return api.StartPlayBackByTimeEx != nullptr && api.StopPlayBack != nullptr && api.PausePlayBack != nullptr &&
         api.PlayBackScale != nullptr && api.SeekPlayBack != nullptr;
}

}  // namespace

bool DemoPlayback(DemoSession& session) {
  PrintHeading("Playback");
  if (!ApiAvailable(session.api)) {
    DemoPrint("  (the plug-in does not export the playback functions)\n");
    return true;
  }
  const Span span = ChooseSpan(session);
  DemoPrint("  channel %lld, %s to %s\n", static_cast<long long>(kChannelIndex), TimeText(span.start).c_str(),
              TimeText(span.stop).c_str());
  // The callbacks get a pointer to this local object, so it has to stay alive as long as the
  // plug-in may call them; the stop call therefore comes before the function returns.
  PlaybackReports reports;
  const int64_t handle =
      session.api.StartPlayBackByTimeEx(kPlaybackId, session.loginId, kChannelIndex, 0, &span.start, &span.stop,
                                        nullptr, &OnPosition, &reports, &OnData, &reports);
  if (handle < 0) {
    DemoPrint("  SDK_StartPlayBackByTimeEx failed: %lld\n", static_cast<long long>(handle));
    return false;
  }
  DemoPrint("  SDK_StartPlayBackByTimeEx: handle %lld\n", static_cast<long long>(handle));
  const bool steered = Steer(session, handle, reports, span);
  // The handle comes first here, whereas PlayBackScale and SeekPlayBack take the playback id
  // first. Both are 64-bit integers, so the compiler would accept them swapped.
  const bool stopped = Report("stop (SDK_StopPlayBack)", session.api.StopPlayBack(handle, kPlaybackId));
  int endReports;
  {
    std::lock_guard<std::mutex> guard(reports.lock);
    endReports = reports.endReports;
  }
  DemoPrint("  received %llu data blocks (%llu bytes), %d end report(s)\n",
              static_cast<unsigned long long>(reports.dataBlocks.load()),
              static_cast<unsigned long long>(reports.dataBytes.load()), endReports);
  // Exactly one end report is required: none means the end was missed, two or more that it was
  // reported repeatedly.
  return steered && stopped && endReports == 1;
}

}  // namespace host
