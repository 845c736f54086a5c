#include "core/worker.h"

#include <new>

namespace core {

bool StartWorker(std::atomic<WorkerSlot*>& global, platform::Thread::Entry entry) {
  if (global.load() != nullptr) return true;
  auto* slot = new (std::nothrow) WorkerSlot;
  if (slot == nullptr) return false;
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
  slot->stop.store(1, std::memory_order_release);
  if (slot->thread.Joinable()) slot->thread.Join();
  delete slot;
  global.store(nullptr);
}

}  // namespace core
