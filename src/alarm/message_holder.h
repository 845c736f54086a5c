// The host's message callback of one login and its alarm-subscription flags.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/call_gate.h"
#include "core/device_info.h"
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
  // The device session that set the flags, so that they can be taken back should its logout
  // have taken the subscription out before they were stored.
  std::weak_ptr<const OV_DeviceInfo> listenedSession;
  core::CallGate calls;
  // The copies this one took the place of that may still be delivering: a change made from inside
  // a host call, or one still waiting on another thread, leaves its replaced copy draining, and
  // whoever ends this copy waits for those as well.
  std::vector<std::shared_ptr<ZEMA_MESSDATACB>> earlier;
};

namespace alarms {

// Closes the subscription and every earlier copy of it: once this returns, none of them is
// delivering and none starts, unless it is called from inside a host call (see core/call_gate.h).
void EndSubscription(ZEMA_MESSDATACB& subscription);

// The copies a successor of `present` must still wait for: `present` and those of its earlier
// copies still delivering.
std::vector<std::shared_ptr<ZEMA_MESSDATACB>> Undrained(const std::shared_ptr<ZEMA_MESSDATACB>& present);

// Applies change(holder&) to a new subscription under the key, or to a copy of the one there that
// takes its place. Once this returns, no delivery runs through the replaced one or any copy before
// it, unless it is called from inside a host call.
template <class Change>
void ChangeSubscription(core::PluginContext& context, int64_t key, Change change) {
  const auto replaced = context.messages.CreateOrUpdate(
      key,
      [&](ZEMA_MESSDATACB& next, const std::shared_ptr<ZEMA_MESSDATACB>& present) {
        change(next);
        next.earlier = Undrained(present);
      },
      [&] {
        auto holder = core::MakeGated<ZEMA_MESSDATACB>();
        change(*holder);
        return holder;
      });
  if (replaced) EndSubscription(*replaced);
}

// Takes the flags back from the subscription under the key while an ended device session set them.
void WithdrawListen(core::PluginContext& context, int64_t key, const std::shared_ptr<const OV_DeviceInfo>& ended);

}  // namespace alarms
