/*
 * Looks up the simulator's functions by name in the vendor library and calls them to start or stop
 * its activity. A lookup that gives null makes the call do nothing, so commands can call these
 * without asking which library is loaded. The decltype of each declaration supplies the pointer
 * type, which keeps the arguments checked at compile time.
 */
#include "simulated_device.h"

#include "hcnetsdk_sim_alarm.h"
#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_playback.h"

namespace host {

namespace {

constexpr int64_t kSampleSeconds = 4;
constexpr int32_t kAlarmPeriodMs = 1500;

}  // namespace

void SimulateLiveStream(const Library& vendor, int64_t liveHandle, int64_t seconds) {
  const auto stream = SimFunction<decltype(&sim_live_stream_sample)>(vendor, "sim_live_stream_sample");
  if (stream == nullptr) return;
  // Division rounds down, so one loop is added: 10 seconds give 3 loops of 4 seconds, and 0
  // seconds still give one.
  const auto loops = static_cast<int32_t>(seconds / kSampleSeconds + 1);
  stream(static_cast<int32_t>(liveHandle), loops, 1);
}

void SimulatePlayback(const Library& vendor, int64_t playbackHandle, int32_t wallMilliseconds) {
  const auto play = SimFunction<decltype(&sim_playback_stream)>(vendor, "sim_playback_stream");
  if (play != nullptr) play(static_cast<int32_t>(playbackHandle), wallMilliseconds);
}

void SimulateAlarms(const Library& vendor, bool on) {
  const auto stream = SimFunction<decltype(&sim_alarm_stream)>(vendor, "sim_alarm_stream");
  if (stream != nullptr) stream(on ? 1 : 0, kAlarmPeriodMs);
}

}  // namespace host
