// Our own declarations of the device vendor's network SDK, imported by name (libhcnetsdk.so /
// HCNetSDK.dll). Only the operations and fields the plug-in uses are declared; every record has
// its exact size and the offsets the plug-in relies on asserted, so that a real vendor library
// drops in unchanged. Integers are the vendor's 32-bit types whatever the platform's `long`.
#pragma once

#include <cstddef>
#include <cstdint>
#include "vendor/vendor_call.h"

namespace vendor {

using BOOL = int32_t;   // truth values: non-zero is success
using LONG = int32_t;   // handles and login IDs: negative is failure
using DWORD = uint32_t;
using BYTE = uint8_t;

// Success is any non-zero value, so compare a result with kFalse and not with 1.
constexpr BOOL kFalse = 0;

// ---- sessions -------------------------------------------------------------------------------

struct DeviceInfoV30 {
  char serialNumber[48];
  BYTE alarmInputCount;
  BYTE alarmOutputCount;
  BYTE diskCount;
  BYTE deviceType;
  BYTE analogChannelCount;
  BYTE startChannel;
  BYTE reserved0[1];
  // Low byte of the IP channel count; ipChannelCountHigh holds the high byte. A device with 300 IP
  // channels reports 44 here and 1 there, since 1 * 256 + 44 = 300.
  BYTE ipChannelCountLow;
  BYTE reserved1[10];
  BYTE startDigitalChannel;
  BYTE reserved2[1];
  BYTE ipChannelCountHigh;
  BYTE reserved3[11];
};
// Every member is one byte wide or an array of bytes, so the record has no padding, and a changed
// reserved array moves each field after it. The last field at 68 plus its own byte and 11 reserved
// ones ends at 80.
static_assert(sizeof(DeviceInfoV30) == 80);
static_assert(offsetof(DeviceInfoV30, alarmInputCount) == 48);
static_assert(offsetof(DeviceInfoV30, alarmOutputCount) == 49);
static_assert(offsetof(DeviceInfoV30, diskCount) == 50);
static_assert(offsetof(DeviceInfoV30, deviceType) == 51);
static_assert(offsetof(DeviceInfoV30, analogChannelCount) == 52);
static_assert(offsetof(DeviceInfoV30, startChannel) == 53);
static_assert(offsetof(DeviceInfoV30, ipChannelCountLow) == 55);
static_assert(offsetof(DeviceInfoV30, startDigitalChannel) == 66);
static_assert(offsetof(DeviceInfoV30, ipChannelCountHigh) == 68);

// Device exception events the plug-in reports to the host.
constexpr DWORD kExceptionAlarmChannel = 0x8000;
constexpr DWORD kExceptionPreview = 0x8002;

// Login error numbers with a host code of their own.
constexpr DWORD kErrorPassword = 1;
constexpr DWORD kErrorSessionLimit = 5;
constexpr DWORD kErrorUserNotExist = 47;

// ---- shared record pieces ---------------------------------------------------------------------

struct Time {
  // Plain calendar numbers, with no time zone stored beside them. Nothing in the type checks their
  // ranges, and a zeroed record is no valid date because month and day are 0.
  DWORD year;
  DWORD month;
  DWORD day;
  DWORD hour;
  DWORD minute;
  DWORD second;
};
static_assert(sizeof(Time) == 24);

// The stream identification block embedded in the month search and the playback request.
struct StreamInfo {
  // SizedRecord fills the size of the outer record only. A StreamInfo inside MonthRecordCond or
  // PlaybackCondV40 is left with 0 here, so its size has to be set separately.
  DWORD size;  // always 72
  BYTE deviceId[32];
  DWORD channel;
  BYTE reserved[32];
};
static_assert(sizeof(StreamInfo) == 72);
static_assert(offsetof(StreamInfo, channel) == 36);

// ---- live view --------------------------------------------------------------------------------

struct PreviewInfo {
  LONG channel;
  DWORD streamType;
  DWORD linkMode;
  // Brings window to offset 16 explicitly. Without these bytes the offset would depend on the
  // platform, since some 32-bit ABIs align a 64-bit integer to 4 bytes and would put it at 12.
  BYTE reserved0[4];
  // Eight bytes wide whatever the pointer size, so the fields after it keep their offsets in
  // 32-bit and 64-bit builds.
  uint64_t window;
  DWORD blocked;
  BYTE reserved1[37];
  BYTE protocolType;
  BYTE reserved2[2];
  DWORD displayBufferCount;
  BYTE reserved3[216];
};
// The tail adds up as follows: blocked ends at 28, 37 reserved bytes lead to protocolType at 65,
// two more align displayBufferCount at 68, and 72 + 216 = 288. That is a multiple of 8, so the
// 64-bit window adds no padding at the end.
static_assert(sizeof(PreviewInfo) == 288);
static_assert(offsetof(PreviewInfo, streamType) == 4);
static_assert(offsetof(PreviewInfo, linkMode) == 8);
static_assert(offsetof(PreviewInfo, window) == 16);
static_assert(offsetof(PreviewInfo, blocked) == 24);
static_assert(offsetof(PreviewInfo, protocolType) == 65);
static_assert(offsetof(PreviewInfo, displayBufferCount) == 68);

// Live and playback data: handle, data type (1 header, 2 stream data, 3 audio), buffer, size,
// the 32-bit user value given when the callback was set.
using DataCallback = void (*)(LONG handle, DWORD dataType, BYTE* buffer, DWORD size, DWORD user);

constexpr DWORD kDataHeader = 1;
constexpr DWORD kDataStream = 2;
constexpr DWORD kDataAudio = 3;

// ---- record search ----------------------------------------------------------------------------

struct FileCondV40 {
  LONG channel;
  DWORD fileType;
  DWORD locked;
  DWORD useCardNumber;
  BYTE cardNumber[32];
  Time startTime;
  Time stopTime;
  BYTE reserved0[32];
  BYTE streamType;
  BYTE reserved1[31];
};
// The two times fill 48 to 96, 32 reserved bytes follow up to streamType at 128, and 129 + 31 =
// 160.
static_assert(sizeof(FileCondV40) == 160);
static_assert(offsetof(FileCondV40, fileType) == 4);
static_assert(offsetof(FileCondV40, useCardNumber) == 12);
static_assert(offsetof(FileCondV40, cardNumber) == 16);
static_assert(offsetof(FileCondV40, startTime) == 48);
static_assert(offsetof(FileCondV40, stopTime) == 72);
static_assert(offsetof(FileCondV40, streamType) == 128);

struct FindDataV30 {
  char fileName[100];
  Time startTime;
  Time stopTime;
  // A 32-bit count, so it cannot express more than 4294967295.
  DWORD fileSize;
  BYTE cardNumber[32];
  BYTE locked;
  BYTE fileType;
  BYTE reserved[2];
};
// fileSize ends at 152 and the card number at 184. The two flag bytes and two reserved ones then
// round the record up to 188, which keeps it a multiple of 4 without hidden padding.
static_assert(sizeof(FindDataV30) == 188);
static_assert(offsetof(FindDataV30, startTime) == 100);
static_assert(offsetof(FindDataV30, stopTime) == 124);
static_assert(offsetof(FindDataV30, fileSize) == 148);
static_assert(offsetof(FindDataV30, fileType) == 185);

// Answers of NET_DVR_FindNextFile_V30. They are positive, so the usual test for a negative LONG
// catches only a failed call, and the answer itself must still be compared. kFindRunning is
// neither a file nor the end of the search.
constexpr LONG kFindFileSuccess = 1000;
constexpr LONG kFindNoFile = 1001;
constexpr LONG kFindRunning = 1002;
constexpr LONG kFindNoMoreFiles = 1003;  // any other answer (1004: an exception) fails the search

struct MonthRecordCond {
  DWORD size;  // 112
  StreamInfo stream;
  uint16_t year;
  BYTE month;
  BYTE reserved[33];
};
// The embedded StreamInfo takes 4 to 76. The 16-bit year and the month byte bring the position to
// 79, and 33 reserved bytes complete 112.
static_assert(sizeof(MonthRecordCond) == 112);
static_assert(offsetof(MonthRecordCond, stream) == 4);
static_assert(offsetof(MonthRecordCond, stream) + offsetof(StreamInfo, channel) == 40);
static_assert(offsetof(MonthRecordCond, year) == 76);
static_assert(offsetof(MonthRecordCond, month) == 78);

struct MonthRecordResult {
  DWORD size;  // 68
  BYTE days[32];
  BYTE reserved[32];
};
static_assert(sizeof(MonthRecordResult) == 68);
static_assert(offsetof(MonthRecordResult, days) == 4);

constexpr DWORD kGetMonthRecordDistribution = 6164;

// ---- playback ---------------------------------------------------------------------------------

struct PlaybackCondV40 {
  DWORD size;  // 168
  StreamInfo stream;
  Time startTime;
  Time stopTime;
  // The two times end at 124, so these four bytes put the 64-bit window at 128 whatever alignment
  // the platform gives such integers.
  BYTE reserved0[4];
  uint64_t window;
  BYTE reserved1[3];
  BYTE streamType;
  BYTE reserved2[28];
};
// After the window, three reserved bytes lead to streamType at 139, and 140 + 28 = 168, a multiple
// of 8. SizedRecord takes its size value from this sizeof, so the assertion also guards what the
// device is told.
static_assert(sizeof(PlaybackCondV40) == 168);
static_assert(offsetof(PlaybackCondV40, stream) == 4);
static_assert(offsetof(PlaybackCondV40, stream) + offsetof(StreamInfo, channel) == 40);
static_assert(offsetof(PlaybackCondV40, startTime) == 76);
static_assert(offsetof(PlaybackCondV40, stopTime) == 100);
static_assert(offsetof(PlaybackCondV40, window) == 128);
static_assert(offsetof(PlaybackCondV40, streamType) == 139);

// Values for the code argument of the playback control calls. The numbers are the vendor's and
// have gaps, so they can't be renumbered or used as indexes.
constexpr DWORD kPlayStart = 1;
constexpr DWORD kPlayPause = 3;
constexpr DWORD kPlayRestart = 4;
constexpr DWORD kPlaySlower = 5;
constexpr DWORD kPlayFaster = 6;
constexpr DWORD kPlayGetPosition = 13;
constexpr DWORD kPlaySetTime = 26;

// ---- numbered configuration -------------------------------------------------------------------

// Configuration records are zeroed and their leading 32-bit field set to the record's size.
template <class Record>
Record SizedRecord() {
  // The empty braces zero every member, so reserved bytes and fields the caller leaves alone go
  // out as 0 and not as stack contents.
  Record record{};
  // Only records with a member named size compile here. DownloadCond, FileCondV40 and PreviewInfo
  // have none and must be zeroed by their users. For a PlaybackCondV40 this stores 168, but the
  // size inside its stream block stays 0.
  record.size = sizeof(Record);
  return record;
}

// ---- callbacks of the start-up ----------------------------------------------------------------

using ExceptionCallback = void (*)(DWORD type, LONG loginId, LONG handle, void* user);
// Alarm messages: command, alarm source record (login ID at offset 8), buffer, length, user.
using MessageCallback = BOOL (*)(LONG command, void* alarmer, char* buffer, DWORD length, void* user);

// How the trace writes the records the plug-in hands to vendor calls (vendor_trace.cpp).
void Encode(trace::JsonWriter& json, const Time* time);
// The overload is chosen by the static type of the pointer, so a request passed as void* matches
// none of these. A null pointer is accepted and written as JSON null.
void Encode(trace::JsonWriter& json, const PreviewInfo* preview);
void Encode(trace::JsonWriter& json, const FileCondV40* condition);
void Encode(trace::JsonWriter& json, const PlaybackCondV40* condition);

// The second macro argument goes with the return type: kTruth for BOOL, where zero is failure,
// kHandle for LONG, where a negative value is failure, and kValue for the plain number of
// NET_DVR_GetLastError. The last list repeats the parameter names in their declared order, so both
// lists must change together.
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_Init, (), ())
NVR_VENDOR_SHUTDOWN_FUNCTION(BOOL, kTruth, NET_DVR_Cleanup, (), ())
NVR_VENDOR_FUNCTION(DWORD, kValue, NET_DVR_GetLastError, (), ())
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_SetExceptionCallBack_V30,
                    (DWORD message, void* window, ExceptionCallback callback, void* user),
                    (message, window, callback, user))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_SetDVRMessageCallBack_V30, (MessageCallback callback, void* user),
                    (callback, user))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_StartListen_V30,
                    (const char* localAddress, uint16_t port, MessageCallback callback, void* user),
                    (localAddress, port, callback, user))
