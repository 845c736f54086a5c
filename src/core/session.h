#pragma once

#include <cstdint>

namespace core {

// The device channel number of a host channel index (analog channels first, then IP channels);
// 0 when the index names no channel of the device, index + 1 for a login that is not known.
int32_t MapChannel(int32_t loginId, int32_t channelIndex);

}  // namespace core
