#include "core/platform.h"
#include "core/watch_list.h"
#include "core/worker.h"

namespace core {

namespace {

void UpgradeProgressPass() {
  // While no upgrade is watched the pause is taken with the list locked, so a start or stop of an
  // upgrade waits for it.
  const bool idle = UpgradeWatchList().Locked([](const WatchList::Entries& entries) {
    if (!entries.empty()) return false;
    platform::SleepMicroseconds(1000);
    return true;
  });
  if (!idle) platform::SleepMicroseconds(1000);
}

}  // namespace

void UpgradeProgressWorker(WorkerSlot* slot) { RunPasses(slot, UpgradeProgressPass); }

}  // namespace core
