// Host media callbacks that the stop tests of several suites share: one that holds its calls until
// released, and one that tells whether any call ran or started after the host's stop returned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "plugin_fixture.h"

namespace nvrtest {

// Every call waits (up to WaitUntil's bound) until release is set.
struct HeldCalls {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};

  static int64_t Callback(int32_t, void*, void* user) {
    auto* self = static_cast<HeldCalls*>(user);
    self->entered.store(true);
    WaitUntil([&] { return self->release.load(); });
    return 0;
  }
};

// Counts the calls of each media kind and how many run at the moment. Each call lasts a while,
// so that a stop lands on calls in progress. A watcher must outlive every call the plug-in might
// still make, so that a late call is counted rather than touching freed memory.
struct CallWatcher {
  static constexpr int kKinds = 6;

  std::atomic<int> running{0};
  std::atomic<int> calls[kKinds] = {};
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};  // calls that began after MarkStopped

  static int64_t Callback(int32_t kind, void*, void* user) {
    static_cast<CallWatcher*>(user)->Call(kind);
    return 0;
  }

  int Calls(int32_t kind) const { return kind >= 0 && kind < kKinds ? calls[kind].load() : 0; }

  // Called right after the stop returned: the calls still running then.
  int MarkStopped() {
    stopped.store(true);
    return running.load();
  }

 private:
  void Call(int32_t kind) {
    running.fetch_add(1);
    if (stopped.load()) late.fetch_add(1);
    if (kind >= 0 && kind < kKinds) calls[kind].fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
    running.fetch_sub(1);
  }
};

}  // namespace nvrtest
