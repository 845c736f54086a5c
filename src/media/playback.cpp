#include "media/playback.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "core/trace.h"
#include "core/watch_list.h"
#include "media/playback_control.h"
#include "media/vendor_handles.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"

namespace media {

namespace {

constexpr uint64_t kMaxScaleTerm = 8;
constexpr vendor::DWORD kStreamInfoSize = sizeof(vendor::StreamInfo);


vendor::PlaybackCondV40 MakeRequest(int32_t channel, const HostTime& start, const HostTime& stop, void* window,
                                    int64_t streamType) {
  vendor::PlaybackCondV40 request{};
  request.size = sizeof request;
  request.stream.size = kStreamInfoSize;
  request.stream.channel = static_cast<vendor::DWORD>(channel);
  request.startTime = core::VendorTime(start);
  request.stopTime = core::VendorTime(stop);
  request.window = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
  request.streamType = static_cast<vendor::BYTE>(streamType & 0xFF);
  return request;
}

uint32_t HostDataType(vendor::DWORD vendorType) {
  switch (vendorType) {
    case vendor::kDataHeader:
    case vendor::kDataStream:
    case vendor::kDataAudio: return vendorType;
    default: return vendor::kDataStream;
  }
}

// An admitted call rather than a copy of the callback: the call must stay inside the holder's
// gate, which the stop closes.
void OnPlaybackData(vendor::LONG handle, vendor::DWORD dataType, vendor::BYTE* buffer, vendor::DWORD size,
                    vendor::DWORD user) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  const int64_t key = user;
  const core::HostCall<ZEMA_PLAYBACKCB> holder = context->playbacks.Call(key);
  if (!holder || holder->dataCallback == nullptr || HoldsHandle(holder->unstoppedHandles, handle)) return;
  MediaDataRecord record{};
  record.handle = key;
  record.dataType = HostDataType(dataType);
  record.vendorUser = user;
  record.data = buffer;
  record.length = size;
  holder->dataCallback(NVR_MEDIA_PLAYBACK_DATA, &record, holder->dataUser);
}

// The same, counted for the trace: registered instead while the trace is at level all.
void OnPlaybackDataCounted(vendor::LONG handle, vendor::DWORD dataType, vendor::BYTE* buffer, vendor::DWORD size,
                           vendor::DWORD user) {
  trace::CountedDelivery(trace::Flow::kPlayback, user, size,
                         [&] { OnPlaybackData(handle, dataType, buffer, size, user); });
}

std::shared_ptr<ZEMA_PLAYBACKCB> MakeCallbacks(int64_t playbackId, MediaCallback positionCallback,
                                               void* positionUser, MediaCallback dataCallback, void* dataUser) {
  auto holder = core::MakeGated<ZEMA_PLAYBACKCB>();
  holder->positionCallback = positionCallback;
  holder->positionUser = positionUser;
  holder->dataCallback = dataCallback;
  holder->dataUser = dataUser;
  holder->playbackId = playbackId;
  return holder;
}

struct StartRequest {
  int64_t playbackId;
  int64_t loginId;
  int64_t channelIndex;
  int64_t streamType;
  const HostTime* startTime;
  const HostTime* stopTime;
  void* window;
  MediaCallback positionCallback;
  void* positionUser;
  MediaCallback dataCallback;
  void* dataUser;
};

std::shared_ptr<PlaybackMemento> MakeMemento(const StartRequest& request) {
  auto memento = std::make_shared<PlaybackMemento>();
  memento->playbackId = request.playbackId;
  memento->loginId = request.loginId;
  memento->channelIndex = request.channelIndex;
  memento->startTime = *request.startTime;
  memento->stopTime = *request.stopTime;
  memento->window = request.window;
  memento->positionCallback = request.positionCallback;
  memento->positionUser = request.positionUser;
  memento->dataCallback = request.dataCallback;
  memento->dataUser = request.dataUser;
  return memento;
}

// A vendor playback the device would not stop goes on sending under its ID, so it is remembered
// until a stop of its handle succeeds or the vendor hands the handle out again. Should there be no
// memory to remember it, its blocks may reach a later playback under the ID.
void NoteStopAnswer(core::PluginContext& context, int64_t playbackId, vendor::LONG handle, bool stopped) noexcept {
  try {
    if (stopped) {
      RemoveHandle(context.unstoppedPlaybacks, playbackId, handle);
    } else {
      AddHandle(context.unstoppedPlaybacks, playbackId, handle);
    }
  } catch (...) {
  }
}

void StopOrRemember(core::PluginContext& context, int64_t playbackId, vendor::LONG handle) {
  NoteStopAnswer(context, playbackId, handle, vendor::NET_DVR_StopPlayBack(handle) != vendor::kFalse);
}

// False when the vendor refuses the start command; the callbacks stay registered all the same.
bool RegisterAndStart(core::PluginContext& context, int64_t playbackId, vendor::LONG handle,
                      std::shared_ptr<ZEMA_PLAYBACKCB> callbacks, std::shared_ptr<PlaybackMemento> memento) {
  // A handle the vendor hands out again sends for no earlier playback any more.
  RemoveHandle(context.unstoppedPlaybacks, playbackId, handle);
  if (const auto unstopped = context.unstoppedPlaybacks.CopyLookup(playbackId))
    callbacks->unstoppedHandles = unstopped->handles;
  context.playbacks.RegisterKeepExisting(playbackId, std::move(callbacks));
  const auto vendorUser = static_cast<vendor::DWORD>(playbackId);
  trace::OpenTraffic(trace::Flow::kPlayback, vendorUser);
  vendor::NET_DVR_SetPlayDataCallBack(handle, trace::On(trace::Level::kAll) ? &OnPlaybackDataCounted : &OnPlaybackData,
                                      vendorUser);
  if (!SendControl(handle, vendor::kPlayStart)) return false;
  PlaybackWatchList().Set(playbackId, handle);
  context.playbackStates.RegisterReplace(playbackId, std::move(memento));
  return true;
}

int64_t StartPlayBack(const StartRequest& request) {
  core::PluginContext* context = core::Context();
  if (request.startTime == nullptr || request.stopTime == nullptr || context == nullptr ||
      !core::IsVendorChannel(request.loginId, request.channelIndex))
    return NVR_ERR_START_PLAYBACK;
  const auto vendorLogin = static_cast<int32_t>(request.loginId);
  const int32_t channel = core::MapChannel(vendorLogin, static_cast<int32_t>(request.channelIndex));
  vendor::PlaybackCondV40 condition =
      MakeRequest(channel, *request.startTime, *request.stopTime, request.window, request.streamType);
  auto callbacks = MakeCallbacks(request.playbackId, request.positionCallback, request.positionUser,
                                 request.dataCallback, request.dataUser);
  auto memento = MakeMemento(request);
  const vendor::LONG handle = vendor::NET_DVR_PlayBackByTime_V40(vendorLogin, &condition);
  if (handle < 0) return NVR_ERR_START_PLAYBACK;
  memento->handle = handle;
  // Whatever fails from here, the host gets no handle to stop the vendor playback with, so it must
  // not outlive this call.
  try {
    if (RegisterAndStart(*context, request.playbackId, handle, std::move(callbacks), std::move(memento))) return handle;
  } catch (...) {
    PlaybackWatchList().Erase(request.playbackId);
    StopOrRemember(*context, request.playbackId, handle);
    throw;
  }
  StopOrRemember(*context, request.playbackId, handle);
  return NVR_ERR_START_PLAYBACK;
}

int64_t StopPlayBack(int64_t playbackHandle, int64_t playbackId) {
  const bool vendorHandle = core::FitsVendorInt(playbackHandle);
  const auto handle = static_cast<vendor::LONG>(playbackHandle);
  const bool stopped = vendorHandle && vendor::NET_DVR_StopPlayBack(handle) != vendor::kFalse;
  PlaybackWatchList().Erase(playbackId);
  if (core::PluginContext* context = core::Context()) {
    context->playbackStates.Unregister(playbackId);
    // The host may free either user value as soon as this returns, also when the device refused
    // the stop and still sends.
    context->playbacks.Retire(playbackId);
    if (vendorHandle) NoteStopAnswer(*context, playbackId, handle, stopped);
  }
  trace::CloseTraffic(trace::Flow::kPlayback, static_cast<vendor::DWORD>(playbackId));
  return stopped ? 0 : NVR_ERR_STOP_PLAYBACK;
}

int64_t PausePlayBack(int64_t playbackHandle, bool pause) {
  if (!core::FitsVendorInt(playbackHandle)) return NVR_ERR_PAUSE_PLAYBACK;
  return SendControl(playbackHandle, pause ? vendor::kPlayPause : vendor::kPlayRestart) ? 0 : NVR_ERR_PAUSE_PLAYBACK;
}

// floor(log2(ratio)) single steps: one when the ratio is at least 2, one more for each doubling.
void SendSpeedSteps(int64_t handle, vendor::DWORD code, int32_t ratio) {
  if (ratio < 2) return;
  SendControl(handle, code);
  for (int32_t step = 2; step * 2 <= ratio; step *= 2) SendControl(handle, code);
}

int64_t PlayBackScale(int64_t playbackId, int64_t playbackHandle, uint64_t numerator, uint64_t denominator) {
  core::PluginContext* context = core::Context();
  if (context == nullptr || numerator == 0 || denominator == 0 || !core::FitsVendorInt(playbackHandle)) return NVR_FAILED;
  const std::shared_ptr<PlaybackMemento> memento = context->playbackStates.CopyLookup(playbackId);
  if (!memento) return NVR_FAILED;
  const uint64_t n = std::min(numerator, kMaxScaleTerm);
  const uint64_t d = std::min(denominator, kMaxScaleTerm);
  const uint64_t recordedN = memento->speedNumerator.load();
  const uint64_t recordedD = memento->speedDenominator.load();
  if (n == recordedN && d == recordedD) return 0;
  // Every term is 1 to 8, so the products fit easily and none is 0.
  const auto up = static_cast<int32_t>(n * recordedD);
  const auto down = static_cast<int32_t>(recordedN * d);
  if (down <= up) {
    SendSpeedSteps(playbackHandle, vendor::kPlayFaster, up / down);
  } else {
    SendSpeedSteps(playbackHandle, vendor::kPlaySlower, down / up);
  }
  // The memento is changed in place; storing it again could only put back one that a new start
  // under the same ID has replaced meanwhile.
  memento->speedNumerator.store(n);
  memento->speedDenominator.store(d);
  return 0;
}

// The calendar fields as the C library's local time, or nullopt when a field cannot be one.
std::optional<int64_t> EpochOfLocal(const HostTime& time) {
  const int64_t fields[] = {static_cast<int32_t>(time.year) - int64_t{1900}, static_cast<int32_t>(time.month) - int64_t{1},
                            static_cast<int32_t>(time.day), static_cast<int32_t>(time.hour),
                            static_cast<int32_t>(time.minute), static_cast<int32_t>(time.second)};
  for (int64_t field : fields) {
    if (!core::FitsVendorInt(field)) return std::nullopt;
  }
  std::tm calendar{};
  calendar.tm_year = static_cast<int>(fields[0]);
  calendar.tm_mon = static_cast<int>(fields[1]);
  calendar.tm_mday = static_cast<int>(fields[2]);
  calendar.tm_hour = static_cast<int>(fields[3]);
  calendar.tm_min = static_cast<int>(fields[4]);
  calendar.tm_sec = static_cast<int>(fields[5]);
  // Let the C library decide daylight saving: a fixed "standard time" would move every bound by
  // an hour in summer, while the seek target is converted back with daylight saving applied.
  calendar.tm_isdst = -1;
  const int64_t epoch = platform::EpochFromLocalTime(calendar);
  if (epoch == -1) return std::nullopt;
  return epoch;
}

vendor::Time VendorLocalTime(int64_t secondsSinceEpoch) {
  std::tm calendar{};
  vendor::Time out{};
  if (!platform::LocalTimeFromEpoch(secondsSinceEpoch, &calendar)) return out;
  // Widened first: a span may end in years where adding 1900 overflows int.
  out.year = static_cast<vendor::DWORD>(int64_t{calendar.tm_year} + 1900);
  out.month = static_cast<vendor::DWORD>(calendar.tm_mon + 1);
  out.day = static_cast<vendor::DWORD>(calendar.tm_mday);
  out.hour = static_cast<vendor::DWORD>(calendar.tm_hour);
  out.minute = static_cast<vendor::DWORD>(calendar.tm_min);
  out.second = static_cast<vendor::DWORD>(calendar.tm_sec);
  return out;
}

bool WithinSpan(const PlaybackMemento& memento, int64_t target) {
  const std::optional<int64_t> start = EpochOfLocal(memento.startTime);
  const std::optional<int64_t> stop = EpochOfLocal(memento.stopTime);
  return start && stop && *stop > *start && target >= *start && target <= *stop;
}

int64_t SeekPlayBack(int64_t playbackId, int64_t playbackHandle, int64_t time, int64_t mode) {
  if (time == 0 || mode != 0 || !core::FitsVendorInt(playbackHandle)) return NVR_ERR_SEEK_PLAYBACK;
  core::PluginContext* context = core::Context();
  if (context == nullptr) return NVR_ERR_SEEK_PLAYBACK;
  const std::shared_ptr<PlaybackMemento> memento = context->playbackStates.CopyLookup(playbackId);
  if (!memento || !WithinSpan(*memento, time)) return NVR_ERR_SEEK_PLAYBACK;
  vendor::Time target = VendorLocalTime(time);
  return SendControl(playbackHandle, vendor::kPlaySetTime, &target, sizeof target) ? 0 : NVR_ERR_SEEK_PLAYBACK;
}

}  // namespace

}  // namespace media

