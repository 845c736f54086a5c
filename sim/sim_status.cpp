// Status and maintenance of the simulated devices: disks, alarm outputs, restarts, factory resets
// and pictures.
#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_status.h"
#include "sample_data.h"
#include "sim_device_key.h"
#include "sim_internal.h"

namespace sim {

namespace {

// Four leading bytes, then twelve for each possible disk: capacity, free space and status, four
// bytes apiece.
constexpr size_t kWorkStateSize = 4 + SIM_MAX_DISKS * 12;
constexpr DWORD kFactoryReset = 3420;
constexpr DWORD kResetRecordSize = 72;
constexpr uint32_t kDefaultDiskCapacity = 1907729;  // MiB of a 2 TB disk

// Belongs to the device's key and not to a login, so it outlives a logout, and two logins to one
// device see the same disks, outputs and counts.
struct DeviceState {
  // Tells a device given an empty disk list, which answers no disks, from one never given a list,
  // which answers the default ones.
  bool disksSet = false;
  std::vector<SimDisk> disks;
  uint8_t alarmOutputs[SIM_ALARM_OUTPUTS] = {};
  int32_t reboots = 0;
  int32_t resets = 0;
};

// Guarded by Lock().
std::map<std::string, DeviceState>& Devices() {
  // Built on first use, so the map is ready whichever source file's static objects are initialised
  // first.
  static std::map<std::string, DeviceState> devices;
  return devices;
}

// Caller holds Lock(). An unknown key gets a fresh entry with zero counts and zero outputs, so a
// device never touched needs no special case.
DeviceState& StateLocked(const std::string& key) { return Devices()[key]; }

// Caller holds Lock(). Returns a copy, so the lock can be released before the list is used. By
// default each further disk has less space free: disk 0 has 1907729 / 2 = 953864, disk 1 has
// 1907729 / 3 = 635909.
std::vector<SimDisk> DisksLocked(const SimDevice& device) {
  const DeviceState& state = StateLocked(DeviceKey(device));
  if (state.disksSet) return state.disks;
  std::vector<SimDisk> disks;
  // The cap here and the one in sim_set_disks keep NET_DVR_GetDVRWorkState_V30 inside its
  // fixed-size record.
  for (uint32_t i = 0; i < std::min<uint32_t>(device.diskCount, SIM_MAX_DISKS); ++i)
    disks.push_back(SimDisk{kDefaultDiskCapacity, kDefaultDiskCapacity / (i + 2), 0});
  return disks;
}

// The device of a login, after the journal and the injected faults; the last error set when absent.
std::optional<SimDevice> EnterForDevice(const char* operation, LONG loginId, const std::string& args = "") {
  // Enter goes first, so that a call with an unknown login still passes through the journal.
  if (!Enter(operation, "login=" + std::to_string(loginId) + args)) return std::nullopt;
  auto device = DeviceOfLogin(loginId);
  if (!device) SetLastError(SIM_ERROR_USER_NOT_EXIST);
  return device;
}

// Raises the count only for a well-formed record and a known login. Disks and alarm outputs keep
// their values.
BOOL FactoryReset(LONG loginId, const void* input, DWORD inputSize) {
  if (input == nullptr || inputSize != kResetRecordSize || Read32(input, 0) != kResetRecordSize ||
      Read32(input, 4) != 1)
    return Fail(SIM_ERROR_PARAMETER, 0);
  const auto device = DeviceOfLogin(loginId);
  if (!device) return Fail(SIM_ERROR_USER_NOT_EXIST, 0);
  std::lock_guard<std::mutex> guard(Lock());
  ++StateLocked(DeviceKey(*device)).resets;
  return 1;
}

void ForgetDevices() {
  std::lock_guard<std::mutex> guard(Lock());
  Devices().clear();
}

// The constant exists for its side effect during static initialisation: without it the command has
// no handler here and device state would survive a simulator reset.
const bool kRegistered = [] {
  AddRemoteControlCommand(kFactoryReset, FactoryReset);
  AddResetHook(ForgetDevices);
  return true;
}();

bool WriteFile(const char* path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may fail to reach the disk only at this point.
  return std::fclose(file) == 0 && written;
}

bool ValidOutput(int32_t output) { return output >= 0 && output < SIM_ALARM_OUTPUTS; }

}  // namespace

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT BOOL NET_DVR_GetDVRWorkState_V30(LONG loginId, void* workState) {
  const auto device = EnterForDevice("NET_DVR_GetDVRWorkState_V30", loginId);
  if (!device) return 0;
  if (workState == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  if (const auto answer = TakeAnswer("NET_DVR_GetDVRWorkState_V30", workState, kWorkStateSize)) return *answer;
  std::vector<SimDisk> disks;
  {
    std::lock_guard<std::mutex> guard(Lock());
    disks = DisksLocked(*device);
  }
  auto* record = static_cast<uint8_t*>(workState);
  // Zeroes the leading four bytes and the unused slots. Disk 1, for example, then fills offsets
  // 16, 20 and 24.
  std::memset(record, 0, kWorkStateSize);
  for (size_t i = 0; i < disks.size(); ++i) {
    Write32(record, 4 + 12 * i, disks[i].capacity);
    Write32(record, 8 + 12 * i, disks[i].freeSpace);
    Write32(record, 12 + 12 * i, disks[i].status);
  }
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_GetAlarmOut_V30(LONG loginId, void* outputs) {
  const auto device = EnterForDevice("NET_DVR_GetAlarmOut_V30", loginId);
  if (!device) return 0;
  if (outputs == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  if (const auto answer = TakeAnswer("NET_DVR_GetAlarmOut_V30", outputs, SIM_ALARM_OUTPUTS)) return *answer;
  std::lock_guard<std::mutex> guard(Lock());
  // Copies every slot, also those beyond the device's own output count, so the caller's buffer
  // must hold SIM_ALARM_OUTPUTS bytes.
  std::memcpy(outputs, StateLocked(DeviceKey(*device)).alarmOutputs, SIM_ALARM_OUTPUTS);
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_SetAlarmOut(LONG loginId, LONG output, LONG state) {
  const auto device = EnterForDevice("NET_DVR_SetAlarmOut", loginId,
                                     " output=" + std::to_string(output) + " state=" + std::to_string(state));
  if (!device) return 0;
  // Both limits are needed: ValidOutput keeps the index inside the stored array, and the device's
  // count refuses outputs it does not have.
  if (!ValidOutput(output) || output >= device->alarmOutputCount) return Fail(SIM_ERROR_CHANNEL, 0);
  if (state != 0 && state != 1) return Fail(SIM_ERROR_PARAMETER, 0);
  std::lock_guard<std::mutex> guard(Lock());
  StateLocked(DeviceKey(*device)).alarmOutputs[output] = static_cast<uint8_t>(state);
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_RebootDVR(LONG loginId) {
  const auto device = EnterForDevice("NET_DVR_RebootDVR", loginId);
  if (!device) return 0;
  std::lock_guard<std::mutex> guard(Lock());
  // The reboot is only counted; the login and the stored state stay as they are.
  ++StateLocked(DeviceKey(*device)).reboots;
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_CapturePicture(LONG liveHandle, char* path) {
  if (!Enter("NET_DVR_CapturePicture",
             "handle=" + std::to_string(liveHandle) + " path=" + (path != nullptr ? path : "(null)")))
    return 0;
  if (path == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  SimLiveStats stats{};
  // The live handle must be known and still open, which is settled before the file is created.
  if (sim_live_stats(liveHandle, &stats) != 0 || stats.open == 0) return Fail(SIM_ERROR_ORDER, 0);
  if (!WriteFile(path, SnapshotData(), SnapshotSize())) return Fail(SIM_ERROR_PARAMETER, 0);
  return 1;
}

VENDOR_EXPORT BOOL NET_DVR_CaptureJPEGPicture_NEW(LONG loginId, LONG channel, void* params, char* buffer,
                                                  DWORD bufferSize, DWORD* returned) {
  std::string args = " channel=" + std::to_string(channel) + " bufferSize=" + std::to_string(bufferSize);
  // One 32-bit field packs both values: 0x00020005 is journaled as pictureSize=5 quality=2. The
  // null test is needed here because the journal line is built before the arguments are checked.
  if (params != nullptr)
    args += " pictureSize=" + std::to_string(Read32(params, 0) & 0xFFFF) +
            " quality=" + std::to_string(Read32(params, 0) >> 16);
  const auto device = EnterForDevice("NET_DVR_CaptureJPEGPicture_NEW", loginId, args);
  if (!device) return 0;
  if (params == nullptr || buffer == nullptr || returned == nullptr) return Fail(SIM_ERROR_PARAMETER, 0);
  if (!HasChannel(*device, channel)) return Fail(SIM_ERROR_CHANNEL, 0);
  // The picture is copied whole or not at all, and the returned size is written only on success.
  if (bufferSize < SnapshotSize()) return Fail(SIM_ERROR_BUFFER_SMALL, 0);
  std::memcpy(buffer, SnapshotData(), SnapshotSize());
  *returned = static_cast<DWORD>(SnapshotSize());
  return 1;
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

SIM_API int32_t sim_set_disks(const char* address, uint16_t port, const SimDisk* disks, int32_t count) {
  if (address == nullptr || count < 0 || count > SIM_MAX_DISKS || (disks == nullptr && count > 0)) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  DeviceState& state = StateLocked(DeviceKey(address, port));
  // Set for a count of 0 too, where disks may be null: the device then reports no disks instead of
  // the default ones.
  state.disksSet = true;
  state.disks.assign(disks, disks + count);
  return 0;
}

SIM_API int32_t sim_alarm_output(const char* address, uint16_t port, int32_t output) {
  if (address == nullptr || !ValidOutput(output)) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  return StateLocked(DeviceKey(address, port)).alarmOutputs[output];
}

// Needs no login, and unlike NET_DVR_SetAlarmOut it stores any byte and does not look at the
// device's own output count.
SIM_API int32_t sim_set_alarm_output(const char* address, uint16_t port, int32_t output, uint8_t state) {
  if (address == nullptr || !ValidOutput(output)) return -1;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  StateLocked(DeviceKey(address, port)).alarmOutputs[output] = state;
  return 0;
}

SIM_API int32_t sim_reboot_count(const char* address, uint16_t port) {
  if (address == nullptr) return 0;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  return StateLocked(DeviceKey(address, port)).reboots;
}

SIM_API int32_t sim_factory_reset_count(const char* address, uint16_t port) {
  if (address == nullptr) return 0;
  EnsureStarted();
  std::lock_guard<std::mutex> guard(Lock());
  return StateLocked(DeviceKey(address, port)).resets;
}

// Hands out the very bytes that both capture calls deliver, without a copy, so a captured picture
// can be compared with them.
SIM_API const uint8_t* sim_snapshot_jpeg(uint32_t* size) {
  if (size != nullptr) *size = static_cast<uint32_t>(SnapshotSize());
  return SnapshotData();
}

}  // extern "C"