NVR_VENDOR_SHUTDOWN_FUNCTION(BOOL, kTruth, NET_DVR_StopListen_V30, (LONG listenHandle), (listenHandle))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_Login_V30,
                    (const char* address, uint16_t port, const char* user, const char* password,
                     DeviceInfoV30* deviceInfo),
                    (address, port, user, password, deviceInfo))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_Logout_V30, (LONG loginId), (loginId))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_RealPlay_V40,
                    (LONG loginId, PreviewInfo* preview, DataCallback callback, void* user),
                    (loginId, preview, callback, user))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_SetRealDataCallBack, (LONG liveHandle, DataCallback callback, DWORD user),
                    (liveHandle, callback, user))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_MakeKeyFrame, (LONG loginId, LONG channel), (loginId, channel))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_StopRealPlay, (LONG liveHandle), (liveHandle))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_FindFile_V40, (LONG loginId, FileCondV40* condition),
                    (loginId, condition))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_FindNextFile_V30, (LONG findHandle, FindDataV30* data),
                    (findHandle, data))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_FindClose_V30, (LONG findHandle), (findHandle))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_GetDeviceConfig,
                    (LONG loginId, DWORD command, DWORD count, void* input, DWORD inputSize, void* status,
                     void* output, DWORD outputSize),
                    (loginId, command, count, input, inputSize, status, output, outputSize))
NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_PlayBackByTime_V40, (LONG loginId, PlaybackCondV40* condition),
                    (loginId, condition))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_SetPlayDataCallBack, (LONG playHandle, DataCallback callback, DWORD user),
                    (playHandle, callback, user))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_PlayBackControl_V40,
                    (LONG playHandle, DWORD code, void* input, DWORD inputSize, void* output, DWORD* outputSize),
                    (playHandle, code, input, inputSize, output, outputSize))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_PlayBackControl,
                    (LONG playHandle, DWORD code, DWORD input, DWORD* output),
                    (playHandle, code, input, output))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_StopPlayBack, (LONG playHandle), (playHandle))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_GetDVRConfig,
                    (LONG loginId, DWORD command, LONG channel, void* output, DWORD outputSize, DWORD* returned),
                    (loginId, command, channel, output, outputSize, returned))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_SetDVRConfig,
                    (LONG loginId, DWORD command, LONG channel, void* input, DWORD inputSize),
                    (loginId, command, channel, input, inputSize))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_RemoteControl,
                    (LONG loginId, DWORD command, void* input, DWORD inputSize),
                    (loginId, command, input, inputSize))

}  // namespace vendor
