#include <cstdio>

#include "core/platform.h"
#include "core/watch_list.h"
#include "core/worker.h"

namespace core {

namespace {

void DownloadPositionPass(const WorkerSlot& slot) {
  WatchList::Entries snapshot;
  if (!DownloadWatchList().Snapshot(&snapshot)) {
    AwaitWork(slot);
    return;
  }
  platform::SleepMicroseconds(1000);
}

}  // namespace

// Says that it ends even when stopped before its first pass.
void DownloadPositionWorker(WorkerSlot* slot) {
  RunPasses(slot, [slot] { DownloadPositionPass(*slot); });
  std::puts("Download position thread exiting");
  std::fflush(stdout);
}

}  // namespace core
