// The check's steps of the whole device: login, identity, layout, storage, clock, record plans and
// the talk format.
#include <algorithm>
#include <ctime>
#include <memory>

#include "check.h"
#include "device_records.h"
#include "steps.h"
#include "times.h"

namespace host {

namespace {

// Given to SDK_GetChannelName as its channel, to fill the whole name table in one call.
constexpr int64_t kAllChannels = -1;
constexpr uint8_t kValidCamera = 1;

// The width is deduced from the array itself, so a caller cannot pass a wrong one; a plain pointer
// does not compile here.
template <size_t Width>
std::string Field(const char (&field)[Width]) {
  return DeviceText(field, Width);
}

// Makes no call of its own: the login came before the steps, so its answer and its duration are
// both taken from the session.
Figure LogInStep(CheckRun& run, int32_t) {
  const LoginResult& device = run.session.device;
  const std::string serial = Field(device.serialNumber);
  Figure figure{"login ID " + std::to_string(run.session.loginId) + ", serial number " + serial,
                {{"loginId", run.session.loginId}, {"serialNumber", serial}, {"deviceType", device.deviceType}}};
  figure.seconds = run.session.loginSeconds;
  return figure;
}

Figure DeviceCardStep(CheckRun& run, int32_t) {
  const auto read = Have(run.session.api.GetDevInfoEx, "SDK_GetDevInfoEx");
  DeviceInfoExRecord info{};
  Check("SDK_GetDevInfoEx", read(run.session.loginId, &info));
  // Reached only when Check let the answer through, so haveDeviceInfo set to true means deviceInfo
  // holds what the device sent.
  run.deviceInfo = info;
  run.haveDeviceInfo = true;
  const std::string model = Field(info.deviceTypeName);
  const std::string firmware = Field(info.softwareVersion);
  const std::string deviceClass = Field(info.deviceClass);
  return {
      model + " (" + deviceClass + "), firmware " + firmware + ", " + Field(info.ipAddress),
      {{"model", model}, {"deviceClass", deviceClass}, {"firmware", firmware}, {"ipAddress", Field(info.ipAddress)}}};
}

// Needs no export, because these counts came with the login answer.
Figure ChannelTableStep(CheckRun& run, int32_t) {
  const LoginResult& device = run.session.device;
  return {std::to_string(device.analogChannelCount) + " analog and " + std::to_string(device.ipChannelCount) +
              " IP channels, " + std::to_string(device.alarmInputCount) + " alarm inputs",
          {{"analogChannels", device.analogChannelCount},
           {"ipChannels", device.ipChannelCount},
           {"alarmInputs", device.alarmInputCount}}};
}

Figure ChannelNamesStep(CheckRun& run, int32_t) {
  const auto read = Have(run.session.api.GetChannelName, "SDK_GetChannelName");
  // Room for both kinds of channel: 4 analog and 8 IP channels ask for 12 names.
  ChannelNames names(run.session.device.analogChannelCount + run.session.device.ipChannelCount);
  // Entry 0 is read below, so a device without channels has to leave here.
  if (names.Channels() == 0) throw StepNotSupported("the device has no channels");
  Check("SDK_GetChannelName", read(run.session.loginId, kAllChannels, names.Record()));
  const std::string first = DeviceText(names.Entry(0).name, sizeof names.Entry(0).name);
  return {std::to_string(names.Record()->count) + " of " + std::to_string(names.Channels()) +
              " channels named, the first \"" + first + "\"",
          {{"named", names.Record()->count}, {"channels", names.Channels()}, {"first", first}}};
}

// The cameras' passwords reach the host with the list; they are wiped at once and never shown.
Figure IpCamerasStep(CheckRun& run, int32_t) {
  const auto read = Have(run.session.api.SVR_GetRemoteDeviceInfo, "SDK_SVR_GetRemoteDeviceInfo");
  if (run.session.device.ipChannelCount == 0) throw StepNotSupported("the device has no IP channels");
  std::vector<RemoteDeviceEntry> cameras(NVR_REMOTE_DEVICE_MAX);
  // The result is held back and checked only after the loop: a refusal ends the step, and checking
  // it here would skip the wiping of whatever was already filled in.
  const int64_t result = read(run.session.loginId, 0, cameras.data());
  size_t count = 0;
  // Goes over the whole buffer and wipes before looking at the valid flag, so a password in an
  // entry not marked valid is cleared as well.
  for (RemoteDeviceEntry& camera : cameras) {
    WipeBytes(camera.password, sizeof camera.password);
    if (camera.valid == kValidCamera) ++count;
  }
  Check("SDK_SVR_GetRemoteDeviceInfo", result);
  const std::string first = count > 0 ? Field(cameras[0].address) + ":" + std::to_string(cameras[0].port) : "";
  return {std::to_string(count) + " attached" + (first.empty() ? "" : ", the first at " + first),
          {{"cameras", count}, {"first", first}}};
}

Figure DisksStep(CheckRun& run, int32_t) {
  const auto read = Have(run.session.api.GetDiskStatus, "SDK_GetDiskStatus");
  DiskStatusRecord disks{};
  Check("SDK_GetDiskStatus", read(run.session.loginId, &disks));
  uint64_t capacity = 0;
  uint64_t free = 0;
  Json states = Json::array();
  // The count comes from the device, so the second bound keeps the index inside the record's array
  // when the count is larger than the array.
  for (uint32_t i = 0; i < disks.count && i < NVR_MAX_DISKS; ++i) {
    capacity += disks.disks[i].capacity;
    free += disks.disks[i].freeSpace;
    states.push_back(DiskStateText(disks.disks[i].status));
  }
  // Without a disk there is no first state to show, and the text below reads disks[0].
  if (disks.count == 0) return {"no disks", {{"disks", 0}}};
  return {std::to_string(disks.count) + " disks, " + std::to_string(free) + " of " + std::to_string(capacity) +
              " free (the device's units), " + std::string(DiskStateText(disks.disks[0].status)),
          {{"disks", disks.count}, {"capacity", capacity}, {"free", free}, {"states", states}}};
}

Figure ChannelStatesStep(CheckRun& run, int32_t) {
  const auto read = Have(run.session.api.GetNetChnState, "SDK_GetNetChnState");
  auto channels = std::make_unique<NetChannelStateRecord>();
  Check("SDK_GetNetChnState", read(run.session.loginId, channels.get()));
  uint64_t enabled = 0;
  // Limited to the size of the array; the loop and both figures use this value, so they agree even
  // when the device reports more.
  const uint64_t count = std::min<uint64_t>(channels->count, NVR_MAX_NET_CHANNELS);
  // State 0 is the enabled one: the states 0, 1, 0 give 2 of 3 channels enabled.
  for (uint64_t i = 0; i < count; ++i)
    if (channels->channels[i].state == 0) ++enabled;
  return {std::to_string(enabled) + " of " + std::to_string(count) + " channels enabled",
          {{"channels", count}, {"enabled", enabled}}};
}

Figure AlarmOutputsStep(CheckRun& run, int32_t) {
  const auto read = Have(run.session.api.GetIOStateData, "SDK_GetIOStateData");
  if (run.session.device.alarmOutputCount == 0) throw StepNotSupported("the device has no alarm outputs");
  // Element 0 receives the number of outputs and the states start at element 1, hence the one
  // element more than the maximum.
  std::vector<int64_t> states(NVR_MAX_ALARM_OUTPUTS + 1, 0);
  Check("SDK_GetIOStateData", read(run.session.loginId, states.data()));
  // Held at both ends: a negative count becomes 0 and the loop does not run, and one above the
  // maximum cannot lead it past the last element.
  const int64_t count = std::clamp<int64_t>(states[0], 0, NVR_MAX_ALARM_OUTPUTS);
  int64_t on = 0;
  // Starts at 1 to pass over the count. With 2, 0, 1 in the buffer there are 2 outputs, of which 1
  // is on.
  for (int64_t i = 1; i <= count; ++i)
    if (states[static_cast<size_t>(i)] != 0) ++on;
  return {std::to_string(count) + " outputs, " + std::to_string(on) + " on", {{"outputs", count}, {"on", on}}};
}

Figure ClockStep(CheckRun& run, int32_t) {
  const auto readTime = Have(run.session.api.GetDeviceTime, "SDK_GetDeviceTime");
  const auto readZone = Have(run.session.api.GetTimeZone, "SDK_GetTimeZone");
  int64_t seconds = 0;
  Check("SDK_GetDeviceTime", readTime(run.session.loginId, &seconds));
  // Positive when the device is ahead: 1000 on the device against 990 here gives 10, shown as +10.
  // This computer's clock is read directly after the device's and before the time zone call, so
  // the duration of that call does not enter the difference.
  const int64_t offset = seconds - static_cast<int64_t>(std::time(nullptr));
  TimeZoneRecord zone{};
  Check("SDK_GetTimeZone", readZone(run.session.loginId, &zone));
  // May come back empty, and the text then leaves out its UTC part and shows the index alone.
  const std::string utc = TimeZoneOffset(zone.timeZoneIndex);
  return {TimeText(LocalTime(seconds)) + " (" + (offset >= 0 ? "+" : "") + std::to_string(offset) +
              " s from this computer), zone " + std::to_string(zone.timeZoneIndex) + (utc.empty() ? "" : " UTC" + utc) +
              ", network time " + (zone.ntpEnabled != 0 ? "on" : "off"),
          {{"time", IsoTime(LocalTime(seconds))},
           {"offsetSeconds", offset},
           {"timeZoneIndex", zone.timeZoneIndex},
           {"ntp", zone.ntpEnabled != 0}}};
}

Figure RecordPlanStep(CheckRun& run, int32_t channel) {
  const auto read = Have(run.session.api.GetRecordPlan, "SDK_GetRecordPlan");
  auto plan = std::make_unique<RecordPlanRecord>();
  Check("SDK_GetRecordPlan", read(run.session.loginId, channel, plan.get()));
  int segments = 0;
  // A segment that starts and stops at the same time counts as unused: 0:00 to 0:00 is passed
  // over, 8:00 to 8:30 is counted. Since the record starts zeroed, segments the export leaves
  // untouched are passed over too.
  for (const auto& day : plan->segments)
    for (const RecordPlanSegment& segment : day)
      if (segment.startHour != segment.stopHour || segment.startMinute != segment.stopMinute) ++segments;
  return {std::to_string(segments) + " segments a week, post-recording " + std::to_string(plan->recordTime) + " s",
          {{"segments", segments}, {"recordTime", plan->recordTime}, {"streamType", plan->streamType}}};
}

Figure TalkFormatStep(CheckRun& run, int32_t) {
  const auto apply = Have(run.session.api.ApplyTalk, "SDK_ApplyTalk");
  TalkAudioFormat format{};
  // The return value is also an answer here: Check hands it back, and it is reported as the
  // device's encoding, next to the format the export wrote.
  const int64_t encoding = Check("SDK_ApplyTalk", apply(run.session.loginId, 0, &format));
  return {"device encoding " + std::to_string(encoding) + ", codec " + std::to_string(format.codec) + ", " +
              std::to_string(format.bitRateKbps) + " kbit/s, " + std::to_string(format.samplingRateHz) + " Hz",
          {{"deviceEncoding", encoding},
           {"codec", format.codec},
           {"bitRateKbps", format.bitRateKbps},
           {"samplingRateHz", format.samplingRateHz}}};
}

}  // namespace

// Appends to the plan without running anything. The record plan is the one step here repeated for
// each checked channel, so run.channels must be filled beforehand; channels 0 and 1 give twelve
// steps.
void PlanDeviceSteps(CheckRun& run, std::vector<PlannedStep>* plan) {
  plan->push_back({"login", -1, &LogInStep});
  plan->push_back({"device card", -1, &DeviceCardStep});
  plan->push_back({"channel table", -1, &ChannelTableStep});
  plan->push_back({"channel names", -1, &ChannelNamesStep});
  plan->push_back({"IP cameras", -1, &IpCamerasStep});
  plan->push_back({"disks", -1, &DisksStep});
  plan->push_back({"channel states", -1, &ChannelStatesStep});
  plan->push_back({"alarm outputs", -1, &AlarmOutputsStep});
  plan->push_back({"time and time zone", -1, &ClockStep});
  for (const int32_t channel : run.channels) plan->push_back({"record plan", channel, &RecordPlanStep});
  plan->push_back({"talk format", -1, &TalkFormatStep});
}

}  // namespace host
