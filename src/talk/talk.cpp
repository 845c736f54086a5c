// Voice talk: the device's talk audio format and the vendor's voice sessions, which the plug-in
// opens and closes for the host without keeping any state of its own.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/session.h"
#include "nvr_adapter.h"
#include "vendor/vendor_sdk.h"
#include "vendor/vendor_talk.h"

namespace talk {

namespace {


// Answers three host calls, each of which passes its arguments to core::Export and runs its work
// under core::Guarded with an error code of its own. The format query reads one record from the
// device and turns its byte codes into host values through the tables below. A start returns the
// vendor's voice handle, and the host must hand that handle back to stop the session.
constexpr int64_t kUnknown = -1;
constexpr int32_t kFormatChannelIndex = 0;
constexpr vendor::WORD kClientVolume = 100;

// The two numberings follow no common order: 1 becomes 4, and 7, 12 and 13 all become 8, so a host
// value can't be turned back into a device code. Unlisted codes, such as 0 or 3, give -1.
int64_t HostCodec(vendor::BYTE encodingType) {
  switch (encodingType) {
    case 1: return 4;
    case 2: return 2;
    case 5: return 12;
    case 6: return 5;
    case 7:
    case 12:
    case 13: return 8;
    case 8: return 1;
    case 10: return 6;
    case 11: return 10;
    case 14: return 9;
    case 15: return 22;
    case 16: return 21;
    default: return kUnknown;
  }
}

// The code is the index, so the order matters: 3 gives 48000, 4 gives 44100, 5 gives 8000 again,
// and 6 or more gives -1.
int64_t SamplingRateHz(vendor::BYTE code) {
  constexpr int64_t kRates[] = {8000, 16000, 32000, 48000, 44100, 8000};
  return code < std::size(kRates) ? kRates[code] : kUnknown;
}

// Code 6 is 196 kbit/s on these devices, not 192.
int64_t BitRateKbps(vendor::BYTE code) {
  // Not sorted by rate: code 6 gives 196 and code 7 gives 40. The last code, 17, gives 320; 18
  // gives -1.
  constexpr int64_t kRates[] = {8, 8, 16, 32, 64, 128, 196, 40, 48, 56, 80, 96, 112, 144, 160, 224, 256, 320};
  return code < std::size(kRates) ? kRates[code] : kUnknown;
}

// Success returns the device's own encoding code, not 0; the host's codec number goes into the
// format. A code missing from the tables doesn't fail the call, its field just becomes -1. On an
// error return the format is left untouched.
int64_t ApplyTalk(int64_t loginId, TalkAudioFormat* format) {
  if (format == nullptr || !core::FitsVendorInt(loginId)) return NVR_ERR_TALK_FORMAT;
  const auto vendorLogin = static_cast<int32_t>(loginId);
  const int32_t channel = core::MapChannel(vendorLogin, kFormatChannelIndex);
  vendor::AudioCompression audio{};
  vendor::DWORD returned = 0;
  if (vendor::NET_DVR_GetDVRConfig(vendorLogin, vendor::kGetAudioCompression, channel, &audio, sizeof audio,
                                   &returned) == vendor::kFalse) {
    return NVR_ERR_TALK_FORMAT;
  }
  // Checked before any field is read, so a partly filled record never reaches the host.
  if (returned != sizeof audio) return NVR_ERR_TALK_FORMAT_SIZE;
  format->samplingRateHz = SamplingRateHz(audio.samplingRate);
  format->codec = HostCodec(audio.encodingType);
  format->bitRateKbps = BitRateKbps(audio.bitRate);
  std::memcpy(&format->deviceReserved, audio.reserved, sizeof audio.reserved);
  return audio.encodingType;
}

// The device's talk audio is of no use to the host.
void OnVoiceData(vendor::LONG /*voiceHandle*/, char* /*buffer*/, vendor::DWORD /*size*/, vendor::BYTE /*audioFlag*/,
                 void* /*user*/) {}

int64_t StartTalk(int64_t loginId, int32_t channelIndex, void* user) {
  if (!core::IsVendorChannel(loginId, channelIndex)) return NVR_ERR_START_TALK;
  const auto vendorLogin = static_cast<int32_t>(loginId);
  const int32_t channel = core::MapChannel(vendorLogin, channelIndex);
  const vendor::LONG handle = vendor::NET_DVR_StartVoiceCom_V30(vendorLogin, static_cast<vendor::DWORD>(channel),
                                                                vendor::kFalse, &OnVoiceData, user);
  vendor::NET_DVR_GetLastError();
  // Only a negative handle is a failure; 0 is a session like any other.
  if (handle < 0) return NVR_ERR_START_TALK;
  vendor::NET_DVR_SetVoiceComClientVolume(handle, kClientVolume);
  return handle;
}

// The width is checked before the cast: cut to 32 bits, 0x100000002 would close session 2.
int64_t StopTalk(int64_t voiceHandle) {
  if (!core::FitsVendorInt(voiceHandle)) return NVR_ERR_STOP_TALK;
  return vendor::NET_DVR_StopVoiceCom(static_cast<vendor::LONG>(voiceHandle)) != vendor::kFalse ? 0 : NVR_ERR_STOP_TALK;
}

}  // namespace

}  // namespace talk

extern "C" {

NVR_API int64_t SDK_ApplyTalk(int64_t loginId, int64_t /*unused*/, TalkAudioFormat* format) {
  const auto call = core::Export(__func__, "loginId, format", loginId, format);
  return core::Guarded(call, NVR_ERR_TALK_FORMAT, [&] { return talk::ApplyTalk(loginId, format); });
}

// The login ID comes second here, unlike in SDK_ApplyTalk.
NVR_API int64_t SDK_StartTalk(int64_t /*unused0*/, int64_t loginId, int32_t channelIndex, int64_t /*unused1*/,
                              void* user) {
  const auto call = core::Export(__func__, "loginId, channelIndex, user", loginId, channelIndex, user);
  return core::Guarded(call, NVR_ERR_START_TALK, [&] { return talk::StartTalk(loginId, channelIndex, user); });
}

NVR_API int64_t SDK_StopTalk(int64_t voiceHandle) {
  const auto call = core::Export(__func__, "voiceHandle", voiceHandle);
  return core::Guarded(call, NVR_ERR_STOP_TALK, [&] { return talk::StopTalk(voiceHandle); });
}

}  // extern "C"
