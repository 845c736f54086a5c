// Demo steps of a device's schedule and status: one channel's weekly record plan as a grid, the
// disks, the alarm outputs toggled, the channel states and a snapshot saved as a JPEG file.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "demo.h"
#include "device_records.h"
#include "steps.h"

namespace host {

namespace {

constexpr int32_t kPlanChannelIndex = 0;
constexpr int64_t kSnapshotChannelIndex = 0;
constexpr int64_t kToggledOutput = 0;
constexpr const char* kSnapshotName = demo_files::kSnapshot;

// Returns true so that a step without its export counts as skipped; Failed returns false instead.
// Both let a caller print and return in one statement.
bool Missing(const char* name) {
  DemoPrint("  (the plug-in does not export %s yet)\n", name);
  return true;
}

bool Failed(const char* name, int64_t result) {
  DemoPrint("  %s failed: %lld\n", name, static_cast<long long>(result));
  return false;
}

// ---- record plan ------------------------------------------------------------------------------

char TypeMark(int64_t type) {
  switch (type) {
    case 0: return 'S';
    case 1: return 'M';
    case 2: return 'A';
    case 3: return 'E';
    // An unknown type still shows that something is planned for that hour, unlike the dot for
    // none.
    default: return '?';
  }
}

// Tests the middle of the hour, in minutes of the day. A segment from 8:00 to 12:00 is 480 to 720:
// hour 8 has its middle at 510 and is covered, hour 12 at 750 is not. A segment from 8:45 to 9:15
// contains no middle and leaves no mark. An unused segment with equal start and stop covers
// nothing.
bool Covers(const RecordPlanSegment& segment, int hour) {
  const int64_t start = segment.startHour * 60 + segment.startMinute;
  const int64_t stop = segment.stopHour * 60 + segment.stopMinute;
  const int64_t middle = hour * 60 + 30;
  return start < stop && start <= middle && middle < stop;
}

char HourMark(const RecordPlanSegment (&day)[NVR_PLAN_SEGMENTS], int hour) {
  // Where segments overlap, the first one in the array decides the mark.
  for (const RecordPlanSegment& segment : day)
    if (Covers(segment, hour)) return TypeMark(segment.recordType);
  return '.';
}

void PrintPlanGrid(const RecordPlanRecord& plan) {
  // Ten spaces, as wide as the "day" label of each row, so that the hours stand above their marks.
  DemoPrint("          ");
  for (int hour = 0; hour < 24; hour += 4) DemoPrint("%-5d", hour);
  DemoPrint("\n");
  for (int day = 0; day < NVR_PLAN_DAYS; ++day) {
    DemoPrint("  day %d   ", day);
    // A space follows every fourth mark, so four hours take five columns, the width of each number
    // in the heading.
    for (int hour = 0; hour < 24; ++hour) DemoPrint("%c%s", HourMark(plan.segments[day], hour), hour % 4 == 3 ? " " : "");
    DemoPrint("\n");
  }
  DemoPrint("  S scheduled, M motion, A alarm, E motion or alarm, . no recording; one mark per hour\n");
  DemoPrint("  post-recording time %lld s, redundant %lld, stream type %lld\n",
              static_cast<long long>(plan.recordTime), static_cast<long long>(plan.redundant),
              static_cast<long long>(plan.streamType));
}

bool ShowRecordPlan(const DemoSession& session) {
  PrintHeading("Weekly record plan");
  if (session.api.GetRecordPlan == nullptr) return Missing("SDK_GetRecordPlan");
  auto plan = std::make_unique<RecordPlanRecord>();
  const int64_t result = session.api.GetRecordPlan(session.loginId, kPlanChannelIndex, plan.get());
  if (result != 0) return Failed("SDK_GetRecordPlan", result);
  DemoPrint("  channel %d\n", kPlanChannelIndex);
  PrintPlanGrid(*plan);
  return true;
}

// ---- disks and alarm outputs ------------------------------------------------------------------

bool ShowDisks(const DemoSession& session) {
  PrintHeading("Disks");
  if (session.api.GetDiskStatus == nullptr) return Missing("SDK_GetDiskStatus");
  DiskStatusRecord disks{};
  const int64_t result = session.api.GetDiskStatus(session.loginId, &disks);
  if (result != 0) return Failed("SDK_GetDiskStatus", result);
  DemoPrint("  %-5s %14s %14s  %s\n", "disk", "capacity", "free", "state (the device's status flags)");
  // The loop is bounded by the array as well as by the count the plug-in returned.
  for (uint32_t i = 0; i < disks.count && i < NVR_MAX_DISKS; ++i) {
    const DiskStatusEntry& disk = disks.disks[i];
    DemoPrint("  %-5u %14llu %14llu  %s\n", disk.diskNumber, static_cast<unsigned long long>(disk.capacity),
                static_cast<unsigned long long>(disk.freeSpace), DiskStateText(disk.status));
  }
  return true;
}

bool ReadOutputs(const DemoSession& session, std::vector<int64_t>* states) {
  // Element 0 holds the number of outputs and output n stands at n + 1, hence the extra element.
  // Resetting the vector also clears the states of an earlier reading.
  states->assign(NVR_MAX_ALARM_OUTPUTS + 1, 0);
  const int64_t result = session.api.GetIOStateData(session.loginId, states->data());
  // Failed is reached only for a nonzero result; it prints the code and makes the whole expression
  // false.
  return result == 0 || Failed("SDK_GetIOStateData", result);
}

void PrintOutputs(const char* when, const std::vector<int64_t>& states) {
  DemoPrint("  %-7s", when);
  for (int64_t i = 0; i < states[0] && i < NVR_MAX_ALARM_OUTPUTS; ++i)
    DemoPrint(" out%lld=%s", static_cast<long long>(i), states[static_cast<size_t>(i) + 1] != 0 ? "on " : "off");
  DemoPrint("\n");
}

bool ToggleAlarmOutput(const DemoSession& session) {
  PrintHeading("Alarm outputs");
  if (session.api.GetIOStateData == nullptr || session.api.ControlIOData == nullptr)
    return Missing("SDK_GetIOStateData / SDK_ControlIOData");
  std::vector<int64_t> states;
  if (!ReadOutputs(session, &states)) return false;
  // Index 0 exists only if at least one output is reported. A device without outputs has nothing
  // to toggle, and that is not a failure.
  if (states[0] <= kToggledOutput) {
    DemoPrint("  the device has no alarm output\n");
    return true;
  }
  PrintOutputs("before", states);
  // The opposite of the state just read, so the step causes a visible change whichever state it
  // finds. The output is not switched back afterwards.
  const int64_t wanted = states[kToggledOutput + 1] != 0 ? 0 : 1;
  const int64_t result = session.api.ControlIOData(session.loginId, kToggledOutput, wanted);
  if (result != 0) return Failed("SDK_ControlIOData", result);
  if (!ReadOutputs(session, &states)) return false;
  PrintOutputs("after", states);
  // The accepted command is not enough: the step succeeds only if the second reading shows the
  // wanted state.
  return states[kToggledOutput + 1] == wanted;
}

// ---- channel states ---------------------------------------------------------------------------

bool ShowChannelStates(const DemoSession& session) {
  PrintHeading("Channel states");
  if (session.api.GetNetChnState == nullptr) return Missing("SDK_GetNetChnState");
  auto channels = std::make_unique<NetChannelStateRecord>();
  const int64_t result = session.api.GetNetChnState(session.loginId, channels.get());
  if (result != 0) return Failed("SDK_GetNetChnState", result);
  DemoPrint("  %llu channel(s):", static_cast<unsigned long long>(channels->count));
  // Starts a new line before every eighth channel. A state of 0 means on here, the reverse of the
  // alarm outputs above.
  for (uint64_t i = 0; i < channels->count && i < NVR_MAX_NET_CHANNELS; ++i)
    DemoPrint("%s %lld:%s", i % 8 == 0 ? "\n   " : "", static_cast<long long>(channels->channels[i].channel),
                channels->channels[i].state == 0 ? "on " : "off");
  DemoPrint("\n");
  return true;
}

// ---- snapshot ---------------------------------------------------------------------------------

// The picture the message callback received; the plug-in calls it before SDK_ManualSnap returns.
struct SnapshotCatch {
  std::mutex lock;
  bool received = false;
  std::vector<uint8_t> jpeg;
};

// Global because CatchSnapshot is registered with a null user pointer and has no other way to
// reach the result.
SnapshotCatch g_snapshot;

int64_t CatchSnapshot(int32_t messageType, void* record, void* /*user*/) {
  // Messages of other kinds come through the same callback and must not be cast to a snapshot.
  if (messageType != NVR_MESSAGE_SNAPSHOT || record == nullptr) return 0;
  const auto* message = static_cast<const SnapshotMessage*>(record);
  std::lock_guard<std::mutex> guard(g_snapshot.lock);
  g_snapshot.received = true;
  // Copies the picture, so that TakeSnapshot can use it after the callback has returned.
  g_snapshot.jpeg.assign(message->jpeg, message->jpeg + message->length);
  return 0;
}

bool SaveFile(const char* path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing writes out what is still buffered and can fail as well, so its result counts. It
  // stands first in the expression so that the file is also closed after a short write.
  return std::fclose(file) == 0 && written;
}

bool TakeSnapshot(const DemoSession& session) {
  PrintHeading("Snapshot");
  if (session.api.ManualSnap == nullptr || session.api.SetMessCallback == nullptr)
    return Missing("SDK_ManualSnap / SDK_SetMessCallback");
  // The callback has to be in place before the request, because the picture arrives while
  // SDK_ManualSnap is still running.
  const int64_t subscribed = session.api.SetMessCallback(session.loginId, &CatchSnapshot, nullptr);
  if (subscribed != 0) return Failed("SDK_SetMessCallback", subscribed);
  SnapshotRequest request{};
  request.channelIndex = kSnapshotChannelIndex;
  const int64_t result = session.api.ManualSnap(session.loginId, &request);
  if (result != 0) return Failed("SDK_ManualSnap", result);
  // Taken only after the request has returned: CatchSnapshot needs the same lock to deliver the
  // picture, so holding it during the call would block the delivery.
  std::lock_guard<std::mutex> guard(g_snapshot.lock);
  if (!g_snapshot.received) {
    DemoPrint("  no picture reached the message callback\n");
    return false;
  }
  // A JPEG file starts with the bytes FF D8. The size is tested first, so the two bytes are read
  // only if they exist.
  const bool jpeg = g_snapshot.jpeg.size() > 2 && g_snapshot.jpeg[0] == 0xFF && g_snapshot.jpeg[1] == 0xD8;
  // The data is saved whether or not it looks like a JPEG, so that a wrong picture can be
  // examined; the return value still reports it as a failure.
  if (!SaveFile(kSnapshotName, g_snapshot.jpeg)) {
    DemoPrint("  cannot write %s\n", kSnapshotName);
    return false;
  }
  DemoPrint("  channel %lld: %zu bytes of JPEG (%s) saved as %s\n", static_cast<long long>(kSnapshotChannelIndex),
              g_snapshot.jpeg.size(), jpeg ? "starts with FF D8" : "NOT a JPEG", kSnapshotName);
  return jpeg;
}

}  // namespace

// Runs all five parts in turn. Each call stands before the &&, so a failure in one does not skip
// those after it, yet the final result keeps it.
bool DemoDeviceStatus(DemoSession& session) {
  bool ok = ShowRecordPlan(session);
  ok = ShowDisks(session) && ok;
  ok = ToggleAlarmOutput(session) && ok;
  ok = ShowChannelStates(session) && ok;
  return TakeSnapshot(session) && ok;
}

}  // namespace host
