// A device's identity, network settings and layout, and the IP cameras attached to a recorder.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/vendor_config_io.h"
#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "core/text.h"
#include "nvr_adapter.h"
#include "vendor/vendor_device_config.h"

namespace config {

namespace {

constexpr uint64_t kDefaultHttpPort = 80;

// Device classes 1 to 200 come in bands of 50, recorders and cameras in turn.
constexpr uint16_t kClassBand = 50;
// Bands with an even number are recorders and those with an odd number are cameras, so class 50
// gives (50 - 1) / 50 = 0 and "NVR", 51 gives 1 and "IPC", 101 gives 2 and "NVR" again, and 200
// gives 3 and "IPC".
constexpr uint16_t kHighestClass = 200;

// Returns a string literal, so the caller never frees it. Zero has to be turned away before the
// subtraction, because 0 - 1 divided by 50 is 0 and would pass for a recorder.
const char* DeviceClassText(uint16_t deviceClass) {
  if (deviceClass == 0 || deviceClass > kHighestClass) return "Other";
  return (deviceClass - 1) / kClassBand % 2 == 0 ? "NVR" : "IPC";
}

// Both sizes are deduced from the array types, so a field can't be paired with the wrong length. A
// plain pointer doesn't compile here, which is why the class text below goes to CopyTerminated
// directly.
template <size_t To, size_t From>
void CopyText(char (&to)[To], const char (&from)[From]) {
  core::CopyTerminated(to, To, from, From);
}

// The IP camera list holds passwords: it is wiped before its memory goes back.
struct IpChannelConfigDeleter {
  void operator()(vendor::IpChannelGroupConfig* record) const {
    // The wipe has to come before the delete, since the memory may not be touched afterwards.
    // Being in the deleter, it also covers the early returns of the functions that hold a record.
    core::WipeBytes(record, sizeof *record);
    delete record;
  }
};
using IpChannelConfig = std::unique_ptr<vendor::IpChannelGroupConfig, IpChannelConfigDeleter>;

// The braces zero the whole record before its size is filled in. GetDevInfoEx depends on those
// zeros when the channel read fails.
IpChannelConfig NewIpChannelConfig() {
  IpChannelConfig record(new vendor::IpChannelGroupConfig{});
  record->size = sizeof(vendor::IpChannelGroupConfig);
  return record;
}

void WriteDeviceConfig(const vendor::DeviceConfigV40& device, DeviceInfoExRecord* record) {
  CopyText(record->serialNumber, device.serialNumber);
  record->alarmInputCount = device.alarmInputCount;
  record->alarmOutputCount = device.alarmOutputCount;
  CopyText(record->deviceTypeName, device.deviceTypeName);
  const char* deviceClass = DeviceClassText(device.deviceClass);
  core::CopyTerminated(record->deviceClass, sizeof record->deviceClass, deviceClass, std::strlen(deviceClass));
  // The version goes out as one undivided decimal number: 0x04010000 becomes "67174400".
  std::snprintf(record->softwareVersion, sizeof record->softwareVersion, "%" PRIu32, device.softwareVersion);
}

// Counts only the unbroken run at the start: enabled flags 1, 1, 0, 1 give 2. The bound is tested
// before the element, so a full group ends the loop without a read past it.
uint64_t LeadingEnabledChannels(const vendor::IpChannelGroupConfig& channels) {
  uint64_t count = 0;
  while (count < vendor::kChannelsPerGroup && channels.ipChannels[count].enabled == 1) ++count;
  return count;
}

void WriteNetwork(const vendor::NetworkConfigV30& network, const vendor::DeviceExtraConfig& extra,
                  DeviceInfoExRecord* record) {
  CopyText(record->ipAddress, network.ipAddress);
  CopyText(record->extraText, extra.text);
  CopyText(record->gateway, network.gateway);
  CopyText(record->subnetMask, network.subnetMask);
  const vendor::BYTE* mac = network.macAddress;
  std::snprintf(record->macAddress, sizeof record->macAddress, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  // A device that reports port 0 is shown with port 80; other values pass unchanged.
  record->httpPort = network.httpPort == 0 ? kDefaultHttpPort : network.httpPort;
}

// The record is filled in stages, so after a failure it may already hold the identity fields, and
// the channel count too if the last read was the one that failed. Its contents count only when 0
// is returned.
int64_t GetDevInfoEx(int32_t loginId, DeviceInfoExRecord* record) {
  auto device = vendor::SizedRecord<vendor::DeviceConfigV40>();
  if (!ReadConfig(loginId, vendor::kGetDeviceConfig, 0, &device)) return NVR_FAILED;
  WriteDeviceConfig(device, record);

  auto network = vendor::SizedRecord<vendor::NetworkConfigV30>();
  if (!ReadConfig(loginId, vendor::kGetNetworkConfig, 0, &network)) return NVR_FAILED;
  // A recorder without IP channels may refuse this read; its zeroed record counts none.
  const IpChannelConfig channels = NewIpChannelConfig();
  ReadConfig(loginId, vendor::kGetIpChannelConfig, 0, channels.get());
  record->channelCount = LeadingEnabledChannels(*channels);

  auto extra = vendor::SizedRecord<vendor::DeviceExtraConfig>();
  if (!ReadConfig(loginId, vendor::kGetDeviceExtraConfig, 0, &extra)) return NVR_FAILED;
  WriteNetwork(network, extra, record);
  return 0;
}

// Marks the entry valid as it fills it. GetRemoteDeviceInfo calls this for enabled devices only,
// so the mark is what tells a filled entry from an untouched one.
void WriteRemoteDevice(const vendor::IpDeviceInfo& device, RemoteDeviceEntry* entry) {
  CopyText(entry->address, device.ipv4Address);
  entry->port = device.port;
  entry->valid = 1;
  CopyText(entry->user, device.user);
  CopyText(entry->password, device.password);
}

int64_t GetRemoteDeviceInfo(int32_t loginId, RemoteDeviceEntry* entries) {
  const IpChannelConfig channels = NewIpChannelConfig();
  if (!ReadConfig(loginId, vendor::kGetIpChannelConfig, 0, channels.get())) return NVR_FAILED;
  // Entries are packed: with devices 0 and 2 enabled, they land in entries 0 and 1. No count is
  // returned and the entries after the last one are left alone, so the caller clears the array
  // beforehand and gives room for as many entries as the device list can hold.
  RemoteDeviceEntry* next = entries;
  for (const vendor::IpDeviceInfo& device : channels->devices)
    if (device.enabled != 0) WriteRemoteDevice(device, next++);
  return 0;
}

}  // namespace

}  // namespace config

extern "C" {

NVR_API int64_t SDK_GetDevInfoEx(int64_t loginId, DeviceInfoExRecord* record) {
  const auto call = core::Export(__func__, "loginId, record", loginId, record);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    // The range check must precede the cast to 32 bits, or a large login ID could be cut down to
    // the number of another login.
    if (record == nullptr || !core::FitsVendorInt(loginId) || core::Context() == nullptr) return NVR_FAILED;
    return config::GetDevInfoEx(static_cast<int32_t>(loginId), record);
  });
}

NVR_API int64_t SDK_SVR_GetRemoteDeviceInfo(int64_t loginId, int64_t /*unused*/, RemoteDeviceEntry* entries) {
  const auto call = core::Export(__func__, "loginId, entries", loginId, entries);
  return core::Guarded(call, NVR_FAILED, [&]() -> int64_t {
    if (entries == nullptr || !core::FitsVendorInt(loginId) || core::Context() == nullptr) return NVR_FAILED;
    return config::GetRemoteDeviceInfo(static_cast<int32_t>(loginId), entries);
  });
}

}  // extern "C"
