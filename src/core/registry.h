// One registry type for every kind of thing the plug-in remembers between calls: a map from a
// signed 64-bit key to a shared holder, guarded by a reader/writer lock. The lock is held only
// inside these members; callers copy what they need and call the host afterwards.
//
// A registry on a data path is split into shards by key, each with its own lock and map on cache
// lines of their own, so that blocks of different streams take different locks and write nothing
// in common. A key's entry lives in one shard, and every operation on a key takes that shard's lock
// alone, so each keeps the meaning it has in a registry of one map and one lock.
//
// A registry of gated holders (see call_gate.h) also publishes up to kWays holders of each shard,
// on a cache line of the shard's own that only starts and stops write, for calls that announce
// their holder in the calling thread's slot instead of counting themselves: a data block then
// writes nothing but its thread's own slot. Holders the ways have no room for are called the
// counted way, under the shard's lock. Gated holders are never changed in place: an update
// registers a changed copy.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/call_gate.h"
#include "core/shard_lock.h"

namespace core {

template <class Holder, size_t ShardCount = 1>
class Registry {
  static_assert(ShardCount > 0 && (ShardCount & (ShardCount - 1)) == 0, "a power of two");

 public:
  using Pointer = std::shared_ptr<Holder>;

  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Any holder already under the key is released.
  void RegisterReplace(int64_t key, Pointer holder) {
    Pointer replaced;
    Shard& shard = ShardOf(key);
    shard.lock.Writing([&] {
      Pointer& slot = shard.entries[key];
      replaced = std::move(slot);
      slot = std::move(holder);
      Republish(shard);
    });
  }

  // Returns false, and drops the new holder, when the key is already registered.
  bool RegisterKeepExisting(int64_t key, Pointer holder) {
    bool inserted = false;
    Shard& shard = ShardOf(key);
    shard.lock.Writing([&] {
      inserted = shard.entries.try_emplace(key, std::move(holder)).second;
      if (inserted) Republish(shard);
    });
    return inserted;
  }

  // Under the exclusive lock: update(copy&, present) when the key is present, else insert create().
  // The update goes to a copy of the present holder that takes its place, so that an UnregisterIf
  // holding the old holder (a logout whose ID was handed out again) cannot remove the updated one.
  // Returns the holder it replaced (empty when it inserted), for the caller to finish with once the
  // lock is gone.
  template <class Update, class Create>
  Pointer CreateOrUpdate(int64_t key, Update update, Create create) {
    Pointer replaced;
    Shard& shard = ShardOf(key);
    shard.lock.Writing([&] {
      auto found = shard.entries.find(key);
      const bool present = found != shard.entries.end() && found->second;
      Pointer next = present ? CopyOf(*found->second) : create();
      if (present) update(*next, found->second);
      Pointer& slot = found != shard.entries.end() ? found->second : shard.entries[key];
      replaced = std::move(slot);
      slot = std::move(next);
      Republish(shard);
    });
    return replaced;
  }

  // Returns the holder it removed (empty when the key was absent), for the caller to finish with
  // once the lock is gone.
  Pointer Unregister(int64_t key) {
    Pointer removed;
    Shard& shard = ShardOf(key);
    shard.lock.Writing([&] {
      auto found = shard.entries.find(key);
      if (found == shard.entries.end()) return;
      removed = std::move(found->second);
      shard.entries.erase(found);
      Republish(shard);
    });
    return removed;
  }

  // Erases the key only while it still holds `expected`: a holder registered meanwhile under a
  // key the vendor handed out again stays.
  bool UnregisterIf(int64_t key, const Pointer& expected) {
    Pointer removed;
    Shard& shard = ShardOf(key);
    shard.lock.Writing([&] {
      auto found = shard.entries.find(key);
      if (found == shard.entries.end() || found->second != expected) return;
      removed = std::move(found->second);
      shard.entries.erase(found);
      Republish(shard);
    });
    return removed != nullptr;
  }

