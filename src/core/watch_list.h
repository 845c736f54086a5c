// The maps the workers poll: host ID to vendor handle (playback, download) or vendor handle to
// host ID (upgrade). They live for the life of the library, each under a lock of its own that is
// held only to copy or change the map.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/platform.h"

namespace core {

class WatchList {
 public:
  using Entries = std::map<int64_t, int64_t>;

  void Set(int64_t key, int64_t value);
  bool Erase(int64_t key);
  bool Contains(int64_t key) const;
  // Copies the whole list; false, with nothing copied, when it is empty.
  bool Snapshot(Entries* copy) const;
  // Runs fn(entries) under the lock.
  template <class Fn>
  auto Locked(Fn fn) {
    platform::ExclusiveGuard guard(lock_);
    return fn(entries_);
  }

 private:
  mutable platform::SrwLock lock_;
  Entries entries_;
};

WatchList& PlaybackWatchList();
WatchList& DownloadWatchList();
WatchList& UpgradeWatchList();

// Full path of the scratch folder temp_download, set by SDK_Init.
const std::string& ScratchPath();
void SetScratchPath(std::string path);

// Steady-clock reading (nanoseconds) taken when the library was loaded.
int64_t LoadTick();

}  // namespace core
