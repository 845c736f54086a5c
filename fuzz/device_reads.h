// The device reads of the configuration and status exports that device_config_fuzz drives, in
// the order of its export selector; the seed maker answers them with the simulator's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// A configuration command or a status read, with the size of its vendor record.
struct DeviceRead {
  std::string operation;
  size_t size;
  uint32_t command;  // 0 for the status reads
};

constexpr size_t kConfigExportCount = 11;
constexpr size_t kLargestDeviceRecord = 77140;

inline DeviceRead Config(uint32_t command, size_t size) {
  return DeviceRead{"NET_DVR_GetDVRConfig:" + std::to_string(command), size, command};
}

// SDK_GetDevInfoEx, SDK_SVR_GetRemoteDeviceInfo, SDK_GetChannelName, SDK_GetDeviceTime,
// SDK_GetTimeZone, SDK_GetRecordPlan, SDK_GetNetChnState, SDK_QueryPresetPointInfo,
// SDK_GetDiskStatus, SDK_GetIOStateData, SDK_ApplyTalk.
inline std::vector<DeviceRead> ReadsOfExport(size_t index) {
  switch (index) {
    case 0: return {Config(1100, 180), Config(102, 376), Config(1062, 50792), Config(1114, 320)};
    case 1: return {Config(1062, 50792)};
    case 2: return {Config(1002, 7752), Config(6179, kLargestDeviceRecord)};
    case 3: return {Config(118, 24)};
    case 4: return {Config(224, 80)};
    case 5: return {Config(1008, 2620)};
    case 6: return {Config(1062, 50792)};
    case 7: return {Config(3383, 256 * 104)};
    case 8: return {DeviceRead{"NET_DVR_GetDVRWorkState_V30", 400, 0}};
    case 9: return {DeviceRead{"NET_DVR_GetAlarmOut_V30", 96, 0}};
    default: return {Config(1058, 8)};
  }
}

}  // namespace fuzz
