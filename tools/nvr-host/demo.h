// The demo: the plug-in's main job on the simulator's default site (or the first device of the
// site NVR_SIM_SITE names), step by step.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host_api.h"

namespace host {

// The files the demo writes, all into its output folder, which is the current folder while it runs.
namespace demo_files {
constexpr const char* kLiveView = "nvr-demo-live.h264";
constexpr const char* kDownloadByTime = "download_by_time.bin";
constexpr const char* kDownloadByFile = "download_by_file.bin";
constexpr const char* kAlarmPicture = "alarm_picture.bmp";
constexpr const char* kSnapshot = "nvr-demo-snapshot.jpg";
constexpr const char* kFirmware = "nvr-demo-firmware.bin";  // removed after the upgrade
constexpr const char* kAll[] = {kLiveView, kDownloadByTime, kDownloadByFile, kAlarmPicture, kSnapshot, kFirmware};
}  // namespace demo_files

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
