#include "core/call_gate.h"

#include "core/platform.h"

namespace core {

namespace {

constexpr int64_t kDrainPauseMicroseconds = 50;

// Host calls of the plug-in that the calling thread is inside of, nested ones counted.
thread_local int t_hostCallDepth = 0;

}  // namespace

// The admission counts itself before it looks at the flag, and Close sets the flag before it
// looks at the count (all sequentially consistent): either the call sees the gate closed, or
// Close sees the call and waits for it.
HostCall::HostCall(CallGate& gate) noexcept : gate_(gate) {
  gate_.inFlight_.fetch_add(1);
  admitted_ = !gate_.closed_.load();
  if (admitted_) {
    ++t_hostCallDepth;
  } else {
    gate_.inFlight_.fetch_sub(1);
  }
}

HostCall::~HostCall() {
  if (!admitted_) return;
  --t_hostCallDepth;
  gate_.inFlight_.fetch_sub(1);
}

HostCallScope::HostCallScope() noexcept { ++t_hostCallDepth; }

HostCallScope::~HostCallScope() { --t_hostCallDepth; }

void CallGate::Close() noexcept {
  closed_.store(true);
  if (t_hostCallDepth > 0) return;
  while (inFlight_.load() != 0) platform::SleepMicroseconds(kDrainPauseMicroseconds);
}

}  // namespace core
