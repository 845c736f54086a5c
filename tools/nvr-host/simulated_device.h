// A real device streams by itself once a live view or playback is open, and raises alarms as
// they happen; the simulated one does so only when told. With the simulator as the vendor library
// these tell it, so that every command works on the simulated site as on a real device; with a
// real vendor library they do nothing. They only drive the simulator and never read back what the
// plug-in did.
#pragma once

#include <cstdint>

#include "host_api.h"

namespace host {

// The live stream of `liveHandle` sends its sample in real time for at least `seconds`.
void SimulateLiveStream(const Library& vendor, int64_t liveHandle, int64_t seconds);
// The playback of `playbackHandle` plays its span in `wallMilliseconds` at 1/1.
void SimulatePlayback(const Library& vendor, int64_t playbackHandle, int32_t wallMilliseconds);

// The simulated device raises an alarm now and then while `on`.
void SimulateAlarms(const Library& vendor, bool on);

}  // namespace host
