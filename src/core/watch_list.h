// The map a worker polls (host ID to vendor handle, or vendor handle to host ID), under a lock of
// its own that is held only to copy or change the map, and with the word its worker waits on while
// it is empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>

#include "core/platform.h"

namespace core {

class WatchList {
 public:
  using Entries = std::map<int64_t, int64_t>;

  // Wakes the list's worker when it waits for an entry.
  void Set(int64_t key, int64_t value);
  // Sets the entry only when the key has none; wakes the worker like Set.
  void Insert(int64_t key, int64_t value);
  bool Erase(int64_t key);
  // Erases the key only while it still maps to `value`: an entry set meanwhile stays.
  bool EraseEntry(int64_t key, int64_t value);
  // Erases the key and returns the value it had; empty when it was not there.
  std::optional<int64_t> Take(int64_t key);
  bool HoldsEntry(int64_t key, int64_t value) const;
  void Clear();
  // Copies the whole list; false, with nothing copied, when it is empty.
  bool Snapshot(Entries* copy) const;

  // Returns once the list has an entry or `stop` is set, waiting without any lock held, so that an
  // idle worker costs nothing. A stop wakes the wait with Wake, taking no lock either.
  void AwaitEntry(const std::atomic<uint8_t>& stop) const;
  void Wake();

 private:
  bool Empty() const;

  mutable platform::SrwLock lock_;
  Entries entries_;
  // Changed by every wake, so that a wait that begins after the change returns at once.
  std::atomic<uint32_t> wakes_{0};
};

}  // namespace core
