// The fence between a stop and the host calls of what it stops, and the count that keeps a holder
// alive while its callback runs.
//
// Every holder that carries a host callback (of a stream, playback, download or upgrade, and a
// login's message callback) has a member `core::CallGate calls`, is created with MakeGated<Holder>()
// and is reached by its data path and workers through Registry::Call, which admits one host call
// under the registry's lock:
//
//   const core::HostCall<ZEMA_REALDATACB> call = context->liveStreams.Call(handle);
//   if (call && call->callback != nullptr) call->callback(kind, &record, call->user);
//
// An admitted call counts itself in the holder's gate, and the holder is deleted only once its last
// shared pointer is gone and no admitted call is still running: the gate's count is the holder's
// counted reference of each use, kept on the holder's own cache line, so that blocks of different
// streams write nothing in common.
//
// The stop first stops the vendor side, then retires the holder with Registry::Retire, which calls
// Close() on it with no lock held while it is still registered, and only then unregisters it, so
// that a second stop finding it gone knows its calls have ended; a holder replaced by an updated
// copy is closed the same way. Once Close() has returned, no host call through the gate starts,
// and none is still running, whatever the vendor answered and however many vendor threads were
// delivering at that moment.
//
// One exception keeps stops from deadlocking: a stop made from inside any host call of the plug-in
// (a data or position callback that stops its own stream, or another one) does not wait for the
// calls in flight on other threads, because any of them may itself be waiting for this thread:
// inside a vendor stop that waits for this thread's data callback, or in a stop of its own. It
// only keeps new calls from starting. A call that stops its own stream cannot wait for itself in
// any case.
//
// A gate never locks and never allocates: admitting and ending a call are one atomic add each on
// the holder, and a count of the calling thread's own. A stop that has to wait polls in short
// pauses; it waits only for the host's own callbacks to return.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace core {

namespace detail {
// Host calls of the plug-in that the calling thread is inside of, nested ones counted.
inline thread_local int t_hostCallDepth = 0;
}  // namespace detail

template <class Holder>
class HostCall;
template <class Holder, class... Args>
std::shared_ptr<Holder> MakeGated(Args&&... args);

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
  // True once closed with no call in flight. A gate no longer registered stays so for good.
  bool Drained() const noexcept {
    const uint64_t state = state_.load();
    return (state & kClosed) != 0 && (state & kCountMask) == 0;
  }

 private:
  template <class Holder>
  friend class HostCall;
  template <class Holder, class... Args>
  friend std::shared_ptr<Holder> MakeGated(Args&&... args);

  static constexpr uint64_t kClosed = uint64_t{1} << 63;
  static constexpr uint64_t kReleased = uint64_t{1} << 62;  // no shared pointer is left
  static constexpr uint64_t kCountMask = kReleased - 1;

  // Only while the holder is registered, under the registry's lock: so no release can come in
  // between, and none can be missed.
  bool Admit() noexcept {
    if ((state_.fetch_add(1) & kClosed) == 0) return true;
    state_.fetch_sub(1);
    return false;
  }
  // True when the caller is the last to use a released holder and is to delete it.
  bool Leave() noexcept {
    const uint64_t before = state_.fetch_sub(1);
    return (before & kReleased) != 0 && (before & kCountMask) == 1;
  }
  bool Release() noexcept { return (state_.fetch_or(kReleased) & kCountMask) == 0; }

  std::atomic<uint64_t> state_{0};  // closed and released flags, and the calls in flight
};

// A holder owned by shared pointers like any other, deleted once the last of them is gone and no
// call admitted through its gate is still running. Gated holders must be made this way, copies too.
template <class Holder, class... Args>
std::shared_ptr<Holder> MakeGated(Args&&... args) {
  return std::shared_ptr<Holder>(new Holder(std::forward<Args>(args)...), [](Holder* holder) {
    if (holder->calls.Release()) delete holder;
  });
}

// One admitted host call, in flight until destroyed; empty when no call was admitted.
template <class Holder>
class HostCall {
 public:
  HostCall() = default;
  // Admits a call through the holder's gate; see CallGate::Admit for when this may be called.
  explicit HostCall(Holder& holder) noexcept : holder_(holder.calls.Admit() ? &holder : nullptr) {
    if (holder_ == nullptr) return;
    depth_ = &detail::t_hostCallDepth;  // looked up once: a thread-local costs a call in a shared library
    ++*depth_;
  }
  ~HostCall() {
    if (holder_ == nullptr) return;
    --*depth_;
    if (holder_->calls.Leave()) delete holder_;
  }
  HostCall(HostCall&& other) noexcept
      : holder_(std::exchange(other.holder_, nullptr)), depth_(std::exchange(other.depth_, nullptr)) {}
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
  HostCall& operator=(HostCall&&) = delete;

  explicit operator bool() const noexcept { return holder_ != nullptr; }
  const Holder* operator->() const noexcept { return holder_; }
  const Holder* get() const noexcept { return holder_; }

 private:
  Holder* holder_ = nullptr;
  int* depth_ = nullptr;
};

}  // namespace core
