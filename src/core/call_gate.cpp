#include "core/call_gate.h"

#include "core/platform.h"

namespace core {

namespace {

constexpr int64_t kDrainPauseMicroseconds = 50;

detail::CallSlot g_slots[detail::kCallSlots];
// Every slot below this has been claimed at some time; the ones above it were never used.
std::atomic<size_t> g_slotsUsed{0};
// What threads get once the pool is empty: it always looks busy.
const char kBusy = 0;
detail::CallSlot g_noSlot{&kBusy};

std::atomic<CallGate*> g_retired{nullptr};

// Hands the thread's slot back to the pool when the thread ends. The thread makes no call after
// that; its slot pointer is not touched, its thread-local data may be gone already.
void ReleaseSlot(void* slot) { static_cast<detail::CallSlot*>(slot)->claimed.store(false, std::memory_order_release); }

// Every other thread of the process has passed a full memory barrier when this returns. Without
// the process-wide barrier, the slots and the registries' entries are sequentially consistent and
// need none.
void PassBarrier() noexcept {
  if (detail::g_asymmetricBarrier.load(std::memory_order_relaxed)) platform::ProcessWideBarrier();
}

bool AnySlotHolds(const void* holder) noexcept {
  const size_t used = g_slotsUsed.load();
  for (size_t i = 0; i < used; ++i) {
    if (g_slots[i].holder.load() == holder) return true;
  }
  return false;
}

void PushRetired(CallGate* gate, CallGate** next) noexcept {
  *next = g_retired.load();
  while (!g_retired.compare_exchange_weak(*next, gate)) {
  }
}

}  // namespace

namespace detail {

CallSlot* ClaimCallSlot() noexcept {
  for (size_t i = 0; i < kCallSlots; ++i) {
    CallSlot& slot = g_slots[i];
    if (slot.claimed.load(std::memory_order_relaxed) || slot.claimed.exchange(true)) continue;
    size_t used = g_slotsUsed.load();
    while (used < i + 1 && !g_slotsUsed.compare_exchange_weak(used, i + 1)) {
    }
    if (platform::CallAtThreadEnd(&ReleaseSlot, &slot)) return &slot;
    // Never handed back, the slot would be lost to the pool for good.
    slot.claimed.store(false, std::memory_order_release);
    return &g_noSlot;
  }
  return &g_noSlot;
}

}  // namespace detail

bool InsideHostCall() noexcept {
  if (detail::t_hostCallDepth > 0) return true;
  const detail::CallSlot* slot = detail::t_callSlot;
  return slot != nullptr && slot != &g_noSlot && slot->holder.load(std::memory_order_relaxed) != nullptr;
}

void PrepareCallGates() noexcept {
  if (platform::RegisterProcessWideBarrier()) detail::g_asymmetricBarrier.store(true);
}

bool CallGate::Unused() const noexcept {
  return (state_.load() & kCountMask) == 0 && (owner_ == nullptr || !AnySlotHolds(owner_));
}

void CallGate::Close() noexcept {
  state_.fetch_or(kClosed);
  if (InsideHostCall()) return;
  const bool unpublished = publication_.load(std::memory_order_acquire) != kPublished;
  PassBarrier();
  while (!Unused()) platform::SleepMicroseconds(kDrainPauseMicroseconds);
  if (unpublished) drained_.store(true, std::memory_order_release);
}

bool CallGate::Drained() const noexcept {
  if (IsOpen() || (state_.load() & kCountMask) != 0) return false;
  if (publication_.load(std::memory_order_acquire) == kNeverPublished || drained_.load(std::memory_order_acquire))
    return true;
  // A call announced after the barrier sees the gate closed and backs out.
  PassBarrier();
  return Unused();
}

void CallGate::Leave() noexcept {
  const uint64_t before = state_.fetch_sub(1);
  if ((before & kReleased) != 0 && (before & kCountMask) == 1) Reclaim();
}

void CallGate::Release() noexcept {
  const uint64_t before = state_.fetch_or(kReleased);
  // Never published, a holder is reached only the counted way, under the registry's lock, which
  // no longer holds it. A call announced after a drained gate's barrier finds no way holding it
  // and backs out without touching it.
  const bool unreachable = publication_.load(std::memory_order_acquire) == kNeverPublished ||
                           drained_.load(std::memory_order_acquire);
  if (unreachable && (before & kCountMask) == 0) {
    destroy_(owner_);
    return;
  }
  PushRetired(this, &nextRetired_);
  Reclaim();
}

void CallGate::Reclaim() noexcept {
  CallGate* batch = g_retired.exchange(nullptr);
  if (batch == nullptr) return;
  // Taken out of their registries before they were retired: a call announced after the barrier
  // finds them gone and backs out without touching them.
  PassBarrier();
  while (batch != nullptr) {
    CallGate* gate = batch;
    batch = gate->nextRetired_;
    if (gate->Unused()) {
      gate->destroy_(gate->owner_);
    } else {
      PushRetired(gate, &gate->nextRetired_);
    }
  }
}

}  // namespace core
