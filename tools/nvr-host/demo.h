// The demo: the plug-in's main job on the simulator's default site, step by step.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host_api.h"

namespace host {

struct DemoSession {
  const HostApi& api;
  const Library& vendor;  // the simulator, for its control functions
  int64_t loginId;
  LoginResult device;
  bool terminal;  // stdout is a terminal: progress may be redrawn in place
};

// Each step prints what it does and returns false when it went wrong.
bool DemoLiveView(DemoSession& session);
bool DemoRecordSearch(DemoSession& session);
bool DemoPlayback(DemoSession& session);
bool DemoAlarms(DemoSession& session);
// Device information card, channel names, device time and time zone.
bool DemoDeviceSettings(DemoSession& session);
bool DemoPtz(DemoSession& session);
bool DemoDeviceStatus(DemoSession& session);
bool DemoDownload(DemoSession& session);
bool DemoDeviceLog(DemoSession& session);
bool DemoTalkAndUpgrade(DemoSession& session);
// The check of every feature, with its changes undone (nvr-host check --write).
bool DemoCheck(DemoSession& session);

}  // namespace host
