// Vendor records, constants and operations of voice talk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vendor/vendor_sdk.h"

namespace vendor {

using WORD = uint16_t;

// The audio compression of a device's talk channel. It has no size field: it is only zeroed.
struct AudioCompression {
  BYTE encodingType;
  BYTE samplingRate;  // code, not Hz
  BYTE bitRate;       // code, not kbit/s
  BYTE reserved[4];
  BYTE supportFlags;
};
static_assert(sizeof(AudioCompression) == 8);
static_assert(offsetof(AudioCompression, samplingRate) == 1);
static_assert(offsetof(AudioCompression, bitRate) == 2);
static_assert(offsetof(AudioCompression, reserved) == 3);
static_assert(offsetof(AudioCompression, supportFlags) == 7);

constexpr DWORD kGetAudioCompression = 1058;

// Voice data of a talk session: handle, buffer, size, audio flag, the user value given at start.
using VoiceDataCallback = void (*)(LONG voiceHandle, char* buffer, DWORD size, BYTE audioFlag, void* user);

NVR_VENDOR_FUNCTION(LONG, kHandle, NET_DVR_StartVoiceCom_V30,
                    (LONG loginId, DWORD voiceChannel, BOOL wantUnencodedData, VoiceDataCallback callback,
                     void* user),
                    (loginId, voiceChannel, wantUnencodedData, callback, user))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_SetVoiceComClientVolume, (LONG voiceHandle, WORD volume),
                    (voiceHandle, volume))
NVR_VENDOR_FUNCTION(BOOL, kTruth, NET_DVR_StopVoiceCom, (LONG voiceHandle), (voiceHandle))

}  // namespace vendor
