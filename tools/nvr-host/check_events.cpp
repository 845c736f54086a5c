// The check's steps around the login's message callback (a snapshot, the alarm subscription),
// the device log, video losses and the PTZ lists.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "alarm_listen.h"
#include "check.h"
#include "progress.h"
#include "steps.h"
#include "stream_headers.h"
#include "times.h"

namespace host {

namespace {

// Both the room offered to the export for one page and the limit on the count it gives back.
constexpr int64_t kLogPage = 10;
constexpr int32_t kMaxVideoLosses = 1024;
// 604800 seconds, the span that the texts below call the last 7 days.
constexpr int64_t kWeekSeconds = 7 * 24 * 3600;

// What the message callback received; it runs on vendor threads, and for a snapshot on the
// thread of SDK_ManualSnap.
class Messages {
 public:
  // Static, so that it can be registered as a plain function; the object comes back through the
  // user pointer given at the subscription. Message types not named here are ignored.
  static int64_t OnMessage(int32_t type, void* record, void* user) {
    if (record == nullptr || user == nullptr) return 0;
    auto* messages = static_cast<Messages*>(user);
    if (type == NVR_MESSAGE_SNAPSHOT)
      messages->KeepSnapshot(*static_cast<const SnapshotMessage*>(record));
    else if (type == NVR_MESSAGE_ALARM_STATE)
      ++messages->states_;
    else if (type == NVR_MESSAGE_EVENT)
      ++messages->events_;
    else if (type == NVR_MESSAGE_EVENT_PICTURE)
      ++messages->pictures_;
    return 0;
  }

  // Swapping hands the picture out once and leaves the store empty, so an empty result means that
  // none arrived since the last call.
  std::vector<uint8_t> TakeSnapshot() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<uint8_t> taken;
    taken.swap(snapshot_);
    return taken;
  }
  uint64_t States() const { return states_.load(); }
  uint64_t Events() const { return events_.load(); }
  uint64_t Pictures() const { return pictures_.load(); }

 private:
  void KeepSnapshot(const SnapshotMessage& message) {
    // A message without a picture leaves the one already kept in place.
    if (message.jpeg == nullptr) return;
    std::lock_guard<std::mutex> guard(lock_);
    // Copies the bytes, so the kept picture does not depend on the sender's buffer once the
    // callback has returned. A later picture replaces an earlier one.
    snapshot_.assign(message.jpeg, message.jpeg + message.length);
  }

