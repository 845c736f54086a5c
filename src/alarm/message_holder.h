// The host's message callback of one login and its alarm-subscription flags.
#pragma once

#include <cstdint>

#include "nvr_adapter.h"

struct ZEMA_MESSDATACB {
  MessageCallback callback = nullptr;
  void* userData = nullptr;
  int64_t loginId = 0;
  uint8_t ivaEnabled = 0;      // event records are delivered only while set
  uint8_t pictureEnabled = 0;  // picture records are delivered only while set
  uint8_t ivaOption = 0;
  uint8_t eventIdSlots[1024][32] = {};
};
