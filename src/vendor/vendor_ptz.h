// Vendor records, commands and operations of PTZ control and of the preset and cruise lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vendor/vendor_sdk.h"

namespace vendor {

using WORD = uint16_t;

// Configuration commands of preset names; the get reads all of a channel's records at once.
constexpr DWORD kSetPresetName = 3382;
constexpr DWORD kGetPresetNames = 3383;
constexpr DWORD kPresetCount = 256;

// Remote-control command of PTZ patterns.
constexpr DWORD kPtzPatternControl = 3313;

// Preset commands of NET_DVR_PTZPreset_Other.
constexpr DWORD kPresetSet = 8;
constexpr DWORD kPresetClear = 9;
constexpr DWORD kPresetGoTo = 39;

// Cruise commands of NET_DVR_PTZCruise_Other.
constexpr DWORD kCruiseRun = 37;
constexpr DWORD kCruiseStop = 38;

// Pattern commands of the pattern control record.
constexpr DWORD kPatternStartRecording = 34;
constexpr DWORD kPatternStopRecording = 35;
constexpr DWORD kPatternRun = 36;
constexpr DWORD kPatternStop = 44;

constexpr size_t kPresetNameLength = 32;

struct PresetName {
  DWORD size;  // 104
  WORD presetNumber;
  BYTE reserved0[2];
  char name[kPresetNameLength];  // NUL-terminated when shorter than the field
  WORD pan;   // raw device positions, read from the device's list only
  WORD tilt;
  WORD zoom;
  BYTE reserved1[58];
};
static_assert(sizeof(PresetName) == 104);
static_assert(offsetof(PresetName, presetNumber) == 4);
static_assert(offsetof(PresetName, name) == 8);
static_assert(offsetof(PresetName, pan) == 40);
static_assert(offsetof(PresetName, tilt) == 42);
static_assert(offsetof(PresetName, zoom) == 44);

struct PatternControl {
  DWORD size;  // 80
  DWORD channel;
  DWORD command;
  DWORD patternNumber;
  BYTE reserved[64];
};
static_assert(sizeof(PatternControl) == 80);
static_assert(offsetof(PatternControl, channel) == 4);
static_assert(offsetof(PatternControl, command) == 8);
static_assert(offsetof(PatternControl, patternNumber) == 12);

constexpr size_t kCruisePointCount = 32;

struct CruisePoint {
  BYTE presetNumber;  // 0: empty point
  BYTE dwell;
  BYTE speed;
  BYTE reserved;
};
static_assert(sizeof(CruisePoint) == 4);

struct CruiseRoute {
  CruisePoint points[kCruisePointCount];
};
static_assert(sizeof(CruiseRoute) == 128);

NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_PTZControlWithSpeed_Other,
                    (LONG loginId, LONG channel, DWORD command, DWORD stop, DWORD speed),
                    (loginId, channel, command, stop, speed))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_PTZPreset_Other,
                    (LONG loginId, LONG channel, DWORD command, DWORD presetNumber),
                    (loginId, channel, command, presetNumber))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_PTZCruise_Other,
                    (LONG loginId, LONG channel, DWORD command, BYTE route, BYTE point, WORD value),
                    (loginId, channel, command, route, point, value))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_GetPTZCruise,
                    (LONG loginId, LONG channel, LONG route, CruiseRoute* cruise),
                    (loginId, channel, route, cruise))

}  // namespace vendor
