// Playback by time on the simulated devices: sessions, their controls and position, and the
// stream that plays a span of recorded time at a compressed pace.
//
// Each session has a gate of its own, as live streams do: a delivery enters it, calls the data
// callback outside every lock and leaves it; NET_DVR_StopPlayBack closes the gate, waits for the
// deliveries in flight and joins the stream, so nothing reaches the callback once it has returned.
// Only then is the handle free for another session.
#include <algorithm>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_playback.h"
#include "sample_data.h"
#include "sim_internal.h"
#include "sim_time.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRequestSize = 168;
constexpr uint32_t kStreamInfoSize = 72;
constexpr size_t kVendorTimeSize = 24;
constexpr int kSampleFramesPerSecond = 15;
constexpr auto kStreamTick = std::chrono::milliseconds(5);

constexpr DWORD kStart = 1;
constexpr DWORD kPause = 3;
constexpr DWORD kResume = 4;
constexpr DWORD kSlower = 5;
constexpr DWORD kFaster = 6;
constexpr DWORD kGetPosition = 13;
constexpr DWORD kSetTime = 26;

struct Playback {
  LONG handle = -1;
  std::mutex gate;
  std::condition_variable changed;  // in-flight count, the stream or the open flag changed
  int inFlight = 0;
  bool handleFree = false;  // once the stop has returned
  SimPlaybackState state{};
  DataCallback callback = nullptr;
  int64_t spanSeconds = 0;
  double playedSeconds = 0;  // where the stream stands in the span
  std::thread stream;
};

using PlaybackPointer = std::shared_ptr<Playback>;

// Every session opened since the last reset, by handle; a handle's latest session replaces a closed one.
std::map<LONG, PlaybackPointer>& Playbacks() {
  static std::map<LONG, PlaybackPointer> playbacks;
  return playbacks;
}

thread_local const Playback* t_delivering = nullptr;

// ---- sessions ---------------------------------------------------------------------------------

PlaybackPointer FindPlayback(LONG handle) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  auto found = Playbacks().find(handle);
  return found == Playbacks().end() ? nullptr : found->second;
}

PlaybackPointer FindOpenPlayback(LONG handle) {
  PlaybackPointer playback = FindPlayback(handle);
  if (!playback) return nullptr;
  std::lock_guard<std::mutex> guard(playback->gate);
  return playback->state.open ? playback : nullptr;
}

LONG FreeHandleLocked() {
  LONG handle = 0;
  for (const auto& [key, playback] : Playbacks()) {
    if (key != handle) break;
    std::lock_guard<std::mutex> guard(playback->gate);
    if (playback->handleFree) break;
    ++handle;
  }
  return handle;
}

void UpdatePositionLocked(Playback& playback) {
  const double share = playback.spanSeconds > 0 ? playback.playedSeconds / static_cast<double>(playback.spanSeconds) : 0;
  playback.state.position = static_cast<uint32_t>(std::clamp(share, 0.0, 1.0) * 100.0);
}

// The callback gets a writable buffer of its own, as from a real device. The buffer is not a
// thread_local: under Wine, a thread_local with a destructor in this library can hang the exit of
// a stream thread that is being joined.
uint8_t* ScratchCopy(std::vector<uint8_t>& scratch, const void* data, uint32_t size) {
  if (data == nullptr) return nullptr;
  scratch.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return scratch.data();
}

void CountSentLocked(SimPlaybackState& state, DWORD dataType, uint32_t size) {
  if (dataType == SIM_PLAY_HEADER) {
    ++state.headerBlocks;
  } else {
    ++state.dataBlocks;
    state.dataBytes += size;
  }
}

constexpr auto kStallPoll = std::chrono::milliseconds(20);

// A block due while the device is offline or its channel stalled waits until it may go; false when
// the session closes meanwhile.
bool WaitUntilSending(Playback& playback) {
  LONG loginId, channel;
  {
    std::lock_guard<std::mutex> guard(playback.gate);
    loginId = playback.state.loginId;
    channel = playback.state.channel;
  }
  while (!SiteLetsSend(loginId, channel)) {
    std::unique_lock<std::mutex> guard(playback.gate);
    if (playback.changed.wait_for(guard, kStallPoll, [&] { return !playback.state.open; })) return false;
  }
  return true;
}

