// The worker framework: a slot per worker thread with its stop flag.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/platform.h"
#include "core/watch_list.h"

namespace core {

struct WorkerSlot {
  std::atomic<uint8_t> stop{0};
  platform::Thread thread;
  WatchList* watched = nullptr;  // the list the worker polls and waits on while it is empty
  // Set when the worker was stopped from inside one of its own host calls, where it cannot be
  // joined: the worker then frees the slot itself once its pass has returned.
  bool ownsItself = false;
};

// Returns once the worker's list has an entry or the worker is to stop.
inline void AwaitWork(const WorkerSlot& slot) { slot.watched->AwaitEntry(slot.stop); }

// True once the worker is to stop. A pass then leaves the rest of its list alone: a host that
// cleans up from one of the pass's own callbacks has shut the vendor SDK down by then.
inline bool StopRequested(const WorkerSlot& slot) { return slot.stop.load() != 0; }

using WorkerFunction = void (*)(WorkerSlot* slot);

constexpr int64_t kFailedPassPauseMicroseconds = 1000;

// Runs pass() until the stop flag is found set; returns at once if it already is. A stop therefore
// waits for the pass in progress, its pause included. A pass that throws (out of memory for its
// snapshot) is skipped: an exception leaving the thread would end the host process.
template <class Pass>
void RunPasses(WorkerSlot* slot, Pass pass) {
  while (slot->stop.load(std::memory_order_acquire) == 0) {
    try {
      pass();
    } catch (...) {
      platform::SleepMicroseconds(kFailedPassPauseMicroseconds);
    }
  }
}

// Starts a worker on `watched` if `global` is empty: a new slot, its thread running
// function(slot). Returns false when the thread cannot be started.
bool StartWorker(std::atomic<WorkerSlot*>& global, platform::Thread::Entry entry, WatchList& watched);

// Runs function(slot) on the worker's thread.
void RunWorker(WorkerSlot* slot, WorkerFunction function);

template <WorkerFunction Function>
void WorkerEntry(void* slot) {
  RunWorker(static_cast<WorkerSlot*>(slot), Function);
}

template <WorkerFunction Function>
bool StartWorker(std::atomic<WorkerSlot*>& global, WatchList& watched) {
  return StartWorker(global, &WorkerEntry<Function>, watched);
}
// Sets the stop flag, wakes the worker if it waits for work, joins the thread, deletes the slot
// and empties `global`. Takes no lock. Called from inside a host call of that worker (a host that
// cleans up from a position callback), it does not join: the worker ends once that pass has
// returned, and frees its slot itself.
void StopWorker(std::atomic<WorkerSlot*>& global);

// The three workers.
void PlaybackPositionWorker(WorkerSlot* slot);
void DownloadPositionWorker(WorkerSlot* slot);
void UpgradeProgressWorker(WorkerSlot* slot);

}  // namespace core
