// Device status: disks, alarm outputs and whether each channel is enabled.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/device_info.h"
#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/platform.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "nvr_adapter.h"
#include "vendor/vendor_status.h"

namespace config {

namespace {

// The disk state of a status word; false for a word that names none.
bool DiskStatus(vendor::DWORD word, uint8_t* status) {
  uint8_t named;
  // Zero has no bit to test, so it is compared first. After that the first matching bit wins: a
  // word with both the idle and the abnormal bit gives 0.
  if (word == 0) {
    named = 1;
  } else if ((word & vendor::kDiskIdle) != 0) {
    named = 0;
  } else if ((word & vendor::kDiskAbnormal) != 0) {
    named = 2;
  } else if ((word & vendor::kDiskSleepingOrFull) != 0) {
    named = 3;
  } else {
    return false;
  }
  *status = named;
  return true;
}

int64_t GetDiskStatus(int64_t loginId, DiskStatusRecord* disks) {
  // An ID beyond 32 bits would be cut by the cast below and could name another login.
  if (disks == nullptr || !core::FitsVendorInt(loginId)) return NVR_FAILED;
  const auto state = std::make_unique<vendor::WorkStateV30>();
  if (vendor::NET_DVR_GetDVRWorkState_V30(static_cast<int32_t>(loginId), state.get()) == vendor::kFalse) return NVR_FAILED;
  disks->count = 0;
  // The list ends at the first disk without capacity: capacities 500, 500, 0, 500 give a count of
  // 2. So count and i stay equal, and diskNumber is the entry's own index.
  for (int i = 0; i < vendor::kWorkStateDisks && state->disks[i].capacity != 0; ++i) {
    DiskStatusEntry& entry = disks->disks[disks->count++];
    entry.capacity = state->disks[i].capacity;
    entry.freeSpace = state->disks[i].freeSpace;
    entry.diskNumber = static_cast<uint8_t>(i);
    entry.reserved1 = 0;
    DiskStatus(state->disks[i].status, &entry.status);
  }
  return 0;
}

// Writes the device's output count to states[0] and the states from states[1] on, so the host's
// array needs one element more than the outputs copied.
int64_t GetIOStateData(int64_t loginId, int64_t* states) {
  if (states == nullptr) return NVR_FAILED;
  const auto device = core::FindDevice(loginId);
  if (!device) return NVR_FAILED;
  vendor::AlarmOutStateV30 outputs{};
  if (vendor::NET_DVR_GetAlarmOut_V30(static_cast<int32_t>(loginId), &outputs) == vendor::kFalse) return NVR_FAILED;
  states[0] = static_cast<int64_t>(device->alarmOutputCount);
  // The count comes from the stored device record, not from this reply, so it is capped before it
  // indexes outputs.state.
  const auto copied = std::min<uint64_t>(device->alarmOutputCount, vendor::kAlarmOutputs);
  for (uint64_t i = 0; i < copied; ++i) states[i + 1] = outputs.state[i];
  return 0;
}

int64_t ControlIOData(int64_t loginId, int64_t output, int64_t state) {
  if (loginId < 0 || output < 0) return NVR_FAILED;
  // Unlike the two IDs, state may be negative; it only has to survive the cast.
  if (!core::FitsVendorInt(loginId) || !core::FitsVendorInt(output) || !core::FitsVendorInt(state)) return NVR_FAILED;
  return vendor::NET_DVR_SetAlarmOut(static_cast<int32_t>(loginId), static_cast<int32_t>(output),
                                     static_cast<int32_t>(state)) == vendor::kFalse
             ? NVR_FAILED
             : 0;
}

// ---- channel states ---------------------------------------------------------------------------

void SetChannel(NetChannelStateRecord* record, uint64_t index, bool enabled) {
  // Channels are numbered from 0, like their places in the record; state 0 means enabled, 1
  // disabled.
  record->channels[index].channel = static_cast<int64_t>(index);
  record->channels[index].state = enabled ? 0 : 1;
}

// The group number travels as the call's channel argument. The whole record is replaced first, so
// nothing of an earlier group survives in it.
bool ReadIpChannelGroup(int32_t loginId, uint32_t group, vendor::IpChannelGroupConfig* config) {
  *config = vendor::SizedRecord<vendor::IpChannelGroupConfig>();
  vendor::DWORD returned = 0;
  return vendor::NET_DVR_GetDVRConfig(loginId, vendor::kGetIpChannelConfig, static_cast<int32_t>(group), config,
                                      sizeof *config, &returned) != vendor::kFalse;
}

// One group's IP channels, then the analog channels as this group's record gives them.
void FillGroup(const vendor::IpChannelGroupConfig& config, uint64_t group, uint64_t analog,
               NetChannelStateRecord* record) {
  for (uint64_t j = 0; j < vendor::kChannelsPerGroup; ++j) {
    // IP channels follow all analog ones: with 4 analog channels and 64 to a group, entry 2 of
    // group 1 lands at 4 + 64 + 2 = 70.
    const uint64_t index = analog + group * vendor::kChannelsPerGroup + j;
    if (index >= record->count) break;
    SetChannel(record, index, config.ipChannels[j].enabled != 0);
  }
  // The record has enable bytes for the first 64 analog channels only; the others count as enabled.
  const uint64_t analogShown = std::min<uint64_t>(analog, record->count);
  // Rewritten for each group, so the last group read decides. The test of k comes before the array
  // access and keeps k inside analogEnabled.
  for (uint64_t k = 0; k < analogShown; ++k)
    SetChannel(record, k, k >= vendor::kChannelsPerGroup || config.analogEnabled[k] != 0);
}

void FillIpChannels(int32_t loginId, NetChannelStateRecord* record) {
  auto config = std::make_unique<vendor::IpChannelGroupConfig>();
  if (!ReadIpChannelGroup(loginId, 0, config.get())) {
    char line[32];
    std::snprintf(line, sizeof line, "Error code: %u", vendor::NET_DVR_GetLastError());
    platform::PrintLine(line);
    return;
  }
  // Both are kept from group 0, because later reads overwrite config.
  const uint64_t analog = config->analogChannelCount;
  const uint64_t groups = config->groupCount;
  record->count = std::min<uint64_t>(analog + config->ipChannelCount, NVR_MAX_NET_CHANNELS);
  // Groups past the last listed channel add nothing; a device claiming billions of groups must not
  // hold the host's thread.
  for (uint64_t group = 0; group < groups; ++group) {
    FillGroup(*config, group, analog, record);
    const uint64_t next = group + 1;
    // Tested before the read to spare a device call: with no analog channels and a count of 100,
    // group 1 is read since 64 < 100, then the loop ends at 128.
    if (next >= groups || analog + next * vendor::kChannelsPerGroup >= record->count) break;
    if (!ReadIpChannelGroup(loginId, static_cast<uint32_t>(next), config.get())) break;
  }
}

int64_t GetNetChnState(int64_t loginId, NetChannelStateRecord* record) {
  if (record == nullptr) return NVR_FAILED;
  // Cleared before the lookup, so an unknown login leaves an empty list, and FillIpChannels can
  // return early with count 0.
  std::memset(record, 0, sizeof *record);
  const auto device = core::FindDevice(loginId);
  if (!device) return NVR_FAILED;
  // Compared as signed, so a count with its top bit set also goes this way, which lists the analog
  // channels as enabled without asking the device.
  if (static_cast<int64_t>(device->ipChannelCount) <= 0) {
    record->count = std::min<uint64_t>(device->analogChannelCount, NVR_MAX_NET_CHANNELS);
    for (uint64_t k = 0; k < record->count; ++k) SetChannel(record, k, true);
    return 0;
  }
  // A failed first read is printed, not returned: the host gets 0 and an empty list.
  FillIpChannels(static_cast<int32_t>(loginId), record);
  return 0;
}

}  // namespace

}  // namespace config