// 1: delivered, 0: no callback, -1: the session is closed.
int32_t Deliver(Playback& playback, DWORD dataType, const void* data, uint32_t size) {
  if (!WaitUntilSending(playback)) return -1;
  DataCallback callback;
  DWORD user;
  {
    std::lock_guard<std::mutex> guard(playback.gate);
    if (!playback.state.open) return -1;
    if (playback.callback == nullptr) return 0;
    callback = playback.callback;
    user = playback.state.user;
    ++playback.inFlight;
  }
  std::vector<uint8_t> scratch;
  uint8_t* buffer = ScratchCopy(scratch, data, size);
  const Playback* outer = t_delivering;
  t_delivering = &playback;
  callback(playback.handle, dataType, buffer, size, user);
  t_delivering = outer;
  {
    std::lock_guard<std::mutex> guard(playback.gate);
    --playback.inFlight;
    CountSentLocked(playback.state, dataType, size);
  }
  playback.changed.notify_all();
  return 1;
}

// Closes the gate, waits for the deliveries in flight (except the caller's own, when a callback
// stops its session) and joins the stream.
void Close(Playback& playback) {
  std::thread stream;
  {
    std::unique_lock<std::mutex> guard(playback.gate);
    playback.state.open = 0;
    const int own = t_delivering == &playback ? 1 : 0;
    playback.changed.wait(guard, [&] { return playback.inFlight <= own; });
    stream.swap(playback.stream);
  }
  playback.changed.notify_all();
  if (stream.joinable()) {
    if (stream.get_id() == std::this_thread::get_id()) {
      stream.detach();
    } else {
      stream.join();
    }
  }
  std::lock_guard<std::mutex> guard(playback.gate);
  playback.handleFree = true;
}

void TearDownPlaybacks() {
  std::map<LONG, PlaybackPointer> playbacks;
  {
    std::lock_guard<std::mutex> guard(Lock());
    playbacks.swap(Playbacks());
  }
  for (auto& entry : playbacks) Close(*entry.second);
}

const bool kRegistered = [] {
  AddTeardownHook(&TearDownPlaybacks);
  return true;
}();

// ---- the stream -------------------------------------------------------------------------------

std::vector<uint8_t> StreamHeader() {
  std::vector<uint8_t> header(SIM_PLAY_HEADER_SIZE, 0);
  std::memcpy(header.data(), "SIMP", 4);
  Write32(header.data(), 4, 1);      // version
  Write32(header.data(), 8, 0x264);  // codec
  Write32(header.data(), 12, 320);   // width
  Write32(header.data(), 16, 180);   // height
  Write32(header.data(), 20, kSampleFramesPerSecond);
  return header;
}

double SpeedFactor(int32_t step) { return step >= 0 ? double(1 << step) : 1.0 / double(1 << -step); }

struct Progress {
  bool running;   // false once the span is played or the session closed
  double frames;  // frames of the sample due for the wall time passed
};

// Moves the position on by the wall time since the last tick.

Progress Advance(Playback& playback, double wallSeconds, double secondsPerWallSecond) {
  std::lock_guard<std::mutex> guard(playback.gate);
  if (!playback.state.open) return {false, 0};
  if (!playback.state.started || playback.state.paused) return {true, 0};
  const double speed = SpeedFactor(playback.state.speedStep);
  playback.playedSeconds += wallSeconds * speed * secondsPerWallSecond;
  UpdatePositionLocked(playback);
  return {playback.state.position < 100, wallSeconds * speed * kSampleFramesPerSecond};
}

// Sends NAL units up to and including `frames` more pictures; false when the session closed.
bool SendFrames(Playback& playback, size_t& next, double& framesDue) {
  const std::vector<Nal>& nals = SampleNals();
  while (framesDue >= 1.0) {
    const Nal& nal = nals[next];
    next = (next + 1) % nals.size();
    if (Deliver(playback, SIM_PLAY_DATA, SampleData() + nal.offset, static_cast<uint32_t>(nal.size)) < 0) return false;
    if (nal.picture) framesDue -= 1.0;
  }
  return true;
}

bool WaitOpen(Playback& playback, Clock::time_point deadline) {
  std::unique_lock<std::mutex> guard(playback.gate);
  return !playback.changed.wait_until(guard, deadline, [&] { return !playback.state.open; });
}

void RunStream(Playback& playback, int32_t spanMilliseconds) {
  const double secondsPerWallSecond = double(playback.spanSeconds) * 1000.0 / spanMilliseconds;
  if (Deliver(playback, SIM_PLAY_HEADER, StreamHeader().data(), SIM_PLAY_HEADER_SIZE) >= 0) {
    size_t next = 0;
    double framesDue = 0;
    auto last = Clock::now();
    while (WaitOpen(playback, last + kStreamTick)) {
      const auto now = Clock::now();
      const Progress progress =
          Advance(playback, std::chrono::duration<double>(now - last).count(), secondsPerWallSecond);
      last = now;
      framesDue += progress.frames;
      if (!progress.running || !SendFrames(playback, next, framesDue)) break;
    }
  }
  {
    std::lock_guard<std::mutex> guard(playback.gate);
    playback.state.streaming = 0;
  }
  playback.changed.notify_all();
}

