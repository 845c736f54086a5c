// The process-wide object through which exports, vendor callbacks and workers find each other.
#pragma once

#include <atomic>

#include "core/registry.h"
#include "nvr_adapter.h"

struct OV_DeviceInfo;
struct ZEMA_MESSDATACB;
struct ZEMA_REALDATACB;
struct ZEMA_DOWNLOADCB;
struct VendorHandles;
struct ZEMA_PLAYBACKCB;
struct ZEMA_UPGRADECB;
struct PlaybackMemento;

namespace core {

// Shards of the registries that vendor threads look up for every data block: enough that a site's
// streams, whose handles and IDs mostly run consecutively, each have one of their own.
constexpr size_t kDataPathShards = 256;

struct PluginContext {
  std::atomic<StatusCallback> statusCallback{nullptr};
  std::atomic<void*> statusUser{nullptr};

  // Destroyed in the reverse of this order when the context goes.
  Registry<OV_DeviceInfo> devices;        // login ID
  Registry<ZEMA_MESSDATACB> messages;     // login ID
  Registry<ZEMA_REALDATACB, kDataPathShards> liveStreams;  // vendor live handle
  Registry<ZEMA_DOWNLOADCB, kDataPathShards> downloads;    // host download ID
  // The vendor transfers open under a download ID: a second start under an ID still registered
  // opens one more, and a transfer whose stop the device refused stays for the next stop.
  Registry<VendorHandles> downloadTransfers;  // host download ID
  Registry<ZEMA_PLAYBACKCB, kDataPathShards> playbacks;    // host playback ID
  Registry<ZEMA_UPGRADECB> upgrades;      // vendor upgrade handle
  Registry<PlaybackMemento> playbackStates;  // host playback ID
  // Vendor playbacks whose stop the device refused: they go on sending under their playback ID.
  Registry<VendorHandles> unstoppedPlaybacks;  // host playback ID
};

// The context of the running plug-in; null before SDK_Init and after SDK_CleanUp.
PluginContext* Context();

}  // namespace core