extern "C" {

NVR_API int64_t SDK_StartPlayBackByTimeEx(int64_t playbackId, int64_t loginId, int64_t channelIndex,
                                          int64_t streamType, const HostTime* startTime, const HostTime* stopTime,
                                          void* window, MediaCallback positionCallback, void* positionUser,
                                          MediaCallback dataCallback, void* dataUser) {
  const auto call = core::Export(__func__, "playbackId, loginId, channelIndex, streamType, startTime, stopTime, "
                                 "window, positionCallback, positionUser, dataCallback, dataUser",
                                 playbackId, loginId, channelIndex, streamType, startTime, stopTime, window,
                                 positionCallback, positionUser, dataCallback, dataUser);
  return core::Guarded(call, NVR_ERR_START_PLAYBACK, [&] {
    return media::StartPlayBack({playbackId, loginId, channelIndex, streamType, startTime, stopTime, window,
                                 positionCallback, positionUser, dataCallback, dataUser});
  });
}

NVR_API int64_t SDK_StopPlayBack(int64_t playbackHandle, int64_t playbackId) {
  const auto call = core::Export(__func__, "playbackHandle, playbackId", playbackHandle, playbackId);
  return core::Guarded(call, NVR_ERR_STOP_PLAYBACK, [&] { return media::StopPlayBack(playbackHandle, playbackId); });
}

NVR_API int64_t SDK_PausePlayBack(int64_t playbackHandle, bool pause) {
  const auto call = core::Export(__func__, "playbackHandle, pause", playbackHandle, pause);
  return core::Guarded(call, NVR_ERR_PAUSE_PLAYBACK, [&] { return media::PausePlayBack(playbackHandle, pause); });
}

NVR_API int64_t SDK_PlayBackScale(int64_t playbackId, int64_t playbackHandle, uint64_t numerator,
                                  uint64_t denominator) {
  const auto call = core::Export(__func__, "playbackId, playbackHandle, numerator, denominator",
                                 playbackId, playbackHandle, numerator, denominator);
  return core::Guarded(call, NVR_FAILED, [&] {
    return media::PlayBackScale(playbackId, playbackHandle, numerator, denominator);
  });
}

NVR_API int64_t SDK_SeekPlayBack(int64_t playbackId, int64_t playbackHandle, int64_t time, int64_t mode) {
  const auto call = core::Export(__func__, "playbackId, playbackHandle, time, mode",
                                 playbackId, playbackHandle, time, mode);
  return core::Guarded(call, NVR_ERR_SEEK_PLAYBACK, [&] { return media::SeekPlayBack(playbackId, playbackHandle, time, mode); });
}

NVR_API int64_t SDK_SmartPlayback(void) { return 0; }

}  // extern "C"
