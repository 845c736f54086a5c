#include "core/worker.h"

#include <new>

namespace core {

bool StartWorker(std::atomic<WorkerSlot*>& global, platform::Thread::Entry entry, WatchList& watched) {
  if (global.load() != nullptr) return true;
  auto* slot = new (std::nothrow) WorkerSlot;
  if (slot == nullptr) return false;
  slot->watched = &watched;
  if (!slot->thread.Start(entry, slot)) {
    delete slot;
    return false;
  }
  global.store(slot);
  return true;
}

void StopWorker(std::atomic<WorkerSlot*>& global) {
  WorkerSlot* slot = global.load();
  if (slot == nullptr) return;
  slot->stop.store(1);
  slot->watched->Wake();
  if (slot->thread.Joinable()) slot->thread.Join();
  delete slot;
  global.store(nullptr);
}

}  // namespace core
