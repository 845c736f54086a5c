// The host's message callback of one login and its alarm-subscription flags.
#pragma once

#include <cstdint>

#include "core/call_gate.h"
#include "core/plugin_context.h"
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

namespace alarms {

// Applies change(holder&) to a new subscription under the key, or to a copy of the one there that
// takes its place. Once this returns, no delivery runs through the replaced one.
template <class Change>
void ChangeSubscription(core::PluginContext& context, int64_t key, Change change) {
  const auto replaced = context.messages.CreateOrUpdate(key, change, [&] {
    auto holder = core::MakeGated<ZEMA_MESSDATACB>();
    change(*holder);
    return holder;
  });
  if (replaced) replaced->calls.Close();
}

}  // namespace alarms
