// The device's configuration and status records, fuzzed: every numbered configuration read, the
// work state and the alarm output states answer with the fuzzer's bytes, and one of the exports
// that convert them runs on that answer.
//
// Input: an export selector byte, a byte whose bits make the export's reads fail in turn,
// a channel index byte (255: all channels where the export has that), then the record bytes,
// repeated to fill the largest record.
#include <algorithm>
#include <memory>
#include <string>

#include "device_reads.h"
#include "fuzz_support.h"
#include "hcnetsdk_sim_answers.h"

namespace {

using fuzz::Check;

constexpr int64_t kDefaultChannels = 12;
constexpr uint8_t kCanary = 0x5A;

// A host record on the heap at exactly its size, filled with a canary first.
template <class Record>
struct HostRecord {
  explicit HostRecord(size_t size = sizeof(Record)) : bytes(new uint8_t[size]), size(size) {
    std::memset(bytes.get(), kCanary, size);
  }
  Record* get() { return reinterpret_cast<Record*>(bytes.get()); }
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
};

bool Terminated(const char* text, size_t width) { return std::memchr(text, '\0', width) != nullptr; }

void DeviceInfo(int64_t loginId, int64_t /*channelIndex*/) {
  HostRecord<DeviceInfoExRecord> record;
  if (SDK_GetDevInfoEx(loginId, record.get()) != 0) return;
  const DeviceInfoExRecord& info = *record.get();
  const std::pair<const char*, size_t> texts[] = {
      {info.serialNumber, sizeof info.serialNumber}, {info.extraText, sizeof info.extraText},
      {info.ipAddress, sizeof info.ipAddress},       {info.subnetMask, sizeof info.subnetMask},
      {info.gateway, sizeof info.gateway},           {info.macAddress, sizeof info.macAddress},
      {info.deviceTypeName, sizeof info.deviceTypeName}, {info.deviceClass, sizeof info.deviceClass},
      {info.softwareVersion, sizeof info.softwareVersion}};
  for (const auto& text : texts) Check(Terminated(text.first, text.second), "device information text terminated");
}

void RemoteDevices(int64_t loginId, int64_t /*channelIndex*/) {
  HostRecord<RemoteDeviceEntry> entries(sizeof(RemoteDeviceEntry) * NVR_REMOTE_DEVICE_MAX);
  SDK_SVR_GetRemoteDeviceInfo(loginId, 0, entries.get());
}

void ChannelNames(int64_t loginId, int64_t channelIndex) {
  const size_t entries = channelIndex < 0 ? kDefaultChannels : 1;
  HostRecord<ChannelNameRecord> record(sizeof(ChannelNameRecord) + (entries - 1) * sizeof(ChannelNameEntry));
  if (SDK_GetChannelName(loginId, channelIndex, record.get()) == 0)
    Check(record.get()->count <= entries, "channel name count within the host's room");
}

void DeviceTime(int64_t loginId, int64_t /*channelIndex*/) {
  int64_t time = 0;
  SDK_GetDeviceTime(loginId, &time);
}

void TimeZone(int64_t loginId, int64_t /*channelIndex*/) {
  HostRecord<TimeZoneRecord> record;
  SDK_GetTimeZone(loginId, record.get());
}

void RecordPlan(int64_t loginId, int64_t channelIndex) {
  HostRecord<RecordPlanRecord> record;
  SDK_GetRecordPlan(loginId, static_cast<int32_t>(channelIndex < 0 ? 0 : channelIndex), record.get());
}

void ChannelStates(int64_t loginId, int64_t /*channelIndex*/) {
  HostRecord<NetChannelStateRecord> record;
  if (SDK_GetNetChnState(loginId, record.get()) == 0)
    Check(record.get()->count <= NVR_MAX_NET_CHANNELS, "channel state count");
}

void Presets(int64_t loginId, int64_t channelIndex) {
  HostRecord<PresetListRecord> record;
  record.get()->count = 0;  // left as it is when the device lists no preset
  if (SDK_QueryPresetPointInfo(loginId, static_cast<int32_t>(channelIndex < 0 ? 0 : channelIndex), record.get()) == 0)
    Check(record.get()->count <= NVR_PRESET_LIST_SIZE, "preset count");
}

void Disks(int64_t loginId, int64_t /*channelIndex*/) {
  HostRecord<DiskStatusRecord> record;
  SDK_GetDiskStatus(loginId, record.get());
}

void AlarmOutputs(int64_t loginId, int64_t /*channelIndex*/) {
  HostRecord<int64_t> states(sizeof(int64_t) * 97);
  SDK_GetIOStateData(loginId, states.get());
}

void TalkFormat(int64_t loginId, int64_t /*channelIndex*/) {
  HostRecord<TalkAudioFormat> format;
  const int64_t result = SDK_ApplyTalk(loginId, 0, format.get());
  Check(result == NVR_ERR_TALK_FORMAT || result == NVR_ERR_TALK_FORMAT_SIZE || (result >= 0 && result <= 255), "talk format result");
}

// In the order of the reads table.
constexpr void (*kExports[])(int64_t loginId, int64_t channelIndex) = {
    &DeviceInfo, &RemoteDevices, &ChannelNames, &DeviceTime, &TimeZone,
    &RecordPlan, &ChannelStates, &Presets,      &Disks,      &AlarmOutputs, &TalkFormat,
};
static_assert(sizeof kExports / sizeof kExports[0] == fuzz::kConfigExportCount);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t loginId = fuzz::LoginId();
  fuzz::Input input(data, size);
  const size_t chosen = input.Byte() % fuzz::kConfigExportCount;
  const std::vector<fuzz::DeviceRead> reads = fuzz::ReadsOfExport(chosen);
  const uint8_t failures = input.Byte();
  const uint8_t channelByte = input.Byte();
  const int64_t channelIndex = channelByte == 255 ? -1 : channelByte % (kDefaultChannels + 1);
  const std::vector<uint8_t> pattern = input.Rest();
  // One buffer for the whole run: large blocks are slow to come by under the sanitizer.
  static std::vector<uint8_t> answer(fuzz::kLargestDeviceRecord);
  size_t needed = 0;
  for (const fuzz::DeviceRead& read : reads) needed = std::max(needed, read.size);
  for (size_t i = 0; i < needed; ++i) answer[i] = pattern.empty() ? 0 : pattern[i % pattern.size()];

  sim_answers_clear();
  sim_journal_clear();
  for (size_t i = 0; i < reads.size(); ++i) {
    const fuzz::DeviceRead& read = reads[i];
    const int32_t truth = (failures >> i & 1) != 0 ? 0 : 1;
    sim_answer_next(read.operation.c_str(), truth, answer.data(), static_cast<uint32_t>(read.size));
  }
  kExports[chosen](loginId, channelIndex);
  return 0;
}