  // How a stop ends a holder: closes its gate (see call_gate.h) while it is still registered, and
  // only then takes it out, so that once this returns no host call through it runs or starts.
  // A second stop of the same key that comes while the first waits finds the holder still there
  // and waits as well. Called from inside a host call, the close cannot wait for the calls on
  // other threads: the holder is then kept aside under its key, and the next stop of the key made
  // from outside waits for those calls, registered again or not. Returns the holder it retired,
  // empty when the key was absent. A holder without a gate is only taken out.
  Pointer Retire(int64_t key) {
    Pointer holder = CopyLookup(key);
    if constexpr (IsGated<Holder>::value) {
      // Kept aside before it is taken out, so that a stop finding the key absent finds it there.
      if (holder && InsideHostCall()) KeepUndrained(key, holder);
    }
    if (holder) Retire(key, holder);
    if constexpr (IsGated<Holder>::value) {
      if (!InsideHostCall()) WaitForUndrained(key);
    }
    return holder;
  }

  // The same for `expected`, a holder looked up while the key was still its own: `expected`'s gate
  // is closed in any case, and the key is taken out only while it still holds `expected` (a holder
  // registered meanwhile under a key the vendor handed out again stays).
  void Retire(int64_t key, const Pointer& expected) {
    if (!expected) return;
    CloseGate(*expected);
    UnregisterIf(key, expected);
  }

  // A counted reference that keeps the holder alive after the lock is gone; empty when absent.
  Pointer CopyLookup(int64_t key) const {
    const Shard& shard = ShardOf(key);
    return shard.lock.Reading([&] {
      auto found = shard.entries.find(key);
      return found == shard.entries.end() ? Pointer() : found->second;
    });
  }

  // The data paths' dispatch: admits one host call through the gate of the holder under the key
  // (see call_gate.h), which keeps the holder alive until the call ends; empty when the key is
  // absent or the holder's gate is closed.
  HostCall<Holder> Call(int64_t key) const {
    const Shard& shard = ShardOf(key);
    bool decided = false;
    HostCall<Holder> announced = CallAnnounced(shard, key, &decided);
    if (announced || decided) return announced;
    return shard.lock.Reading([&] {
      auto found = shard.entries.find(key);
      if (found == shard.entries.end() || !found->second) return HostCall<Holder>();
      return HostCall<Holder>(*found->second);
    });
  }

  // Runs copy(const Holder&) under the shared lock and returns its result; empty when absent.
  template <class Copy>
  auto Read(int64_t key, Copy copy) const -> std::optional<decltype(copy(std::declval<const Holder&>()))> {
    using Result = std::optional<decltype(copy(std::declval<const Holder&>()))>;
    const Shard& shard = ShardOf(key);
    return shard.lock.Reading([&]() -> Result {
      auto found = shard.entries.find(key);
      if (found == shard.entries.end() || !found->second) return std::nullopt;
      return copy(*found->second);
    });
  }

  // Runs change(Holder&) under the exclusive lock; false when absent.
  template <class Change>
  bool Modify(int64_t key, Change change) {
    static_assert(!IsGated<Holder>::value, "calls read a gated holder without the lock: register a changed copy");
    bool present = false;
    Shard& shard = ShardOf(key);
    shard.lock.Writing([&] {
      auto found = shard.entries.find(key);
      present = found != shard.entries.end() && found->second;
      if (present) change(*found->second);
    });
    return present;
  }

 private:
  template <class H, class = void>
  struct IsGated : std::false_type {};
  template <class H>
  struct IsGated<H, std::void_t<decltype(std::declval<H&>().calls)>> : std::true_type {};

  static constexpr size_t kWays = 4;

  // The key only picks the way; the holder's gate says under which key it was published.
  struct Way {
    std::atomic<int64_t> key{0};
    std::atomic<Holder*> holder{nullptr};
  };

  struct alignas(64) Shard {
    ShardLock lock;
    std::map<int64_t, Pointer> entries;
    alignas(64) std::array<Way, kWays> published;
  };