  // Guards the snapshot only; the counters are atomic and are read without it.
  std::mutex lock_;
  std::vector<uint8_t> snapshot_;
  std::atomic<uint64_t> states_{0};
  std::atomic<uint64_t> events_{0};
  std::atomic<uint64_t> pictures_{0};
};

// Static: the subscription lasts until the logout, past the steps.
Messages& Subscribed(CheckRun& run) {
  static Messages messages;
  const auto subscribe = Have(run.session.api.SetMessCallback, "SDK_SetMessCallback");
  // Registers once per run, whichever step comes first. The flag is set only after Check has
  // passed, so after a refusal the next step tries again.
  if (!run.messagesSubscribed)
    Check("SDK_SetMessCallback", subscribe(run.session.loginId, &Messages::OnMessage, &messages));
  run.messagesSubscribed = true;
  return messages;
}

void LastWeek(HostTime* from, HostTime* to) {
  // Both ends come from one reading of the clock, so they lie exactly a week apart.
  const int64_t now = LocalEpoch(Now());
  *from = LocalTime(now - kWeekSeconds);
  *to = LocalTime(now);
}

Figure DeviceLogStep(CheckRun& run, int32_t) {
  const HostApi& api = run.session.api;
  const auto start = Have(api.StartQueryLog, "SDK_StartQueryLog");
  const auto next = Have(api.QueryNextLog, "SDK_QueryNextLog");
  const auto stop = Have(api.StopQueryLog, "SDK_StopQueryLog");
  LogQuery query{};
  LastWeek(&query.startTime, &query.stopTime);
  const int64_t handle = Check("SDK_StartQueryLog", start(run.session.loginId, &query));
  std::vector<LogEntry> entries(kLogPage);
  // The page points into entries, which must therefore neither be resized nor go away before the
  // page has been read.
  LogPage page{kLogPage, entries.data(), 0};
  int64_t stopped = 0;
  {
    // Closes the query even when reading the page is refused. The result of closing is kept and
    // judged after the block, where throwing is allowed.
    Finally close([&] { stopped = stop(handle); });
    Check("SDK_QueryNextLog", next(handle, &page));
  }
  if (stopped != 0) Refused("SDK_StopQueryLog", stopped);
  // Limits the reported count to the entries there is room for; zero or less leaves before
  // entries[0] is read.
  const int64_t count = std::min(page.count, kLogPage);
  if (count <= 0) return {"no record in the last 7 days", {{"count", 0}}};
  const LogEntry& first = entries[0];
  const std::string type = DeviceText(first.typeText, sizeof first.typeText);
  return {std::to_string(count) + " records on the first page, the first " + TimeText(first.time) + " " + type,
          {{"count", count}, {"firstTime", IsoTime(first.time)}, {"firstType", type}}};
}

Figure VideoLossStep(CheckRun& run, int32_t channel) {
  const auto query = Have(run.session.api.QueryChannelVideoLostLogs, "SDK_QueryChannelVideoLostLogs");
  HostTime from{};
  HostTime to{};
  LastWeek(&from, &to);
  std::vector<VideoLossLogEntry> entries(kMaxVideoLosses);
  int32_t count = 0;
  Check("SDK_QueryChannelVideoLostLogs", query(run.session.loginId, static_cast<uint32_t>(channel), &from, &to,
                                               entries.data(), kMaxVideoLosses, &count));
  int32_t losses = 0;
  // The smaller bound keeps the index inside the buffer, and a negative count runs no turn.
  // Records with started at 1, 0, 1 make 3 records but 2 losses.
  for (int32_t i = 0; i < std::min(count, kMaxVideoLosses); ++i)
    if (entries[static_cast<size_t>(i)].started != 0) ++losses;
  return {std::to_string(count) + " records in the last 7 days, " + std::to_string(losses) + " losses",
          {{"count", count}, {"losses", losses}}};
}

Figure PresetsStep(CheckRun& run, int32_t channel) {
  const auto query = Have(run.session.api.QueryPresetPointInfo, "SDK_QueryPresetPointInfo");
  auto list = std::make_unique<PresetListRecord>();
  Check("SDK_QueryPresetPointInfo", query(run.session.loginId, channel, list.get()));
  return {std::to_string(list->count) + " presets", {{"presets", list->count}}};
}

// The device refuses the read of a route never defined, so a channel without routes and a
// device without cruises look the same.
Figure CruisesStep(CheckRun& run, int32_t channel) {
  const auto query = Have(run.session.api.QueryLoopInfo, "SDK_QueryLoopInfo");
  auto list = std::make_unique<CruiseListRecord>();
  // Tested directly instead of through Check, so that a negative answer is recorded as not
  // supported and not as a refusal.
  if (query(run.session.loginId, channel, list.get()) < 0)
    throw StepNotSupported("no cruise route could be read: none defined, or no cruises on this channel");
  uint32_t points = 0;
  // Adds up every slot of the list, not just routeCount of them; the list starts zeroed, so slots
  // left untouched add nothing.
  for (const CruiseRouteEntry& route : list->routes) points += route.pointCount;
  return {std::to_string(list->routeCount) + " routes with " + std::to_string(points) + " points",
          {{"routes", list->routeCount}, {"points", points}}};
}

Figure PatternsStep(CheckRun& run, int32_t channel) {
  const auto query = Have(run.session.api.QueryPatternInfo, "SDK_QueryPatternInfo");
  auto list = std::make_unique<PatternListRecord>();
  Check("SDK_QueryPatternInfo", query(run.session.loginId, channel, list.get()));
  return {std::to_string(list->count) + " patterns", {{"patterns", list->count}}};
}

Figure AlarmsStep(CheckRun& run, int32_t) {
  Session& session = run.session;
  // Called only for the test: a missing export ends this step as not supported before anything is
  // subscribed or opened.
  Have(session.api.StartIvaListen, "SDK_StartIvaListen");
  Have(session.api.StopListen, "SDK_StopListen");
  Messages& messages = Subscribed(run);
  // The counters run on from the first subscription, so the step reports differences: 5 events
  // before and 8 after make 3.
  const uint64_t states = messages.States();
  const uint64_t events = messages.Events();
  const uint64_t pictures = messages.Pictures();
  ListenToAlarms(
      session, run.options.seconds, [](int64_t) {}, [] {});
  // The return value of ListenToAlarms is dropped, so an interruption is taken up here, before the
  // counts of a shortened wait become a result.
  StopIfInterrupted();
  const uint64_t newStates = messages.States() - states;
  const uint64_t newEvents = messages.Events() - events;
  const uint64_t newPictures = messages.Pictures() - pictures;
  return {std::to_string(newStates) + " alarm states, " + std::to_string(newEvents) + " events, " +
              std::to_string(newPictures) + " pictures in " + OneDecimal(run.options.seconds) + " s",
          {{"alarmStates", newStates}, {"events", newEvents}, {"pictures", newPictures}}};
}

}  // namespace

Figure SnapshotStep(CheckRun& run, int32_t channel) {
  const auto snap = Have(run.session.api.ManualSnap, "SDK_ManualSnap");
  Messages& messages = Subscribed(run);
  // Throws away a picture left from before, which could otherwise pass as the answer to this
  // request.
  messages.TakeSnapshot();
  SnapshotRequest request{};
  request.channelIndex = channel;
  Check("SDK_ManualSnap", snap(run.session.loginId, &request));
  // No wait is needed, because the callback delivers the picture on this thread, inside
  // SDK_ManualSnap.
  const std::vector<uint8_t> jpeg = messages.TakeSnapshot();
  if (jpeg.empty()) throw StepFailed("no picture reached the message callback");
  const std::optional<PictureSize> size = JpegSize(jpeg.data(), jpeg.size());
  if (!size) throw StepFailed("the picture of " + std::to_string(jpeg.size()) + " bytes is not a JPEG");
  return {std::to_string(size->width) + "x" + std::to_string(size->height) + " JPEG, " +
              ByteText(static_cast<double>(jpeg.size())),
          {{"width", size->width}, {"height", size->height}, {"bytes", jpeg.size()}}};
}

// Two checked channels give ten steps: the log, four for each channel, and the alarms at the end.
void PlanEventSteps(CheckRun& run, std::vector<PlannedStep>* plan) {
  plan->push_back({"device log", -1, &DeviceLogStep});
  for (const int32_t channel : run.channels) {
    plan->push_back({"video loss", channel, &VideoLossStep});
    plan->push_back({"PTZ presets", channel, &PresetsStep});
    plan->push_back({"PTZ cruises", channel, &CruisesStep});
    plan->push_back({"PTZ patterns", channel, &PatternsStep});
  }
  plan->push_back({"alarms", -1, &AlarmsStep});
}

}  // namespace host
