#include "core/worker.h"

#include <new>
#include <string>

namespace core {

struct WorkerSlot {
  std::atomic<uint8_t> stop{0};
  platform::Thread thread;
  WatchList* watched = nullptr;  // the list the worker polls and waits on while it is empty
  trace::Flow flow = trace::Flow::kWorker;
  PollFunction poll = nullptr;
  const char* endLine = nullptr;  // printed when the worker ends, if set
  // Set when the worker was stopped from inside one of its own host calls, where it cannot be
  // joined: the worker then frees the slot itself once its pass has returned.
  bool ownsItself = false;
};

namespace {

constexpr int64_t kPassPauseMicroseconds = 1000;
constexpr int64_t kFailedPassPauseMicroseconds = 1000;

// The slot of the worker running on this thread, if any.
thread_local WorkerSlot* t_ownSlot = nullptr;

bool StopRequested(const WorkerSlot& slot) { return slot.stop.load() != 0; }

// The snapshot is kept from pass to pass so that a steady list is copied into the same nodes. A
// pass leaves the rest of its list alone once the worker is to stop: a host that cleans up from
// one of the pass's own callbacks has shut the vendor SDK down by then.
void Pass(const WorkerSlot& slot, WatchList::Entries& snapshot) {
  if (!slot.watched->Snapshot(&snapshot)) {
    slot.watched->AwaitEntry(slot.stop);
    return;
  }
  trace::CountWorkerPass(slot.flow, snapshot.size());
  for (const auto& [key, value] : snapshot) {
    if (StopRequested(slot)) return;
    slot.poll(key, value);
  }
  platform::SleepMicroseconds(kPassPauseMicroseconds);
}

// Runs passes until the stop flag is found set; returns at once if it already is. A stop therefore
// waits for the pass in progress, its pause included. A pass that throws (out of memory for its
// snapshot) is skipped: an exception leaving the thread would end the host process.
void RunPasses(WorkerSlot* slot) {
  WatchList::Entries snapshot;
  while (slot->stop.load(std::memory_order_acquire) == 0) {
    try {
      Pass(*slot, snapshot);
    } catch (...) {
      platform::SleepMicroseconds(kFailedPassPauseMicroseconds);
    }
  }
}

// The worker's thread. It says that it ends even when stopped before its first pass.
void RunWorker(void* argument) {
  auto* slot = static_cast<WorkerSlot*>(argument);
  t_ownSlot = slot;
  RunPasses(slot);
  if (slot->endLine != nullptr) platform::PrintLine(slot->endLine);
  t_ownSlot = nullptr;
  if (slot->ownsItself) delete slot;
}

bool StartThread(std::atomic<WorkerSlot*>& global, WatchList& watched, trace::Flow flow, PollFunction poll,
                 const char* endLine) {
  if (global.load() != nullptr) return true;
  auto* slot = new (std::nothrow) WorkerSlot;
  if (slot == nullptr) return false;
  slot->watched = &watched;
  slot->flow = flow;
  slot->poll = poll;
  slot->endLine = endLine;
  if (!slot->thread.Start(&RunWorker, slot)) {
    delete slot;
    return false;
  }
  global.store(slot);
  return true;
}

void StopThread(std::atomic<WorkerSlot*>& global) {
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

}  // namespace

void PollingWorker::Start() {
  if (StartThread(slot_, list_, flow_, poll_, endLine_)) return;
  platform::PrintLine(std::string("Cannot start the ") + name_ + " worker");
}

void PollingWorker::Stop() {
  StopThread(slot_);
  list_.Clear();
}

}  // namespace core
