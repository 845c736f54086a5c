// Vendor declarations of device status, alarm outputs, maintenance and pictures.
#pragma once

#include "vendor/vendor_device_config.h"
#include "vendor/vendor_sdk.h"

namespace vendor {

// ---- work state -----------------------------------------------------------------------------------

constexpr int kWorkStateDisks = 33;
constexpr size_t kWorkStateBufferSize = 16384;

struct DiskState {
  DWORD capacity;
  DWORD freeSpace;
  DWORD status;
};
static_assert(sizeof(DiskState) == 12);

// Only the disks are read. The device's record goes on after them with states whose extent depends
// on the vendor library's version, and the call is given no size: the room after the disks keeps
// a longer record inside the buffer.
struct WorkStateV30 {
  DWORD deviceStatus;
  DiskState disks[kWorkStateDisks];
  uint8_t room[kWorkStateBufferSize - sizeof(DWORD) - kWorkStateDisks * sizeof(DiskState)];
};
static_assert(sizeof(WorkStateV30) == kWorkStateBufferSize);
static_assert(offsetof(WorkStateV30, disks) == 4);

// Bits of a disk's status word.
constexpr DWORD kDiskIdle = 0x1;
constexpr DWORD kDiskAbnormal = 0x2 | 0x4;
constexpr DWORD kDiskSleepingOrFull = 0x8 | 0x20;

// ---- alarm outputs --------------------------------------------------------------------------------

constexpr int kAlarmOutputs = 96;

struct AlarmOutStateV30 {
  BYTE state[kAlarmOutputs];
};
static_assert(sizeof(AlarmOutStateV30) == 96);

// IP channels: configuration command 1062, read per group of 64 (core/vendor_device_config.h).

// ---- maintenance ----------------------------------------------------------------------------------

constexpr DWORD kRemoteControlReset = 3420;

struct ResetRequest {
  DWORD size;  // 72
  DWORD mode;  // 1
  BYTE reserved[64];
};
static_assert(sizeof(ResetRequest) == 72);

// ---- pictures -------------------------------------------------------------------------------------

struct JpegParams {
  uint16_t pictureSize;
  uint16_t quality;
};
static_assert(sizeof(JpegParams) == 4);

NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_GetDVRWorkState_V30, (LONG loginId, WorkStateV30* state),
                    (loginId, state))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_GetAlarmOut_V30, (LONG loginId, AlarmOutStateV30* state),
                    (loginId, state))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_SetAlarmOut, (LONG loginId, LONG output, LONG state),
                    (loginId, output, state))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_RebootDVR, (LONG loginId), (loginId))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_CapturePicture, (LONG liveHandle, const char* path), (liveHandle, path))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_CaptureJPEGPicture_NEW,
                    (LONG loginId, LONG channel, JpegParams* params, char* buffer, DWORD bufferSize,
                     DWORD* returned),
                    (loginId, channel, params, buffer, bufferSize, returned))

}  // namespace vendor
