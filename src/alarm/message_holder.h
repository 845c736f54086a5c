// The host's message callback of one login and its alarm-subscription flags.
#pragma once

#include <cstdint>

#include "core/call_gate.h"
#include "nvr_adapter.h"

// Made with core::MakeGated and never changed once registered: an update registers a changed copy.
// Deliveries are admitted through its gate, which a logout or the replacing update closes.

struct ZEMA_MESSDATACB {
  MessageCallback callback = nullptr;
  void* userData = nullptr;
  int64_t loginId = 0;
  uint8_t ivaEnabled = 0;      // event records are delivered only while set
  uint8_t pictureEnabled = 0;  // picture records are delivered only while set
  uint8_t ivaOption = 0;
  uint8_t eventIdSlots[1024][32] = {};
  core::CallGate calls;
};
