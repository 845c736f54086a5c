#include "core/worker.h"

#include <new>

namespace core {

namespace {

// The slot of the worker running on this thread, if any.
thread_local WorkerSlot* t_ownSlot = nullptr;

}  // namespace

void RunWorker(WorkerSlot* slot, WorkerFunction function) {
  t_ownSlot = slot;
  function(slot);
  t_ownSlot = nullptr;
  if (slot->ownsItself) delete slot;
}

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
  global.store(nullptr);
  if (slot == t_ownSlot) {
    slot->ownsItself = true;
    return;
  }
  if (slot->thread.Joinable()) slot->thread.Join();
  delete slot;
}

}  // namespace core
