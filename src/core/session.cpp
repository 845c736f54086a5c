#include "core/session.h"

#include <cstdint>
#include <memory>

#include "core/call_gate.h"
#include "core/device_info.h"
#include "core/export_guard.h"
#include "core/feature.h"
#include "core/host_values.h"
#include "core/plugin_context.h"
#include "core/text.h"
#include "core/trace.h"
#include "nvr_adapter.h"

namespace core {

namespace {

int64_t LoginFailureCode(vendor::DWORD error) {
  switch (error) {
    case vendor::kErrorPassword: return NVR_ERR_WRONG_PASSWORD;
    case vendor::kErrorUserNotExist: return NVR_ERR_UNKNOWN_USER;
    case vendor::kErrorSessionLimit: return NVR_ERR_TOO_MANY_SESSIONS;
    default: return NVR_ERR_LOGIN;
  }
}

uint64_t IpChannelCount(const vendor::DeviceInfoV30& info) {
  return static_cast<uint64_t>(info.ipChannelCountHigh) * 256 + info.ipChannelCountLow;
}

void FillLoginResult(const vendor::DeviceInfoV30& info, LoginResult* result) {
  CopyField(result->serialNumber, sizeof result->serialNumber, info.serialNumber, sizeof info.serialNumber);
  result->alarmInputCount = info.alarmInputCount;
  result->alarmOutputCount = info.alarmOutputCount;
  result->diskCount = info.diskCount;
  result->deviceType = info.deviceType;
  result->analogChannelCount = info.analogChannelCount;
  result->ipChannelCount = IpChannelCount(info);
}

void FillDeviceInfo(int64_t hostDeviceId, const LoginRecord& login, int32_t loginId, const vendor::DeviceInfoV30& info,
                    OV_DeviceInfo* device) {
  device->hostDeviceId = hostDeviceId;
  CopyField(device->address, sizeof device->address, login.address, sizeof login.address);
  device->port = login.port;
  device->loginId = loginId;
  device->alarmInputCount = info.alarmInputCount;
  device->alarmOutputCount = info.alarmOutputCount;
  device->analogChannelCount = info.analogChannelCount;
  device->ipChannelCount = IpChannelCount(info);
  device->startChannel = info.startChannel;
  device->startDigitalChannel = info.startDigitalChannel;
}

int32_t VendorLogin(const LoginRecord& login, vendor::DeviceInfoV30* info) {
  BoundedText<sizeof login.address> address(login.address);
  BoundedText<sizeof login.user> user(login.user);
  BoundedText<sizeof login.password> password(login.password);
  const int32_t loginId = vendor::NET_DVR_Login_V30(address.text, login.port, user.text, password.text, info);
  password.Wipe();
  return loginId;
}

// Before start-up and after the clean-up the vendor library is not the plug-in's to use: another
// user of it in the host's process may have started it and hold sessions of its own.
int64_t Login(int64_t hostDeviceId, const LoginRecord* login, LoginResult* result) {
  if (login == nullptr || Context() == nullptr) return NVR_ERR_LOGIN;
  auto device = std::make_shared<OV_DeviceInfo>();
  vendor::DeviceInfoV30 info{};
  const int32_t loginId = VendorLogin(*login, &info);
  if (loginId < 0) return LoginFailureCode(vendor::NET_DVR_GetLastError());
  FillDeviceInfo(hostDeviceId, *login, loginId, info, device.get());
  PluginContext* context = Context();
  // A session the plug-in cannot register is one the host could never log out of.
  if (context == nullptr) {
    vendor::NET_DVR_Logout_V30(loginId);
    return NVR_ERR_LOGIN;
  }
  try {
    context->devices.RegisterReplace(loginId, std::move(device));
  } catch (...) {
    // The host gets no login ID to log out with.
    vendor::NET_DVR_Logout_V30(loginId);
    throw;
  }
  if (result != nullptr) FillLoginResult(info, result);
  return loginId;
}

int64_t Logout(int64_t loginId) {
  PluginContext* context = Context();
  if (context == nullptr || !FitsVendorInt(loginId)) return NVR_ERR_LOGOUT;
  const int32_t vendorLoginId = static_cast<int32_t>(loginId);
  // Once logged out, the vendor may hand the ID to a login on another thread; only this session's
  // records are removed. What the features keep for the login is taken out while the ID is still
  // this session's, so that a change made meanwhile from inside a callback is taken with it.
  const auto device = FindDevice(vendorLoginId);
  DetachedLogin detached(vendorLoginId);
  if (vendor::NET_DVR_Logout_V30(vendorLoginId) == vendor::kFalse) {
    detached.Finish(false);
    return NVR_ERR_LOGOUT;
  }
  if (device) context->devices.Retire(vendorLoginId, device);
  detached.Finish(true);
  return 0;
}

// Signed 32-bit arithmetic that wraps like the device's own instead of overflowing.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

}  // namespace

std::shared_ptr<OV_DeviceInfo> FindDevice(int64_t loginId) {
  const PluginContext* context = Context();
  return context == nullptr ? nullptr : context->devices.CopyLookup(loginId);
}

int32_t MapChannel(int32_t loginId, int32_t channelIndex) {
  const auto device = FindDevice(loginId);
  if (!device) return Wrap(int64_t{channelIndex} + 1);
  const int32_t analog = Wrap(static_cast<int64_t>(device->analogChannelCount));
  const int32_t ip = Wrap(static_cast<int64_t>(device->ipChannelCount));
  // Compared whole: wrapped, the last indexes of int would pass for channels of the device.
  if (int64_t{channelIndex} + 1 > int64_t{analog} + ip) return 0;
  if (channelIndex < analog) return Wrap(static_cast<int64_t>(device->startChannel) + channelIndex);
  return Wrap(static_cast<int64_t>(device->startDigitalChannel) + (int64_t{channelIndex} - analog));
}

}  // namespace core

extern "C" {

NVR_API int64_t SDK_Login(int64_t hostDeviceId, const LoginRecord* login, LoginResult* result) {
  const auto call = core::Export(__func__, "hostDeviceId, login, result", hostDeviceId, login, result);
  return core::Guarded(call, NVR_ERR_LOGIN, [&] { return core::Login(hostDeviceId, login, result); });
}

NVR_API int64_t SDK_Logout(int64_t loginId) {
  const auto call = core::Export(__func__, "loginId", loginId);
  return core::Guarded(call, NVR_ERR_LOGOUT, [&] { return core::Logout(loginId); });
}

}  // extern "C"
