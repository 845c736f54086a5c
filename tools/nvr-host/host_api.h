// The plug-in's exports and the simulator's control surface, looked up by name at run time
// exactly as a host does.
#pragma once

#include <string>

#include "hcnetsdk_sim.h"
#include "nvr_adapter.h"

namespace host {

// Opens a shared library by path (dlopen / LoadLibrary) and finds symbols by name.
class Library {
 public:
  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Open(const std::string& path, std::string* error);
  void* Find(const char* name) const;
  bool IsOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// The file names of the plug-in and of the vendor library on this platform.
std::string PluginFileName();
std::string VendorFileName();

struct HostApi {
  decltype(&SDK_Init) Init = nullptr;
  decltype(&SDK_CleanUp) CleanUp = nullptr;
  decltype(&SDK_Login) Login = nullptr;
  decltype(&SDK_Logout) Logout = nullptr;
  decltype(&SDK_SetMessCallback) SetMessCallback = nullptr;
  decltype(&SDK_StartIvaListen) StartIvaListen = nullptr;
  decltype(&SDK_StopListen) StopListen = nullptr;
  decltype(&SDK_StartRealPlay) StartRealPlay = nullptr;
  decltype(&SDK_StopRealPlay) StopRealPlay = nullptr;
  decltype(&SDK_QueryRecordFile) QueryRecordFile = nullptr;
  decltype(&SDK_QueryRecordStatus) QueryRecordStatus = nullptr;
  decltype(&SDK_StartPlayBackByTimeEx) StartPlayBackByTimeEx = nullptr;
  decltype(&SDK_StopPlayBack) StopPlayBack = nullptr;
  decltype(&SDK_PausePlayBack) PausePlayBack = nullptr;
  decltype(&SDK_PlayBackScale) PlayBackScale = nullptr;
  decltype(&SDK_SeekPlayBack) SeekPlayBack = nullptr;
  decltype(&SDK_SmartPlayback) SmartPlayback = nullptr;
  decltype(&SDK_StartQueryLog) StartQueryLog = nullptr;
  decltype(&SDK_QueryNextLog) QueryNextLog = nullptr;
  decltype(&SDK_StopQueryLog) StopQueryLog = nullptr;
  decltype(&SDK_QueryChannelVideoLostLogs) QueryChannelVideoLostLogs = nullptr;
  decltype(&SDK_GetDevInfoEx) GetDevInfoEx = nullptr;
  decltype(&SDK_SVR_GetRemoteDeviceInfo) SVR_GetRemoteDeviceInfo = nullptr;
  decltype(&SDK_GetChannelName) GetChannelName = nullptr;
  decltype(&SDK_SetChannelName) SetChannelName = nullptr;
  decltype(&SDK_GetDeviceTime) GetDeviceTime = nullptr;
  decltype(&SDK_SetDeviceTime) SetDeviceTime = nullptr;
  decltype(&SDK_GetTimeZone) GetTimeZone = nullptr;
  decltype(&SDK_SetTimeZone) SetTimeZone = nullptr;
  decltype(&SDK_GetRecordPlan) GetRecordPlan = nullptr;
  decltype(&SDK_SetRecordPlan) SetRecordPlan = nullptr;
  decltype(&SDK_GetDiskStatus) GetDiskStatus = nullptr;
  decltype(&SDK_GetIOStateData) GetIOStateData = nullptr;
  decltype(&SDK_ControlIOData) ControlIOData = nullptr;
  decltype(&SDK_GetNetChnState) GetNetChnState = nullptr;
  decltype(&SDK_ManualSnap) ManualSnap = nullptr;
  decltype(&SDK_RebootDev) RebootDev = nullptr;
  decltype(&SDK_ResetSystem) ResetSystem = nullptr;
  decltype(&SDK_PtzControl) PtzControl = nullptr;
  decltype(&SDK_QueryPresetPointInfo) QueryPresetPointInfo = nullptr;
  decltype(&SDK_QueryLoopInfo) QueryLoopInfo = nullptr;
  decltype(&SDK_QueryPatternInfo) QueryPatternInfo = nullptr;
  decltype(&SDK_DownByWithCallback) DownByWithCallback = nullptr;
  decltype(&SDK_DownByFile) DownByFile = nullptr;
  decltype(&SDK_PauseDownload) PauseDownload = nullptr;
  decltype(&SDK_StopDownload) StopDownload = nullptr;
  decltype(&SDK_ApplyTalk) ApplyTalk = nullptr;
  decltype(&SDK_StartTalk) StartTalk = nullptr;
  decltype(&SDK_StopTalk) StopTalk = nullptr;
  decltype(&SDK_StartUpgrade) StartUpgrade = nullptr;
  decltype(&SDK_StopUpgrade) StopUpgrade = nullptr;
};

// Fills every export the plug-in has; returns false (naming the first missing one) when one of
// those a session needs is absent.
bool LoadHostApi(const Library& plugin, HostApi* api, std::string* error);

// A simulator function by name, or null with a real vendor library.
template <class Function>
Function SimFunction(const Library& vendor, const char* name) {
  return reinterpret_cast<Function>(vendor.Find(name));
}

}  // namespace host
