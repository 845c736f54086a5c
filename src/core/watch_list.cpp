/*
 * Keeps a map under an exclusive lock and pairs it with a counter on which a worker sleeps while
 * the map is empty. Set and Insert change the map, release the lock and only then wake, so the
 * entry is in place before the counter moves. Removals wake nobody, since the wait is for an entry
 * to appear.
 */
#include "core/watch_list.h"

namespace core {

void WatchList::Set(int64_t key, int64_t value) {
  {
    platform::ExclusiveGuard guard(lock_);
    entries_[key] = value;
  }
  Wake();
}

void WatchList::Insert(int64_t key, int64_t value) {
  {
    platform::ExclusiveGuard guard(lock_);
    entries_.try_emplace(key, value);
  }
  Wake();
}

bool WatchList::EraseEntry(int64_t key, int64_t value) {
  platform::ExclusiveGuard guard(lock_);
  auto found = entries_.find(key);
  // Compared and erased under one lock; HoldsEntry followed by Erase would let another thread
  // replace the value in between.
  if (found == entries_.end() || found->second != value) return false;
  entries_.erase(found);
  return true;
}

bool WatchList::Erase(int64_t key) {
  platform::ExclusiveGuard guard(lock_);
  return entries_.erase(key) != 0;
}

std::optional<int64_t> WatchList::Take(int64_t key) {
  platform::ExclusiveGuard guard(lock_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  const int64_t value = found->second;
  entries_.erase(found);
  return value;
}

bool WatchList::HoldsEntry(int64_t key, int64_t value) const {
  platform::ExclusiveGuard guard(lock_);
  auto found = entries_.find(key);
  return found != entries_.end() && found->second == value;
}

void WatchList::Clear() {
  platform::ExclusiveGuard guard(lock_);
  entries_.clear();
}

bool WatchList::Snapshot(Entries* copy) const {
  platform::ExclusiveGuard guard(lock_);
  if (entries_.empty()) return false;
  *copy = entries_;
  return true;
}

bool WatchList::Empty() const {
  platform::ExclusiveGuard guard(lock_);
  return entries_.empty();
}

// The word is read before the checks: an entry or a stop that comes after them has changed it,
// and the wait then returns at once.
void WatchList::AwaitEntry(const std::atomic<uint8_t>& stop) const {
  for (;;) {
    const uint32_t seen = wakes_.load();
    if (stop.load() != 0 || !Empty()) return;
    // A return from the wait proves nothing by itself, as the entry may already be gone again, so
    // the loop checks afresh.
    platform::WaitWhileEqual(wakes_, seen);
  }
}

// A stop flag must be stored before this call, or the woken worker could find it clear and sleep
// again.
void WatchList::Wake() {
  wakes_.fetch_add(1);
  platform::WakeAddressWaiters(wakes_);
}

}  // namespace core