extern "C" {

NVR_API int64_t SDK_GetDiskStatus(int64_t loginId, DiskStatusRecord* disks) {
  const auto call = core::Export(__func__, "loginId, disks", loginId, disks);
  // An exception in the body, such as a failed allocation of the work state, becomes NVR_FAILED.
  // Capturing by reference works because Guarded runs the body before it returns.
  return core::Guarded(call, NVR_FAILED, [&] { return config::GetDiskStatus(loginId, disks); });
}

NVR_API int64_t SDK_GetIOStateData(int64_t loginId, int64_t* states) {
  const auto call = core::Export(__func__, "loginId, states", loginId, states);
  return core::Guarded(call, NVR_FAILED, [&] { return config::GetIOStateData(loginId, states); });
}

NVR_API int64_t SDK_ControlIOData(int64_t loginId, int64_t output, int64_t state) {
  const auto call = core::Export(__func__, "loginId, output, state", loginId, output, state);
  return core::Guarded(call, NVR_FAILED, [&] { return config::ControlIOData(loginId, output, state); });
}

NVR_API int64_t SDK_GetNetChnState(int64_t loginId, NetChannelStateRecord* channels) {
  const auto call = core::Export(__func__, "loginId, channels", loginId, channels);
  return core::Guarded(call, NVR_FAILED, [&] { return config::GetNetChnState(loginId, channels); });
}

}  // extern "C"
