// Exports that hosts look up by name but these devices do not support. The names are spelled as
// hosts spell them, misspellings included; every one of them is the same function.
#include <cstdint>
#include <vector>

#include "nvr_adapter.h"

extern "C" {

// Not exported under its own name: it has no NVR_API declaration.
int64_t NvrUnsupported() { return NVR_FAILED; }

#define NVR_UNSUPPORTED(name) int64_t name(void) __attribute__((alias("NvrUnsupported")))

NVR_UNSUPPORTED(SDK_CloseNvdWindow);
NVR_UNSUPPORTED(SDK_CloseStrobe);
NVR_UNSUPPORTED(SDK_DownByWithMP4);
NVR_UNSUPPORTED(SDK_DownloadRemoteFile);
NVR_UNSUPPORTED(SDK_ElectronicFocusControl);
NVR_UNSUPPORTED(SDK_ElectronicFocusStatus);
NVR_UNSUPPORTED(SDK_FaceCompareGroupAdd);
NVR_UNSUPPORTED(SDK_FaceCompareGroupArm);
NVR_UNSUPPORTED(SDK_FaceCompareGroupDel);
NVR_UNSUPPORTED(SDK_FaceCompareGroupDisrm);
NVR_UNSUPPORTED(SDK_FaceCompareGroupPersonAdd);
NVR_UNSUPPORTED(SDK_FaceCompareGroupPersonDel);
NVR_UNSUPPORTED(SDK_FaceCompareGroupPersonUpdate);
NVR_UNSUPPORTED(SDK_FaceCompareGroupUpdate);
NVR_UNSUPPORTED(SDK_FileStreamClearTags);
NVR_UNSUPPORTED(SDK_FileStreamGetTags);
NVR_UNSUPPORTED(SDK_FileStreamSetTags);
NVR_UNSUPPORTED(SDK_GetAlarmInName);
NVR_UNSUPPORTED(SDK_GetAlarmOutName);
NVR_UNSUPPORTED(SDK_GetAudioConfig);
NVR_UNSUPPORTED(SDK_GetCameraStreamConfig);
NVR_UNSUPPORTED(SDK_GetFurthestRecordTime);
NVR_UNSUPPORTED(SDK_GetNvdEncodeChan);
NVR_UNSUPPORTED(SDK_GetNvdMatrixCfg);
NVR_UNSUPPORTED(SDK_GetNvdScene);
NVR_UNSUPPORTED(SDK_GetNvdVideoOutCfg);
NVR_UNSUPPORTED(SDK_GetNvdWindowPlay);
NVR_UNSUPPORTED(SDK_GetOverlayConfig);
NVR_UNSUPPORTED(SDK_GetSnapConfig);
NVR_UNSUPPORTED(SDK_IO_Disarm);
NVR_UNSUPPORTED(SDK_IO_Disarm_GetCap);
NVR_UNSUPPORTED(SDK_InitDevAccount);
NVR_UNSUPPORTED(SDK_ModifyIp);
NVR_UNSUPPORTED(SDK_ModifyPsw);
NVR_UNSUPPORTED(SDK_MoveNvdWindow);
NVR_UNSUPPORTED(SDK_OpenNvdWindow);
NVR_UNSUPPORTED(SDK_OpenStrobe);
NVR_UNSUPPORTED(SDK_RestoreDefault);
NVR_UNSUPPORTED(SDK_SVR_GetRemoteDeviceWebPort);
NVR_UNSUPPORTED(SDK_SearchDevicesByIPs);
NVR_UNSUPPORTED(SDK_SetAlarmInName);
NVR_UNSUPPORTED(SDK_SetAlarmOutName);
NVR_UNSUPPORTED(SDK_SetAudioConfig);
NVR_UNSUPPORTED(SDK_SetCameraConfig);
NVR_UNSUPPORTED(SDK_SetCameraStreamConfig);
NVR_UNSUPPORTED(SDK_SetNvdMatrixCfg);
NVR_UNSUPPORTED(SDK_SetNvdPlan);
NVR_UNSUPPORTED(SDK_SetNvdVideoOutCfg);
NVR_UNSUPPORTED(SDK_SetNvdWindowPlay);
NVR_UNSUPPORTED(SDK_SetNvdWindowVideoToor);
NVR_UNSUPPORTED(SDK_SetOverlayConfig);
NVR_UNSUPPORTED(SDK_SetSnapConfig);
NVR_UNSUPPORTED(SDK_SetSplitAudioOuput);
NVR_UNSUPPORTED(SDK_SmartSearchPlayBack);
NVR_UNSUPPORTED(SDK_SnapFromRecord);
NVR_UNSUPPORTED(SDK_StartReverseServer);
NVR_UNSUPPORTED(SDK_StopNvdPlan);
NVR_UNSUPPORTED(SDK_StopReverseServer);
NVR_UNSUPPORTED(SDK_StopSearchDevices);
NVR_UNSUPPORTED(SDK_VideoNvdOutShowName);

NVR_API int64_t SDK_StartSearchDevicesEx(int64_t /*unused*/, void* hostVector) {
  if (hostVector != nullptr) {
    // Swapping with an empty vector is the one way that is sure to release the storage.
    std::vector<int64_t>().swap(*static_cast<std::vector<int64_t>*>(hostVector));
  }
  return NVR_FAILED;
}

NVR_API int64_t SDK_GetCameraConfig(void) { return 0; }

}  // extern "C"
