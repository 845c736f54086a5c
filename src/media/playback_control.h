// The vendor's control of a playback or download transfer (start, pause, speed, seek), whose
// answer is only whether it was taken.
#pragma once

#include <cstdint>

#include "vendor/vendor_sdk.h"

namespace media {

inline bool SendControl(int64_t handle, vendor::DWORD code, void* input = nullptr, vendor::DWORD inputSize = 0) {
  return vendor::NET_DVR_PlayBackControl_V40(static_cast<vendor::LONG>(handle), code, input, inputSize, nullptr,
                                             nullptr) != vendor::kFalse;
}

}  // namespace media
