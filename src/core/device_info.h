// What the plug-in keeps about one logged-in device.
#pragma once

#include <cstdint>

struct OV_DeviceInfo {
  int64_t hostDeviceId = -1;
  char address[64] = {};
  uint16_t port = 0;
  int64_t loginId = -1;
  uint64_t alarmInputCount = 0;
  uint64_t alarmOutputCount = 0;
  uint64_t analogChannelCount = 0;
  uint64_t ipChannelCount = 0;
  uint64_t startChannel = 0;         // device number of the first analog channel
  uint64_t startDigitalChannel = 0;  // device number of the first IP channel

  // Alarm state, changed only by the alarm dispatch under the device registry's exclusive lock.
  uint8_t code1State[1024] = {};
  int64_t code1Time[1024] = {};
  uint8_t code3State[1024] = {};
  int64_t code3Time[1024] = {};
  uint8_t code4State[1024] = {};
  int64_t code4Time[1024] = {};
  uint8_t code6State[32] = {};
};
