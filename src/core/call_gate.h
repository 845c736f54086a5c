// The fence between a stop and the host calls of what it stops, and what keeps a holder alive
// while its callback runs.
//
// Every holder that carries a host callback (of a stream, playback, download or upgrade, and a
// login's message callback) has a member `core::CallGate calls`, is created with MakeGated<Holder>()
// and is reached by its data path and workers through Registry::Call, which admits one host call:
//
//   const core::HostCall<ZEMA_REALDATACB> call = context->liveStreams.Call(handle);
//   if (call && call->callback != nullptr) call->callback(kind, &record, call->user);
//
// The stop first stops the vendor side, then retires the holder with Registry::Retire, which calls
// Close() on it with no lock held while it is still registered, and only then unregisters it, so
// that a second stop finding it gone knows its calls have ended; a holder replaced by an updated
// copy is closed the same way. Once Close() has returned, no host call through the gate starts,
// and none is still running, whatever the vendor answered and however many vendor threads were
// delivering at that moment. A holder is deleted only once its last shared pointer is gone and no
// admitted call is still running.
//
// One exception keeps stops from deadlocking: a stop made from inside any host call of the plug-in
// (a data or position callback that stops its own stream, or another one) does not wait for the
// calls in flight on other threads, because any of them may itself be waiting for this thread:
// inside a vendor stop that waits for this thread's data callback, or in a stop of its own. It
// only keeps new calls from starting. A call that stops its own stream cannot wait for itself in
// any case.
//
// Admitting a call writes nothing another thread reads on the way: each thread has a call slot of
// its own, and a call announces its holder there with a plain store, then reads the registry's
// published entry again and goes ahead only while the entry still holds that holder (Announce).
// Whoever must know that no call uses a holder it took out of the registry (Close, and the
// deletion of the holder) pays instead: it makes every thread of the process pass a full memory
// barrier (platform::ProcessWideBarrier) and then reads all call slots. This is correct because
// the barrier splits each vendor thread at one point: a thread whose announcement came before that
// point has it seen by the reading of the slots, which waits for it; a thread whose announcement
// came after it reads the registry after it too, and so sees the holder gone (or the gate closed)
// and backs out without calling. Where the barrier is not available, and in a ThreadSanitizer
// build, which cannot see it, the announcement and the reading again are sequentially consistent
// instead, and so are the slots' reading and the registry's writes: the same argument then holds
// in the order of all such accesses, at the cost of one locked store per call.
//
// A thread without a slot of its own (there are kCallSlots) and a call made from inside another
// call on the same thread are admitted the counted way: one atomic add on the holder's gate, under
// the registry's shard lock, and one when the call ends. A stop waits for both kinds.
//
// A holder whose last shared pointer goes while a call may still use it is not deleted then; it
// waits on a list of retired holders, which every later deletion, the last counted call of it and
// the end of any call that sees it retired go through, deleting what no call uses any more.
//
// Nothing here locks or allocates: a thread's slot is claimed once from a fixed pool and handed
// back when the thread ends. A stop that has to wait polls in short pauses; it waits only for the
// host's own callbacks to return.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace core {

template <class Holder>
class HostCall;
template <class Holder, class... Args>
std::shared_ptr<Holder> MakeGated(Args&&... args);
template <class Holder, size_t ShardCount>
class Registry;

namespace detail {

// The holder a thread is calling the host for, or null. Written only by its thread.
struct alignas(64) CallSlot {
  std::atomic<const void*> holder{nullptr};
  std::atomic<bool> claimed{false};
};

constexpr size_t kCallSlots = 1024;

// The calling thread's slot; null until its first call.
inline thread_local CallSlot* t_callSlot = nullptr;
// Host calls admitted the counted way that the calling thread is inside of, nested ones counted.
inline thread_local int t_hostCallDepth = 0;
// Set once, at start-up, when the process-wide barrier is registered.
inline std::atomic<bool> g_asymmetricBarrier{false};

// A free slot of the pool for the calling thread, handed back when it ends; when none is free, a
// slot that always looks busy, which sends every call of the thread the counted way.
CallSlot* ClaimCallSlot() noexcept;

inline CallSlot* ThisThreadSlot() noexcept {
  CallSlot* slot = t_callSlot;
  if (slot == nullptr) slot = t_callSlot = ClaimCallSlot();
  return slot;
}

// Announces `holder` in the slot and reads `published` again: true when it still holds the
// holder, which no deletion takes away before the slot is cleared; else the slot is cleared.
template <class Holder>
bool Announce(CallSlot& slot, const Holder* holder, const std::atomic<Holder*>& published) noexcept {
  if (g_asymmetricBarrier.load(std::memory_order_relaxed)) {
    slot.holder.store(holder, std::memory_order_relaxed);
    // The compiler keeps the order; the barrier of the other side keeps the processor's.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (published.load(std::memory_order_acquire) == holder) return true;
  } else {
    slot.holder.store(holder, std::memory_order_seq_cst);
    if (published.load(std::memory_order_seq_cst) == holder) return true;
  }
  slot.holder.store(nullptr, std::memory_order_release);
  return false;
}

}  // namespace detail

// Prepares the process-wide barrier; called at start-up, before any call is admitted.
void PrepareCallGates() noexcept;

// True while the calling thread is inside a host call admitted through any gate.
bool InsideHostCall() noexcept;

