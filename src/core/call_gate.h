// The fence between a stop and the host calls of what it stops.
//
// Every holder that carries a host callback of a stream, playback, download or upgrade owns a
// CallGate, and every call of that callback goes through a HostCall on it:
//
//   const auto holder = registry.CopyLookup(key);     // the counted reference keeps it alive
//   if (!holder) return;
//   const core::HostCall call(holder->calls);
//   if (call) holder->callback(kind, &record, holder->user);
//
// The stop first stops the vendor side, then unregisters the holder (so no new lookup finds it),
// then calls Close() on the holder it removed, with no lock held. Once Close() has returned, no
// host call through the gate starts, and none is still running, whatever the vendor answered and
// however many vendor threads were delivering at that moment.
//
// One exception keeps stops from deadlocking: a stop made from inside any host call of the plug-in
// (a data or position callback that stops its own stream, or another one) does not wait for the
// calls in flight on other threads, because any of them may itself be waiting for this thread:
// inside a vendor stop that waits for this thread's data callback, or in a stop of its own. It
// only keeps new calls from starting. A call that stops its own stream cannot wait for itself in
// any case.
//
// A gate never locks and never allocates: entering and leaving are one atomic add each on the
// holder itself, and a count of the calling thread's own. A stop that has to wait polls in short
// pauses; it waits only for the host's own callbacks to return.
#pragma once

#include <atomic>
#include <cstdint>

namespace core {

class CallGate {
 public:
  CallGate() = default;
  CallGate(const CallGate&) = delete;
  CallGate& operator=(const CallGate&) = delete;

  // No call starts afterwards. Returns once no call is in flight, unless the calling thread is
  // inside a host call itself (see above): then it returns at once.
  void Close() noexcept;

 private:
  friend class HostCall;

  std::atomic<int64_t> inFlight_{0};
  std::atomic<bool> closed_{false};
};

// One host call through a gate: admitted when the gate was open, and in flight until destroyed.
class HostCall {
 public:
  explicit HostCall(CallGate& gate) noexcept;
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

  explicit operator bool() const noexcept { return admitted_; }

 private:
  CallGate& gate_;
  bool admitted_;
};

// Marks the calling thread as inside a host call for its lifetime, for host callbacks that no
// gate guards (message and status callbacks): a stop made from inside one must not wait either.
class HostCallScope {
 public:
  HostCallScope() noexcept;
  ~HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;
};

}  // namespace core
