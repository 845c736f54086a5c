#pragma once

#include <cstdint>
#include <memory>

struct OV_DeviceInfo;

namespace core {

// The device channel number of a host channel index (analog channels first, then IP channels);
// 0 when the index names no channel of the device, index + 1 for a login that is not known.
int32_t MapChannel(int32_t loginId, int32_t channelIndex);

// The logged-in device of a login ID, kept alive by the pointer after the registry's lock is gone;
// empty when the ID names no session or the plug-in is not running.
std::shared_ptr<OV_DeviceInfo> FindDevice(int64_t loginId);

}  // namespace core
