#include <cstdio>

#include "core/platform.h"
#include "core/watch_list.h"
#include "core/worker.h"

namespace core {

namespace {

void DownloadPositionPass() {
  WatchList::Entries snapshot;
  if (!DownloadWatchList().Snapshot(&snapshot)) {
    platform::SleepMicroseconds(50);
    return;
  }
  platform::SleepMicroseconds(1000);
}

}  // namespace

// Says that it ends even when stopped before its first pass.
void DownloadPositionWorker(WorkerSlot* slot) {
  RunPasses(slot, DownloadPositionPass);
  std::puts("Download position thread exiting");
  std::fflush(stdout);
}

}  // namespace core
