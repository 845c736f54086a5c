// The vendor's device log search.
#pragma once

#include <cstddef>

#include "vendor/vendor_sdk.h"

namespace vendor {

constexpr LONG kLogSearchByTime = 2;
constexpr DWORD kAllLogTypes = 0;

// One device log record, filled by NET_DVR_FindNextLog_V30.
struct LogV30 {
  Time time;
  DWORD majorType;
  DWORD minorType;
  BYTE reserved0[16];
  char netUser[16];  // NUL-terminated unless it fills the field
  BYTE reserved1[148];
  DWORD channel;
  BYTE reserved2[16];
  char info[11840];  // NUL-terminated unless it fills the field
};
static_assert(sizeof(LogV30) == 12072);
static_assert(offsetof(LogV30, majorType) == 24);
static_assert(offsetof(LogV30, minorType) == 28);
static_assert(offsetof(LogV30, netUser) == 48);
static_assert(offsetof(LogV30, channel) == 212);
static_assert(offsetof(LogV30, info) == 232);

// Answers of NET_DVR_FindNextLog_V30; a negative value is a failed call.
constexpr LONG kLogFound = 1000;
constexpr LONG kLogNoneFound = 1001;
constexpr LONG kLogSearching = 1002;
// 1003, no more records, ends the search like any answer not named here.
constexpr LONG kLogSearchFailed = 1004;

NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_FindDVRLog_V30,
                    (LONG loginId, LONG selectMode, DWORD majorType, DWORD minorType, Time* startTime,
                     Time* stopTime, BOOL onlySmart),
                    (loginId, selectMode, majorType, minorType, startTime, stopTime, onlySmart))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_FindNextLog_V30, (LONG logHandle, LogV30* log), (logHandle, log))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_FindLogClose_V30, (LONG logHandle), (logHandle))

}  // namespace vendor