  // Under the exclusive lock, after every change of the shard's map: a way keeps its holder only
  // while the map has it under the key it was published with, and free ways take holders of the
  // map not published yet. A holder taken off a way is not deleted before the lock is gone.
  static void Republish(Shard& shard) {
    if constexpr (IsGated<Holder>::value) {
      for (Way& way : shard.published) {
        Holder* holder = way.holder.load(std::memory_order_relaxed);
        if (holder == nullptr) continue;
        const auto found = shard.entries.find(holder->calls.publishedKey_);
        if (found != shard.entries.end() && found->second.get() == holder) continue;
        way.holder.store(nullptr);
        holder->calls.Unpublished();
      }
      for (const auto& [key, holder] : shard.entries) {
        if (!holder || !holder->calls.MayPublish()) continue;
        Way* way = FreeWay(shard);
        if (way == nullptr) return;
        holder->calls.Publish(key);
        way->key.store(key, std::memory_order_relaxed);
        way->holder.store(holder.get(), std::memory_order_release);
      }
    }
  }

  static Way* FreeWay(Shard& shard) {
    for (Way& way : shard.published) {
      if (way.holder.load(std::memory_order_relaxed) == nullptr) return &way;
    }
    return nullptr;
  }

  // A call announced in the calling thread's slot (see call_gate.h). Sets `decided` when the
  // answer is final: a call admitted, or none because the holder's gate is closed; otherwise the
  // counted way decides.
  static HostCall<Holder> CallAnnounced(const Shard& shard, int64_t key, bool* decided) {
    detail::CallSlot& slot = *detail::ThisThreadSlot();
    if (slot.holder.load(std::memory_order_relaxed) != nullptr) return {};
    for (const Way& way : shard.published) {
      if (way.key.load(std::memory_order_relaxed) != key) continue;
      Holder* holder = way.holder.load(std::memory_order_acquire);
      if (holder == nullptr) continue;
      if (!detail::Announce(slot, holder, way.holder)) return {};
      if (holder->calls.publishedKey_ == key) {
        *decided = true;
        if (holder->calls.IsOpen()) return HostCall<Holder>(*holder, slot);
      }
      slot.holder.store(nullptr, std::memory_order_release);
      return {};
    }
    return {};
  }

  // Holders retired from inside a host call, with calls on other threads maybe still running.
  // Those found drained meanwhile are dropped; should there be no memory to keep one, a later
  // outside stop does not wait for it.
  void KeepUndrained(int64_t key, const Pointer& holder) {
    undrainedLock_.Writing([&] {
      undrained_.erase(std::remove_if(undrained_.begin(), undrained_.end(),
                                      [](const auto& entry) { return entry.second->calls.Drained(); }),
                       undrained_.end());
      try {
        undrained_.emplace_back(key, holder);
      } catch (...) {
      }
    });
  }

  // Closes, now waiting, each holder kept aside under the key.
  void WaitForUndrained(int64_t key) {
    for (;;) {
      Pointer next;
      undrainedLock_.Writing([&] {
        const auto found = std::find_if(undrained_.begin(), undrained_.end(),
                                        [key](const auto& entry) { return entry.first == key; });
        if (found == undrained_.end()) return;
        next = std::move(found->second);
        undrained_.erase(found);
      });
      if (!next) return;
      next->calls.Close();
    }
  }

  static void CloseGate(Holder& holder) {
    if constexpr (IsGated<Holder>::value) holder.calls.Close();
  }

  static Pointer CopyOf(const Holder& holder) {
    if constexpr (IsGated<Holder>::value) {
      return MakeGated<Holder>(holder);
    } else {
      return std::make_shared<Holder>(holder);
    }
  }

  static constexpr int ShardBits() {
    int bits = 0;
    while ((size_t{1} << bits) < ShardCount) ++bits;
    return bits;
  }

  // Fibonacci hashing: consecutive keys (handles, IDs) land in different shards.
  static size_t ShardIndex(int64_t key) {
    if constexpr (ShardCount == 1) {
      return 0;
    } else {
      return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> (64 - ShardBits()));
    }
  }
  Shard& ShardOf(int64_t key) { return shards_[ShardIndex(key)]; }
  const Shard& ShardOf(int64_t key) const { return shards_[ShardIndex(key)]; }

  std::array<Shard, ShardCount> shards_;
  ShardLock undrainedLock_;
  std::vector<std::pair<int64_t, Pointer>> undrained_;
};

}  // namespace core
