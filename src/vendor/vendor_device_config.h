// Vendor records of the device's identity, network, attached IP devices, channel names, clock and
// network time, read and written through NET_DVR_GetDVRConfig / NET_DVR_SetDVRConfig.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vendor/vendor_sdk.h"

namespace vendor {

// Describes the records byte for byte, so that a buffer exchanged with the device can be accessed
// through a struct. The command numbers choose what is read or written. Reserved runs stand for
// the bytes the plug-in gives no name and hold the named fields at their offsets. The assertions
// after each struct stop the build as soon as a size or an offset moves, so a field may only be
// carved out of a reserved run by shortening that run to match.
constexpr DWORD kGetNetworkConfig = 102;
constexpr DWORD kGetTimeConfig = 118;
constexpr DWORD kSetTimeConfig = 119;
constexpr DWORD kGetNtpConfig = 224;
constexpr DWORD kSetNtpConfig = 224;
constexpr DWORD kGetPictureConfig = 1002;
constexpr DWORD kSetPictureConfig = 1003;
constexpr DWORD kGetIpChannelConfig = 1062;
constexpr DWORD kGetDeviceConfig = 1100;
constexpr DWORD kGetDeviceExtraConfig = 1114;
constexpr DWORD kGetPictureConfigV40 = 6179;

struct DeviceConfigV40 {
  DWORD size;
  BYTE reserved0[40];
  char serialNumber[48];
  DWORD softwareVersion;
  BYTE reserved1[20];
  // The counts are single bytes, so none can exceed 255.
  BYTE alarmInputCount;
  BYTE alarmOutputCount;
  BYTE reserved2[6];
  BYTE analogChannelCount;
  BYTE reserved3[15];
  char deviceTypeName[24];
  BYTE reserved4[8];
  uint16_t deviceClass;
  BYTE reserved5[6];
};
// The fields add up without hidden padding: for example, deviceTypeName at 140 takes 24 bytes and
// reserved4 another 8, which puts deviceClass at 172.
static_assert(sizeof(DeviceConfigV40) == 180);
static_assert(offsetof(DeviceConfigV40, serialNumber) == 44);
static_assert(offsetof(DeviceConfigV40, softwareVersion) == 92);
static_assert(offsetof(DeviceConfigV40, alarmInputCount) == 116);
static_assert(offsetof(DeviceConfigV40, alarmOutputCount) == 117);
static_assert(offsetof(DeviceConfigV40, analogChannelCount) == 124);
static_assert(offsetof(DeviceConfigV40, deviceTypeName) == 140);
static_assert(offsetof(DeviceConfigV40, deviceClass) == 172);

struct NetworkConfigV30 {
  DWORD size;
  // Addresses are text here: 16 bytes hold the longest dotted IPv4 address, 15 characters, and its
  // terminator. The MAC address below is six raw bytes instead.
  char ipAddress[16];
  char subnetMask[16];
  BYTE reserved0[6];
  BYTE macAddress[6];
  BYTE reserved1[94];
  char gateway[16];
  BYTE reserved2[214];
  uint16_t httpPort;
  BYTE reserved3[2];
};
static_assert(sizeof(NetworkConfigV30) == 376);
static_assert(offsetof(NetworkConfigV30, ipAddress) == 4);
static_assert(offsetof(NetworkConfigV30, subnetMask) == 20);
static_assert(offsetof(NetworkConfigV30, macAddress) == 42);
static_assert(offsetof(NetworkConfigV30, gateway) == 142);
static_assert(offsetof(NetworkConfigV30, httpPort) == 372);

// Part of the record layout, not a tunable limit: it sizes three arrays of IpChannelGroupConfig,
// and another value would move everything behind them.
constexpr int kChannelsPerGroup = 64;

// An IP camera attached to a recorder.
struct IpDeviceInfo {
  BYTE enabled;
  BYTE reserved0[3];
  char user[32];
  char password[16];
  BYTE reserved1[64];
  char ipv4Address[16];
  BYTE reserved2[128];
  uint16_t port;
  BYTE reserved3[34];
};
static_assert(sizeof(IpDeviceInfo) == 296);
static_assert(offsetof(IpDeviceInfo, user) == 4);
static_assert(offsetof(IpDeviceInfo, password) == 36);
static_assert(offsetof(IpDeviceInfo, ipv4Address) == 116);
static_assert(offsetof(IpDeviceInfo, port) == 260);

struct IpChannelInfo {
  BYTE enabled;
  // Gives each array entry its full stride of 496 bytes: in the group record, ipChannels[2] starts
  // at 19032 + 2 * 496 = 20024.
  BYTE reserved[495];
};
static_assert(sizeof(IpChannelInfo) == 496);

// One group of 64 IP channels and attached cameras; the channel argument of the read names the
// group.
struct IpChannelGroupConfig {
  DWORD size;
  DWORD groupCount;
  DWORD analogChannelCount;
  DWORD ipChannelCount;
  BYTE reserved0[4];
  BYTE analogEnabled[kChannelsPerGroup];
  // 64 entries of 296 bytes take 18944, from 84 up to 19028; the four reserved bytes after them
  // bring ipChannels to 19032.
  IpDeviceInfo devices[kChannelsPerGroup];
  BYTE reserved1[4];
  IpChannelInfo ipChannels[kChannelsPerGroup];
  BYTE reserved2[16];
};
static_assert(sizeof(IpChannelGroupConfig) == 50792);
static_assert(offsetof(IpChannelGroupConfig, groupCount) == 4);
static_assert(offsetof(IpChannelGroupConfig, analogChannelCount) == 8);
static_assert(offsetof(IpChannelGroupConfig, ipChannelCount) == 12);
static_assert(offsetof(IpChannelGroupConfig, analogEnabled) == 20);
static_assert(offsetof(IpChannelGroupConfig, devices) == 84);
static_assert(offsetof(IpChannelGroupConfig, ipChannels) == 19032);

struct DeviceExtraConfig {
  DWORD size;
  BYTE reserved[284];
  // Ends exactly at the end of the record, 288 + 32 = 320, so a reader must stop at the field's
  // width when no terminator is found.
  char text[32];
};
static_assert(sizeof(DeviceExtraConfig) == 320);
static_assert(offsetof(DeviceExtraConfig, text) == 288);

// Shared by both picture records. A name that fills all 32 bytes leaves no room for a terminator.
constexpr size_t kChannelNameWidth = 32;

// The size and the name lie at the same offsets as in PictureConfigV30, but this record is almost
// ten times as long, so a buffer made for the shorter one can't receive it.
struct PictureConfigV40 {
  DWORD size;
  char channelName[kChannelNameWidth];
  BYTE reserved[77104];
};
static_assert(sizeof(PictureConfigV40) == 77140);
static_assert(offsetof(PictureConfigV40, channelName) == 4);

struct PictureConfigV30 {
  DWORD size;
  char channelName[kChannelNameWidth];
  BYTE reserved[7716];
};
static_assert(sizeof(PictureConfigV30) == 7752);
static_assert(offsetof(PictureConfigV30, channelName) == 4);

// Commands 118 / 119 carry the bare six-field time, without a size field.

// Network time: no size field either; the server text leads.
struct NtpConfig {
  char server[64];
  uint16_t interval;
  BYTE enabled;
  // Signed, as is the minute field, so that differences below zero can be held.
  int8_t hourDifference;
  int8_t minuteDifference;
  // Keeps the 16-bit port on an even offset, 70, with the gap spelled out rather than left to the
  // compiler.
  BYTE reserved0;
  uint16_t port;
  BYTE reserved1[8];
};
static_assert(sizeof(NtpConfig) == 80);
static_assert(offsetof(NtpConfig, interval) == 64);
static_assert(offsetof(NtpConfig, enabled) == 66);
static_assert(offsetof(NtpConfig, hourDifference) == 67);
static_assert(offsetof(NtpConfig, minuteDifference) == 68);
static_assert(offsetof(NtpConfig, port) == 70);

}  // namespace vendor
