// One registry type for every kind of thing the plug-in remembers between calls: an ordered map
// from a signed 64-bit key to a shared holder, guarded by its own reader/writer lock. The lock is
// held only inside these members; callers copy what they need and call the host afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/platform.h"

namespace core {

template <class Holder>
class Registry {
 public:
  using Pointer = std::shared_ptr<Holder>;

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Any holder already under the key is released.
  void RegisterReplace(int64_t key, Pointer holder) {
    Pointer replaced;
    {
      platform::ExclusiveGuard guard(lock_);
      Pointer& slot = entries_[key];
      replaced = std::move(slot);
      slot = std::move(holder);
    }
  }

  // Returns false, and drops the new holder, when the key is already registered.
  bool RegisterKeepExisting(int64_t key, Pointer holder) {
    platform::ExclusiveGuard guard(lock_);
    return entries_.try_emplace(key, std::move(holder)).second;
  }

  // Returns false, and drops the new holder, when the key is not registered.
  bool RegisterReplaceIfPresent(int64_t key, Pointer holder) {
    Pointer replaced;
    {
      platform::ExclusiveGuard guard(lock_);
      auto found = entries_.find(key);
      if (found == entries_.end()) return false;
      replaced = std::move(found->second);
      found->second = std::move(holder);
    }
    return true;
  }

  // Under the exclusive lock: update(holder&) when the key is present, else insert create(). The
  // update goes to a copy that takes the entry's place, so that an UnregisterIf holding the old
  // holder (a logout whose ID was handed out again) cannot remove the updated one.
  template <class Update, class Create>
  void CreateOrUpdate(int64_t key, Update update, Create create) {
    Pointer replaced;
    {
      platform::ExclusiveGuard guard(lock_);
      auto found = entries_.find(key);
      const bool present = found != entries_.end() && found->second;
      Pointer next = present ? std::make_shared<Holder>(*found->second) : create();
      if (present) update(*next);
      Pointer& slot = found != entries_.end() ? found->second : entries_[key];
      replaced = std::move(slot);
      slot = std::move(next);
    }
  }

  // Returns the holder it removed (empty when the key was absent), for the caller to finish with
  // once the lock is gone.
  Pointer Unregister(int64_t key) {
    Pointer removed;
    {
      platform::ExclusiveGuard guard(lock_);
      auto found = entries_.find(key);
      if (found == entries_.end()) return nullptr;
      removed = std::move(found->second);
      entries_.erase(found);
    }
    return removed;
  }

  // Erases the key only while it still holds `expected`: a holder registered meanwhile under a
  // key the vendor handed out again stays.
  bool UnregisterIf(int64_t key, const Pointer& expected) {
    Pointer removed;
    {
      platform::ExclusiveGuard guard(lock_);
      auto found = entries_.find(key);
      if (found == entries_.end() || found->second != expected) return false;
      removed = std::move(found->second);
      entries_.erase(found);
    }
    return true;
  }

  // A counted reference that keeps the holder alive after the lock is gone; empty when absent.
  Pointer CopyLookup(int64_t key) const {
    platform::SharedGuard guard(lock_);
    auto found = entries_.find(key);
    return found == entries_.end() ? Pointer() : found->second;
  }

  // Runs copy(const Holder&) under the shared lock and returns its result; empty when absent.
  template <class Copy>
  auto Read(int64_t key, Copy copy) const -> std::optional<decltype(copy(std::declval<const Holder&>()))> {
    platform::SharedGuard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end() || !found->second) return std::nullopt;
    return copy(*found->second);
  }

  // Runs change(Holder&) under the exclusive lock; false when absent.
  template <class Change>
  bool Modify(int64_t key, Change change) {
    platform::ExclusiveGuard guard(lock_);
    auto found = entries_.find(key);
    if (found == entries_.end() || !found->second) return false;
    change(*found->second);
    return true;
  }

  size_t Size() const {
    platform::SharedGuard guard(lock_);
    return entries_.size();
  }

 private:
  mutable platform::SrwLock lock_;
  std::map<int64_t, Pointer> entries_;
};

}  // namespace core