// On a cache line of its own: blocks of other streams never write it.
class alignas(64) CallGate {
 public:
  CallGate() = default;
  // A copy of a holder is a holder of its own: its gate starts open, with no call in flight.
  CallGate(const CallGate& /*other*/) noexcept {}
  CallGate& operator=(const CallGate&) = delete;

  // No call is admitted afterwards. Returns once no call is in flight, unless the calling thread
  // is inside a host call itself (see above): then it returns at once.
  void Close() noexcept;
  // True once closed with no call in flight; it stays so for good. May pass a process-wide barrier.
  bool Drained() const noexcept;

 private:
  template <class Holder>
  friend class HostCall;
  template <class Holder, class... Args>
  friend std::shared_ptr<Holder> MakeGated(Args&&... args);
  template <class Holder, size_t ShardCount>
  friend class Registry;

  static constexpr uint64_t kClosed = uint64_t{1} << 63;
  static constexpr uint64_t kReleased = uint64_t{1} << 62;  // no shared pointer is left
  static constexpr uint64_t kCountMask = kReleased - 1;

  bool IsOpen() const noexcept { return (state_.load() & kClosed) == 0; }
  bool IsReleased() const noexcept { return (state_.load(std::memory_order_relaxed) & kReleased) != 0; }

  // The counted way in: only while the holder is registered, under the registry's shard lock, so
  // that no deletion can come in between.
  bool Admit() noexcept {
    if ((state_.fetch_add(1) & kClosed) == 0) return true;
    state_.fetch_sub(1);
    return false;
  }
  void Leave() noexcept;
  // The last shared pointer is gone: deletes the holder, or retires it while a call may use it.
  void Release() noexcept;
  // Deletes the retired holders that no call uses any more.
  static void Reclaim() noexcept;
  // No call is in flight; read after a process-wide barrier, none can start any more either.
  bool Unused() const noexcept;

  void Bind(void* owner, void (*destroy)(void*)) noexcept {
    owner_ = owner;
    destroy_ = destroy;
  }

  enum Publication : uint8_t { kNeverPublished, kPublished, kUnpublished };

  // Under the registry's exclusive lock: a holder is published for announced calls at most once.
  void Publish(int64_t key) noexcept {
    publishedKey_ = key;
    publication_.store(kPublished, std::memory_order_relaxed);
  }
  bool MayPublish() const noexcept {
    return owner_ != nullptr && publication_.load(std::memory_order_relaxed) == kNeverPublished;
  }
  // After the holder is taken off its way.
  void Unpublished() noexcept { publication_.store(kUnpublished, std::memory_order_release); }

  std::atomic<uint64_t> state_{0};  // closed and released flags, and the counted calls in flight
  void* owner_ = nullptr;           // the holder this gate is a member of
  void (*destroy_)(void*) = nullptr;
  CallGate* nextRetired_ = nullptr;
  int64_t publishedKey_ = 0;  // written before the holder is published, never after
  std::atomic<uint8_t> publication_{kNeverPublished};
  // Closed after it was unpublished, and drained after a process-wide barrier: no announced call
  // can reach the holder any more, so its deletion needs no barrier of its own.
  std::atomic<bool> drained_{false};
};

// A holder owned by shared pointers like any other, deleted once the last of them is gone and no
// call admitted through its gate is still running. Gated holders must be made this way, copies too.
template <class Holder, class... Args>
std::shared_ptr<Holder> MakeGated(Args&&... args) {
  auto* made = new Holder(std::forward<Args>(args)...);
  made->calls.Bind(made, [](void* holder) { delete static_cast<Holder*>(holder); });
  return std::shared_ptr<Holder>(made, [](Holder* holder) { holder->calls.Release(); });
}

// One admitted host call, in flight until destroyed; empty when no call was admitted.
template <class Holder>
class HostCall {
 public:
  HostCall() = default;
  ~HostCall() {
    if (holder_ == nullptr) return;
    if (slot_ != nullptr) {
      const bool retired = holder_->calls.IsReleased();
      slot_->holder.store(nullptr, std::memory_order_release);
      if (retired) CallGate::Reclaim();
    } else {
      --detail::t_hostCallDepth;
      holder_->calls.Leave();
    }
  }
  HostCall(HostCall&& other) noexcept
      : holder_(std::exchange(other.holder_, nullptr)), slot_(std::exchange(other.slot_, nullptr)) {}
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
  HostCall& operator=(HostCall&&) = delete;

  explicit operator bool() const noexcept { return holder_ != nullptr; }
  const Holder* operator->() const noexcept { return holder_; }
  const Holder* get() const noexcept { return holder_; }

 private:
  template <class H, size_t ShardCount>
  friend class Registry;

  // A call admitted the counted way; see CallGate::Admit for when this may be called.
  explicit HostCall(Holder& holder) noexcept : holder_(holder.calls.Admit() ? &holder : nullptr) {
    if (holder_ != nullptr) ++detail::t_hostCallDepth;
  }
  // A call announced in the calling thread's slot.
  HostCall(Holder& holder, detail::CallSlot& slot) noexcept : holder_(&holder), slot_(&slot) {}

  Holder* holder_ = nullptr;
  detail::CallSlot* slot_ = nullptr;  // null: admitted the counted way
};

}  // namespace core
