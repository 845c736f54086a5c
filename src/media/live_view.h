// What the plug-in keeps about one open live stream, under its vendor live handle.
#pragma once

#include <cstdint>

#include "core/call_gate.h"
#include "nvr_adapter.h"

struct ZEMA_REALDATACB {
  MediaCallback callback = nullptr;  // may be empty: the stream's data is then dropped
  void* user = nullptr;
  int64_t tag = 0;
  core::CallGate calls;  // closed by the stream's stop
};
