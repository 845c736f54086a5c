// The worker framework: a thread per feature that polls the entries of its watch list about once
// a millisecond and waits without polling while the list is empty.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/platform.h"
#include "core/trace.h"
#include "core/watch_list.h"

namespace core {

// Called for each entry of a pass, on the worker's thread, with no lock held.
using PollFunction = void (*)(int64_t key, int64_t value);

struct WorkerSlot;

// One feature's worker and the list it polls. Start and Stop take no lock and are called by the
// feature's start and stop, that is by SDK_Init and SDK_CleanUp alone.
class PollingWorker {
 public:
  // `flow` names the worker's passes in the trace; endLine, if set, is printed when the worker's
  // thread ends.
  PollingWorker(const char* name, trace::Flow flow, PollFunction poll, const char* endLine = nullptr)
      : name_(name), flow_(flow), poll_(poll), endLine_(endLine) {}
  PollingWorker(const PollingWorker&) = delete;
  PollingWorker& operator=(const PollingWorker&) = delete;

  WatchList& List() { return list_; }

  // Starts the thread unless it runs; a thread that cannot start is reported on the console.
  void Start();
  // Sets the stop flag, wakes the worker if it waits for work, joins the thread and empties the
  // list, so that the worker of a later start-up does not poll what was open before. Called from
  // inside a host call of this worker (a host that cleans up from a position callback), it does
  // not join: the worker ends once that pass has returned, and frees its slot itself.
  void Stop();

 private:
  const char* name_;
  trace::Flow flow_;
  PollFunction poll_;
  const char* endLine_;
  WatchList list_;
  std::atomic<WorkerSlot*> slot_{nullptr};
};

}  // namespace core