// ---- controls ---------------------------------------------------------------------------------

void SetTimeLocked(Playback& playback, const SimTime& time) {
  playback.state.timeSet = 1;
  playback.state.lastSetTime = time;
  const int64_t offset = Seconds(time) - Seconds(playback.state.start);
  playback.playedSeconds = double(std::clamp<int64_t>(offset, 0, playback.spanSeconds));
  UpdatePositionLocked(playback);
}

// False for a code the session does not take.
bool ApplyControlLocked(Playback& playback, DWORD code, const void* input, DWORD inputSize) {
  SimPlaybackState& state = playback.state;
  switch (code) {
    case kStart: state.started = 1; state.paused = 0; return true;
    case kPause: state.paused = 1; return true;
    case kResume: state.paused = 0; return true;
    case kSlower: state.speedStep = std::max(state.speedStep - 1, -SIM_PLAY_MAX_STEP); return true;
    case kFaster: state.speedStep = std::min(state.speedStep + 1, SIM_PLAY_MAX_STEP); return true;
    case kSetTime:
      if (input == nullptr || inputSize < kVendorTimeSize) return false;
      SetTimeLocked(playback, ReadTime(input, 0));
      return true;
    default: return false;
  }
}

std::string RequestArgs(LONG loginId, const void* request) {
  std::string args = "login=" + std::to_string(loginId);
  if (request == nullptr) return args + " request=(null)";
  return args + " size=" + std::to_string(Read32(request, 0)) + " streamInfo=" + std::to_string(Read32(request, 4)) +
         " channel=" + std::to_string(static_cast<LONG>(Read32(request, 40))) +
         " start=" + TimeText(ReadTime(request, 76)) + " stop=" + TimeText(ReadTime(request, 100)) +
         " window=" + Hex(Read64(request, 128)) + " stream=" + std::to_string(Read8(request, 139));
}

LONG OpenPlayback(LONG loginId, const void* request) {
  if (request == nullptr || Read32(request, 0) != kRequestSize || Read32(request, 4) != kStreamInfoSize)
    return Fail(SIM_ERROR_PARAMETER, -1);
  const std::optional<SimDevice> device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_ORDER, -1);
  const auto channel = static_cast<LONG>(Read32(request, 40));
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, -1);
  auto playback = std::make_shared<Playback>();
  SimPlaybackState& state = playback->state;
  state.loginId = loginId;
  state.channel = channel;
  state.start = ReadTime(request, 76);
  state.stop = ReadTime(request, 100);
  state.window = Read64(request, 128);
  state.streamType = Read8(request, 139);
  state.open = 1;
  // A span that does not run forward is accepted; it has nothing to play.
  playback->spanSeconds = std::max<int64_t>(Seconds(state.stop) - Seconds(state.start), 0);
  std::lock_guard<std::mutex> guard(Lock());
  const LONG handle = FreeHandleLocked();
  playback->handle = handle;
  Playbacks()[handle] = playback;
  return handle;
}

// Starts the stream of an open session; false when it is closed or streams already.
bool StartStream(const PlaybackPointer& playback, int32_t spanMilliseconds) {
  std::lock_guard<std::mutex> guard(playback->gate);
  if (!playback->state.open || playback->state.streaming) return false;
  // A stream that has ended only has its last notification left to send.
  if (playback->stream.joinable()) playback->stream.join();
  playback->state.streaming = 1;
  playback->stream = std::thread([playback, spanMilliseconds] { RunStream(*playback, spanMilliseconds); });
  return true;
}

// A device of a site that sends by itself plays the span in its own time, once started.
void PlayAtOwnPace(LONG handle) {
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback) return;
  int64_t spanSeconds;
  {
    std::lock_guard<std::mutex> guard(playback->gate);
    spanSeconds = playback->spanSeconds;
  }
  StartStream(playback, static_cast<int32_t>(std::clamp<int64_t>(spanSeconds * 1000, 1, INT32_MAX)));
}

}  // namespace

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT LONG NET_DVR_PlayBackByTime_V40(LONG loginId, void* request) {
  if (!Enter("NET_DVR_PlayBackByTime_V40", RequestArgs(loginId, request), request, request ? kRequestSize : 0))
    return -1;
  const LONG handle = OpenPlayback(loginId, request);
  if (handle >= 0 && SiteSendsSample(loginId)) PlayAtOwnPace(handle);
  return handle;
}

