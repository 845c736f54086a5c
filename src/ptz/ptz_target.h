// The camera a PTZ export addresses: the vendor login and the host's channel index.
#pragma once

#include <cstdint>
#include <optional>

#include "core/host_values.h"
#include "core/session.h"

namespace ptz {

struct Target {
  int32_t loginId;
  int32_t channelIndex;

  // Empty for a login ID wider than 32 bits or a negative index: either would, once cut or
  // mapped, name another device's or another channel's camera.
  static std::optional<Target> Of(int64_t loginId, int32_t channelIndex) {
    if (!core::FitsVendorInt(loginId) || channelIndex < 0) return std::nullopt;
    return Target{static_cast<int32_t>(loginId), channelIndex};
  }

  vendor::LONG Channel() const { return core::MapChannel(loginId, channelIndex); }
};

}  // namespace ptz
