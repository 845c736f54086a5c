// Host media callbacks that the stop tests of several suites share: one that holds its calls until
// released, and one that tells whether any call ran or started after the host's stop returned.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "nvr_adapter.h"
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

struct DataBlock {
  MediaDataRecord record;
  std::vector<uint8_t> bytes;
};

// What the host received for one playback or download: every callback copies what it keeps, as a
// host must, and counts calls of the wrong kind and calls after the host's stop had returned.
template <class PositionRecord, int32_t DataKind, int32_t PositionKind>
class MediaSink {
 public:
  static int64_t OnData(int32_t kind, void* record, void* user) {
    auto* sink = static_cast<MediaSink*>(user);
    sink->Enter(kind != DataKind);
    const auto& data = *static_cast<const MediaDataRecord*>(record);
    DataBlock block{data, {}};
    if (data.data != nullptr) block.bytes.assign(data.data, data.data + data.length);
    sink->Add([&] { sink->data_.push_back(std::move(block)); });
    RunHook(sink->dataHook_);
    return 0;
  }
  static int64_t OnPosition(int32_t kind, void* record, void* user) {
    auto* sink = static_cast<MediaSink*>(user);
    sink->Enter(kind != PositionKind);
    const auto report = *static_cast<const PositionRecord*>(record);
    sink->Add([&] { sink->positions_.push_back(report); });
    RunHook(sink->positionHook_);
    return 0;
  }

  std::vector<DataBlock> Data() const {
    std::lock_guard<std::mutex> guard(lock_);
    return data_;
  }
  std::vector<PositionRecord> Positions() const {
    std::lock_guard<std::mutex> guard(lock_);
    return positions_;
  }
  size_t DataCount() const { return Data().size(); }
  size_t PositionCount() const { return Positions().size(); }
  bool WaitPositions(size_t count) const { return WaitUntil([&] { return PositionCount() >= count; }); }
  // Position reports of the given percent (playbacks only: their records carry one).
  size_t CountOf(uint64_t percent) const {
    const auto positions = Positions();
    return static_cast<size_t>(std::count_if(positions.begin(), positions.end(),
                                             [&](const PositionRecord& record) { return record.percent == percent; }));
  }
  bool WaitFor(uint64_t percent, size_t times = 1) const {
    return WaitUntil([&] { return CountOf(percent) >= times; });
  }
  int WrongKinds() const { return wrongKinds_.load(); }
  void MarkStopped() { stopped_.store(true); }
  // Data blocks and position reports that arrived after the host's stop had returned.
  int LateCalls() const { return late_.load(); }
  // Run by the callbacks after they recorded; they may call the plug-in.
  std::function<void()> dataHook_;
  std::function<void()> positionHook_;

 private:
  void Enter(bool wrongKind) {
    if (wrongKind) ++wrongKinds_;
    if (stopped_.load()) ++late_;
  }
  template <class Fn>
  void Add(Fn fn) {
    std::lock_guard<std::mutex> guard(lock_);
    fn();
  }
  static void RunHook(const std::function<void()>& hook) {
    if (hook) hook();
  }

  mutable std::mutex lock_;
  std::vector<DataBlock> data_;
  std::vector<PositionRecord> positions_;
  std::atomic<int> wrongKinds_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<int> late_{0};
};

}  // namespace nvrtest
