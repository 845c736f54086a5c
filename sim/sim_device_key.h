// Devices of the simulator named as at login, by address and port, for the modules that keep
// state per device.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "hcnetsdk_sim.h"

namespace sim {

inline std::string DeviceKey(const char* address, uint16_t port) { return std::string(address) + ":" + std::to_string(port); }

inline std::string DeviceKey(const SimDevice& device) {
  const char* end = std::find(device.address, device.address + sizeof device.address, '\0');
  return DeviceKey(std::string(device.address, end).c_str(), device.port);
}

}  // namespace sim
