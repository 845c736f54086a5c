// Vendor declarations of downloads by time and by file name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vendor/vendor_sdk.h"

namespace vendor {

// Gives the layout of a download request and the calls that start, feed and stop a download. A
// caller fills DownloadCond for a download by time, or passes a device file name to
// NET_DVR_GetFileByName. Both starting calls return a LONG, negative on failure, and the data
// callback and the stop call take such a handle.
struct DownloadCond {
  LONG channel;
  Time startTime;
  Time stopTime;
  BYTE reserved0[1];
  BYTE streamType;
  BYTE reserved1[33];
  BYTE downloadMode;
  BYTE reserved2[28];
};
// No padding is involved: 4 + 24 + 24 + 1 + 1 + 33 + 1 + 28 = 116, already a multiple of 4.
static_assert(sizeof(DownloadCond) == 116);
static_assert(offsetof(DownloadCond, startTime) == 4);
static_assert(offsetof(DownloadCond, stopTime) == 28);
static_assert(offsetof(DownloadCond, streamType) == 53);
static_assert(offsetof(DownloadCond, downloadMode) == 87);

constexpr BYTE kDownloadByTimeMode = 1;
constexpr DWORD kPlayGetTotalLength = 27;

// A null condition is written as JSON null.
void Encode(trace::JsonWriter& json, const DownloadCond* condition);

// Download data: handle, data type, buffer, size, the pointer-sized user value given when the
// callback was set.
using DownloadDataCallback = void (*)(LONG handle, DWORD dataType, BYTE* buffer, DWORD size, void* user);

NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_GetFileByTime_V40,
                    (LONG loginId, char* savedFileName, DownloadCond* condition),
                    (loginId, savedFileName, condition))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_GetFileByName, (LONG loginId, char* deviceFileName, char* savedFileName),
                    (loginId, deviceFileName, savedFileName))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_SetPlayDataCallBack_V40,
                    (LONG playHandle, DownloadDataCallback callback, void* user),
                    (playHandle, callback, user))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_StopGetFile, (LONG fileHandle), (fileHandle))

}  // namespace vendor
