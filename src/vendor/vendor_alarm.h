// Vendor alarm messages: the alarm channel of a device and the commands and byte offsets of the
// messages the plug-in translates. The messages arrive as raw buffers; the plug-in reads them by
// offset, never past the length the vendor states.
#pragma once

#include <cstddef>

#include "vendor/vendor_sdk.h"

namespace vendor {

// The alarm source record handed with every message; only the login ID is read.
constexpr size_t kAlarmerLoginIdOffset = 8;

// Message commands.
constexpr LONG kCommandAlarm = 0x1100;
constexpr LONG kCommandAlarmV40 = 0x4000;
constexpr LONG kCommandRuleAlarm = 0x1102;
constexpr LONG kCommandEvent1151 = 0x1151;
constexpr LONG kCommandEvent1150 = 0x1150;
constexpr LONG kCommandEvent1130 = 0x1130;
constexpr LONG kCommandPictureEvent = 0x4010;

// Both state commands: the kind is the u32 at offset 0, an alarm input number the u32 at 4.
constexpr size_t kAlarmKindOffset = 0;
constexpr size_t kAlarmInputOffset = 4;

// Command 0x1100: disk numbers, and one u32 per channel of which the low byte is the state.
constexpr size_t kAlarmChannelWordsOffset = 88;
constexpr size_t kAlarmChannelWords = 16;

// Command 0x4000: one state byte per vendor channel position, and the 33 entries of disk and
// exception alarms.
constexpr size_t kAlarmV40ChannelsOffset = 168;
constexpr size_t kAlarmV40Channels = 64;
constexpr size_t kAlarmV40EntriesOffset = 232;
constexpr size_t kAlarmV40Entries = 33;

// Alarm kinds of both state commands.
constexpr DWORD kKindAlarmInput = 0;
constexpr DWORD kKindDiskFull = 1;
constexpr DWORD kKindVideoLoss = 2;
constexpr DWORD kKindMotion = 3;
constexpr DWORD kKindDiskUnformatted = 4;
constexpr DWORD kKindDiskError = 5;
constexpr DWORD kKindTamper = 6;
constexpr DWORD kKindIllegalAccess = 8;

// Command 0x1102, a rule event.
constexpr size_t kRulePackedTimeOffset = 8;
constexpr size_t kRuleTypeOffset = 14;  // u16
constexpr size_t kRuleParameterOffset = 52;
constexpr size_t kRuleChannelOffset = 314;  // u8
constexpr size_t kRulePictureLengthOffset = 316;
constexpr size_t kRuleNumberOffset = 324;
constexpr size_t kRulePictureOffset = 344;  // 64-bit address
constexpr size_t kRuleMessageSize = kRulePictureOffset + 8;

// Commands 0x1151, 0x1150 and 0x1130: a channel byte, and for 0x1151 a packed time.
constexpr size_t kEvent1151ChannelOffset = 150;
constexpr size_t kEvent1151TimeOffset = 160;
constexpr size_t kEvent1150ChannelOffset = 154;
constexpr size_t kEvent1130ChannelOffset = 150;

// Command 0x4010, an event with a picture.
constexpr size_t kPictureEventTimeOffset = 8;
constexpr size_t kPictureEventLengthOffset = 12;
constexpr size_t kPictureEventChannelOffset = 162;  // u8
constexpr size_t kPictureEventPictureOffset = 904;  // 64-bit address
constexpr size_t kPictureEventMessageSize = kPictureEventPictureOffset + 8;

NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_SetupAlarmChan_V30, (LONG loginId), (loginId))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_CloseAlarmChan_V30, (LONG alarmHandle), (alarmHandle))

}  // namespace vendor
