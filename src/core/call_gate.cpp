#include "core/call_gate.h"

#include "core/platform.h"

namespace core {

namespace {
constexpr int64_t kDrainPauseMicroseconds = 50;
}  // namespace

void CallGate::Close() noexcept {
  state_.fetch_or(kClosed);
  if (detail::t_hostCallDepth > 0) return;
  while ((state_.load() & kCountMask) != 0) platform::SleepMicroseconds(kDrainPauseMicroseconds);
}

}  // namespace core
