// Numbered configuration reads and writes of one vendor record, on a login ID already checked to
// fit the vendor's 32 bits.
#pragma once

#include <cstdint>

#include "vendor/vendor_sdk.h"

namespace config {

template <class Record>
bool ReadConfig(int32_t loginId, vendor::DWORD command, vendor::LONG channel, Record* record) {
  vendor::DWORD returned = 0;
  return vendor::NET_DVR_GetDVRConfig(loginId, command, channel, record, sizeof(Record), &returned) != vendor::kFalse;
}

template <class Record>
bool WriteConfig(int32_t loginId, vendor::DWORD command, vendor::LONG channel, Record* record) {
  return vendor::NET_DVR_SetDVRConfig(loginId, command, channel, record, sizeof(Record)) != vendor::kFalse;
}

}  // namespace config
