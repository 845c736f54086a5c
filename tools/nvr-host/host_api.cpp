/*
 * Fills a HostApi table by looking up the plug-in's exports by name. LoadHostApi clears the table,
 * binds the exports that may be absent, then the four that a session cannot do without. An absent
 * optional export leaves a null pointer for the caller to test before use; an absent required one
 * makes the load fail.
 */
#include "host_api.h"

namespace host {

namespace {

// The function type is deduced from the slot, so the cast takes on the signature declared for that
// field. The compiler cannot check that the name belongs to the same export: a mismatched pair
// would compile and then be called with the wrong signature.
template <class Function>
bool Bind(const Library& plugin, const char* name, Function* slot) {
  *slot = reinterpret_cast<Function>(plugin.Find(name));
  // A failed lookup stores null in the slot as well.
  return *slot != nullptr;
}

// Exports a demo step may lack; the step then says so instead of the whole tool failing.
void BindOptional(const Library& plugin, HostApi* api) {
  // The results are dropped on purpose: null in the field is the only sign of a missing export,
  // and steps such as DemoTalk test for it. A new optional export needs a field in HostApi and a
  // line here.
  Bind(plugin, "SDK_SetMessCallback", &api->SetMessCallback);
  Bind(plugin, "SDK_StartIvaListen", &api->StartIvaListen);
  Bind(plugin, "SDK_StopListen", &api->StopListen);
  Bind(plugin, "SDK_StartRealPlay", &api->StartRealPlay);
  Bind(plugin, "SDK_StopRealPlay", &api->StopRealPlay);
  Bind(plugin, "SDK_QueryRecordFile", &api->QueryRecordFile);
  Bind(plugin, "SDK_QueryRecordStatus", &api->QueryRecordStatus);
  Bind(plugin, "SDK_StartPlayBackByTimeEx", &api->StartPlayBackByTimeEx);
  Bind(plugin, "SDK_StopPlayBack", &api->StopPlayBack);
  Bind(plugin, "SDK_PausePlayBack", &api->PausePlayBack);
  Bind(plugin, "SDK_PlayBackScale", &api->PlayBackScale);
  Bind(plugin, "SDK_SeekPlayBack", &api->SeekPlayBack);
  Bind(plugin, "SDK_SmartPlayback", &api->SmartPlayback);
  Bind(plugin, "SDK_StartQueryLog", &api->StartQueryLog);
  Bind(plugin, "SDK_QueryNextLog", &api->QueryNextLog);
  Bind(plugin, "SDK_StopQueryLog", &api->StopQueryLog);
  Bind(plugin, "SDK_QueryChannelVideoLostLogs", &api->QueryChannelVideoLostLogs);
  Bind(plugin, "SDK_GetDevInfoEx", &api->GetDevInfoEx);
  Bind(plugin, "SDK_SVR_GetRemoteDeviceInfo", &api->SVR_GetRemoteDeviceInfo);
  Bind(plugin, "SDK_GetChannelName", &api->GetChannelName);
  Bind(plugin, "SDK_SetChannelName", &api->SetChannelName);
  Bind(plugin, "SDK_GetDeviceTime", &api->GetDeviceTime);
  Bind(plugin, "SDK_SetDeviceTime", &api->SetDeviceTime);
  Bind(plugin, "SDK_GetTimeZone", &api->GetTimeZone);
  Bind(plugin, "SDK_SetTimeZone", &api->SetTimeZone);
  Bind(plugin, "SDK_GetRecordPlan", &api->GetRecordPlan);
  Bind(plugin, "SDK_SetRecordPlan", &api->SetRecordPlan);
  Bind(plugin, "SDK_GetDiskStatus", &api->GetDiskStatus);
  Bind(plugin, "SDK_GetIOStateData", &api->GetIOStateData);
  Bind(plugin, "SDK_ControlIOData", &api->ControlIOData);
  Bind(plugin, "SDK_GetNetChnState", &api->GetNetChnState);
  Bind(plugin, "SDK_ManualSnap", &api->ManualSnap);
  Bind(plugin, "SDK_RebootDev", &api->RebootDev);
  Bind(plugin, "SDK_ResetSystem", &api->ResetSystem);
  Bind(plugin, "SDK_PtzControl", &api->PtzControl);
  Bind(plugin, "SDK_QueryPresetPointInfo", &api->QueryPresetPointInfo);
  Bind(plugin, "SDK_QueryLoopInfo", &api->QueryLoopInfo);
  Bind(plugin, "SDK_QueryPatternInfo", &api->QueryPatternInfo);
  Bind(plugin, "SDK_DownByWithCallback", &api->DownByWithCallback);
  Bind(plugin, "SDK_DownByFile", &api->DownByFile);
  Bind(plugin, "SDK_PauseDownload", &api->PauseDownload);
  Bind(plugin, "SDK_StopDownload", &api->StopDownload);
  Bind(plugin, "SDK_ApplyTalk", &api->ApplyTalk);
  Bind(plugin, "SDK_StartTalk", &api->StartTalk);
  Bind(plugin, "SDK_StopTalk", &api->StopTalk);
  Bind(plugin, "SDK_StartUpgrade", &api->StartUpgrade);
  Bind(plugin, "SDK_StopUpgrade", &api->StopUpgrade);
}

}  // namespace

bool LoadHostApi(const Library& plugin, HostApi* api, std::string* error) {
  *api = HostApi{};
  // Bound before the required ones, so these fields are filled even when the load then fails.
  BindOptional(plugin, api);
  const char* missing = nullptr;
  // The chain stops at the first missing name: without SDK_Login, the error names it and Logout
  // stays null without being looked up.
  if (!Bind(plugin, "SDK_Init", &api->Init)) missing = "SDK_Init";
  else if (!Bind(plugin, "SDK_CleanUp", &api->CleanUp)) missing = "SDK_CleanUp";
  else if (!Bind(plugin, "SDK_Login", &api->Login)) missing = "SDK_Login";
  else if (!Bind(plugin, "SDK_Logout", &api->Logout)) missing = "SDK_Logout";
  // The caller may pass a null error when only the result matters.
  if (missing != nullptr && error != nullptr) *error = std::string("the plug-in does not export ") + missing;
  return missing == nullptr;
}

}  // namespace host
