// What the plug-in keeps about one playback by time, under the host's playback ID.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/call_gate.h"
#include "core/watch_list.h"
#include "nvr_adapter.h"

// The host's two callbacks of a playback; the first start under an ID keeps its entry.
struct ZEMA_PLAYBACKCB {
  MediaCallback positionCallback = nullptr;
  void* positionUser = nullptr;
  MediaCallback dataCallback = nullptr;
  void* dataUser = nullptr;
  int64_t playbackId = 0;
  // Earlier vendor playbacks under the ID that the device would not stop: their blocks carry the ID
  // too, but are not this playback's.
  std::vector<int32_t> unstoppedHandles;
  core::CallGate calls;  // data and position calls alike; closed by the playback's stop
};

// The parameters of a running playback and the scale it was last set to.
struct PlaybackMemento {
  int64_t handle = -1;
  int64_t playbackId = 0;
  int64_t loginId = 0;
  int64_t channelIndex = 0;
  int64_t reserved = 0;
  HostTime startTime{};
  HostTime stopTime{};
  void* window = nullptr;
  MediaCallback positionCallback = nullptr;
  void* positionUser = nullptr;
  MediaCallback dataCallback = nullptr;
  void* dataUser = nullptr;
  // Read and written by SDK_PlayBackScale through a copy lookup, without the registry's lock.
  std::atomic<uint64_t> speedNumerator{1};
  std::atomic<uint64_t> speedDenominator{1};
};

namespace media {

// Playback ID to vendor handle, polled by the playback position worker.
core::WatchList& PlaybackWatchList();

// The playback feature's start and stop: its position worker.
void StartPlayback();
void StopPlayback();

}  // namespace media
