// The video losses and recoveries of one channel: SDK_QueryChannelVideoLostLogs.
#include <optional>

#include "core/device_info.h"
#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "log/log_search.h"
#include "nvr_adapter.h"
#include "vendor/vendor_log.h"

namespace devlog {

namespace {

constexpr vendor::DWORD kAlarmMajorType = 1;
constexpr vendor::DWORD kVideoLossStarted = 11;
constexpr vendor::DWORD kVideoLossEnded = 13;

struct VideoLossRequest {
  int64_t loginId;
  int32_t channelIndex;
  const HostTime& start;
  const HostTime& stop;
  int32_t capacity;
};

// Whether a host index names a channel of the device, analog channels first, then IP channels,
// the counts read as the channel mapping reads them. An unknown login is left to the device, which
// refuses the search.
bool NamesChannel(int32_t loginId, int32_t channelIndex) {
  if (!core::IsChannelIndex(channelIndex)) return false;
  const auto device = core::FindDevice(loginId);
  if (!device) return true;
  const int64_t channels = int64_t{static_cast<int32_t>(core::Low32(device->analogChannelCount))} +
                           static_cast<int32_t>(core::Low32(device->ipChannelCount));
  return channelIndex < channels;
}

// The device channel a host index names; none for an index past 31 bits or past the device's
// channels, whose records then belong to no channel the host asks about.
std::optional<vendor::DWORD> DeviceChannel(int32_t loginId, int32_t channelIndex) {
  if (!NamesChannel(loginId, channelIndex)) return std::nullopt;
  return core::Low32(core::MapChannel(loginId, channelIndex));
}

bool IsVideoLossOf(const vendor::LogV30& record, std::optional<vendor::DWORD> channel) {
  return record.majorType == kAlarmMajorType &&
         (record.minorType == kVideoLossStarted || record.minorType == kVideoLossEnded) && channel.has_value() &&
         record.channel == *channel;
}

void WriteEntry(const vendor::LogV30& record, VideoLossLogEntry* entry) {
  core::SetHostTime(record.time, &entry->time);
  entry->started = record.minorType == kVideoLossStarted ? 1 : 0;
}

struct Collected {
  int32_t count;
  bool cutOff;  // the device stayed busy too long: what was found is not the whole answer
};

// Reads the whole search, keeping the channel's video-loss records; a device failure ends it with
// what was found.
Collected CollectVideoLosses(vendor::LONG handle, std::optional<vendor::DWORD> channel, int32_t capacity,
                             VideoLossLogEntry* entries) {
  vendor::LogV30 record{};
  StallClock stall;
  int32_t count = 0;
  vendor::LONG answer = vendor::kLogFound;
  while (StillAnswering(answer) && count < capacity) {
    answer = vendor::NET_DVR_FindNextLog_V30(handle, &record);
    if (answer == vendor::kLogFound) {
      stall.Progress();
      if (IsVideoLossOf(record, channel)) WriteEntry(record, &entries[count++]);
    } else if (answer == vendor::kLogSearching && !stall.WaitBeforeAskingAgain()) {
      return {count, true};
    }
  }
  return {count, false};
}

int64_t QueryVideoLosses(const VideoLossRequest& request, VideoLossLogEntry* entries, int32_t* count) {
  // A wider ID names no session and is answered as a search the device refuses: cut to 32 bits,
  // it could name another device's.
  if (!core::FitsVendorInt(request.loginId)) return 0;
  const auto vendorLoginId = static_cast<int32_t>(request.loginId);
  const std::optional<vendor::DWORD> channel = DeviceChannel(vendorLoginId, request.channelIndex);
  const vendor::LONG handle = OpenLogSearch(vendorLoginId, request.start, request.stop);
  if (handle < 0) return 0;
  const Collected found = CollectVideoLosses(handle, channel, request.capacity, entries);
  *count = found.count;
  vendor::NET_DVR_FindLogClose_V30(handle);
  return found.cutOff ? NVR_ERR_NO_ROOM : 0;
}

}  // namespace

}  // namespace devlog

extern "C" {

NVR_API int64_t SDK_QueryChannelVideoLostLogs(int64_t loginId, uint32_t channelIndex, const HostTime* startTime,
                                              const HostTime* stopTime, VideoLossLogEntry* entries, int32_t capacity,
                                              int32_t* count) {
  const auto call = core::Export(__func__, "loginId, channelIndex, startTime, stopTime, entries, capacity, count",
                                 loginId, channelIndex, startTime, stopTime, entries, capacity, count);
  return core::Guarded(call, NVR_ERR_NO_ROOM, [&]() -> int64_t {
    if (entries == nullptr || startTime == nullptr || stopTime == nullptr || count == nullptr ||
        core::Context() == nullptr)
      return NVR_ERR_NO_ROOM;
    const devlog::VideoLossRequest request{loginId, static_cast<int32_t>(channelIndex),
                                           *startTime, *stopTime, capacity};
    return devlog::QueryVideoLosses(request, entries, count);
  });
}

}  // extern "C"