VENDOR_EXPORT BOOL NET_DVR_SetPlayDataCallBack(LONG handle, DataCallback callback, DWORD user) {
  if (!Enter("NET_DVR_SetPlayDataCallBack", "handle=" + std::to_string(handle) +
                                                " callback=" + (callback ? "set" : "null") + " user=" + Hex(user)))
    return 0;
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback) return Fail(SIM_ERROR_ORDER, 0);
  std::lock_guard<std::mutex> guard(playback->gate);
  playback->callback = callback;
  playback->state.callbackSet = callback != nullptr ? 1 : 0;
  playback->state.user = user;
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_PlayBackControl_V40(LONG handle, DWORD code, void* input, DWORD inputSize, void* output,
                                               DWORD* outputSize) {
  const std::string args = "handle=" + std::to_string(handle) + " code=" + std::to_string(code) +
                           " inputSize=" + std::to_string(inputSize) + " output=" + (output ? "given" : "(null)");
  if (!Enter("NET_DVR_PlayBackControl_V40", args, input, input ? inputSize : 0)) return 0;
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback) return ServeDownloadControl(handle, code, input, inputSize, output, outputSize);
  std::lock_guard<std::mutex> guard(playback->gate);
  if (code == kGetPosition) {
    if (output == nullptr || outputSize == nullptr || *outputSize < 4) return Fail(SIM_ERROR_PARAMETER, 0);
    Write32(output, 0, playback->state.position);
    *outputSize = 4;
    return 1;
  }
  return ApplyControlLocked(*playback, code, input, inputSize) ? 1 : Fail(SIM_ERROR_PARAMETER, 0);
}

VENDOR_EXPORT BOOL NET_DVR_PlayBackControl(LONG handle, DWORD code, DWORD input, DWORD* output) {
  const HoldAfter hold("NET_DVR_PlayBackControl", handle);
  if (!Enter("NET_DVR_PlayBackControl", "handle=" + std::to_string(handle) + " code=" + std::to_string(code) +
                                            " input=" + std::to_string(input) +
                                            " output=" + (output ? "given" : "(null)")))
    return 0;
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback) return Fail(SIM_ERROR_ORDER, 0);
  if (code != kGetPosition || output == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  std::lock_guard<std::mutex> guard(playback->gate);
  *output = playback->state.position;
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_StopPlayBack(LONG handle) {
  if (!Enter("NET_DVR_StopPlayBack", "handle=" + std::to_string(handle))) return 0;
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback) return Fail(SIM_ERROR_ORDER, 0);
  Close(*playback);
  return 1;
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

SIM_API int32_t sim_playback_state(int32_t handle, SimPlaybackState* state) {
  PlaybackPointer playback = FindPlayback(handle);
  if (!playback || state == nullptr) return -1;
  std::lock_guard<std::mutex> guard(playback->gate);
  *state = playback->state;
  return 0;
}

SIM_API int32_t sim_playback_callback(int32_t handle, SimPlayDataCallback* callback, uint32_t* user) {
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback) return -1;
  std::lock_guard<std::mutex> guard(playback->gate);
  if (callback != nullptr) *callback = playback->callback;
  if (user != nullptr) *user = playback->state.user;
  return 0;
}

SIM_API int32_t sim_playback_handles(int32_t* handles, int32_t capacity) {
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  int32_t open = 0;
  for (const auto& [handle, playback] : Playbacks()) {
    std::lock_guard<std::mutex> inner(playback->gate);
    if (!playback->state.open) continue;
    if (handles != nullptr && open < capacity) handles[open] = handle;
    ++open;
  }
  return open;
}

SIM_API int32_t sim_playback_set_position(int32_t handle, uint32_t percent) {
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback) return -1;
  std::lock_guard<std::mutex> guard(playback->gate);
  playback->state.position = percent;
  return 0;
}

SIM_API int32_t sim_playback_deliver(int32_t handle, uint32_t dataType, const void* data, uint32_t size) {
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback) return -1;
  int32_t result = -1;
  std::thread device([&] { result = Deliver(*playback, dataType, data, size); });
  device.join();
  return result;
}

SIM_API int32_t sim_playback_stream(int32_t handle, int32_t spanMilliseconds) {
  PlaybackPointer playback = FindOpenPlayback(handle);
  if (!playback || spanMilliseconds < 1) return -1;
  return StartStream(playback, spanMilliseconds) ? 0 : -1;
}

SIM_API int32_t sim_playback_wait_idle(int32_t handle, int32_t timeoutMs) {
  PlaybackPointer playback = FindPlayback(handle);
  if (!playback) return 1;
  std::unique_lock<std::mutex> guard(playback->gate);
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  return playback->changed.wait_until(guard, deadline, [&] { return playback->state.streaming == 0; }) ? 1 : 0;
}

}  // extern "C"
