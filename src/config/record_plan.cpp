// The weekly recording schedule of a channel.
#include <cstdint>

#include "core/export_guard.h"
#include "core/host_values.h"
#include "core/session.h"
#include "nvr_adapter.h"
#include "vendor/vendor_record_plan.h"

namespace config {

namespace {

// The device's combined type; reported under the host's number for "motion or alarm".
constexpr vendor::BYTE kVendorMotionAndAlarm = 4;
constexpr int64_t kHostMotionOrAlarm = 3;

// For writing, the host sends flags that can be combined, whereas HostRecordType reports plain
// numbers. The two sets of values are not interchangeable.
constexpr uint32_t kHostScheduledBit = 0x100;
constexpr uint32_t kHostMotionBit = 0x1;
constexpr uint32_t kHostAlarmBit = 0x10;

// Only 4 is translated, to 3; the device's other types reach the host with their own numbers.
int64_t HostRecordType(vendor::BYTE vendorType) {
  return vendorType == kVendorMotionAndAlarm ? kHostMotionOrAlarm : vendorType;
}

// The scheduled flag outranks the others: 0x101 gives 0, 0x11 gives 4, 0x1 gives 1 and 0x10 gives
// 2. With none of the three flags set the result is 0, the same as for scheduled.
vendor::BYTE VendorRecordType(int64_t hostType) {
  const uint32_t bits = core::Low32(hostType);
  const bool motion = (bits & kHostMotionBit) != 0;
  const bool alarm = (bits & kHostAlarmBit) != 0;
  if ((bits & kHostScheduledBit) != 0) return 0;
  if (motion && alarm) return kVendorMotionAndAlarm;
  if (motion) return 1;
  if (alarm) return 2;
  return 0;
}

// Values outside 0 to 255 wrap: 300 becomes 44 and -1 becomes 255. That is why FillVendorSegment
// looks for -1 before it calls this.
vendor::BYTE LowByte(int64_t value) { return static_cast<vendor::BYTE>(core::Low32(value) & 0xFF); }

// Has to pass before the login ID is cast to 32 bits or the plan is read or written.
bool ValidTarget(int64_t loginId, int32_t channelIndex, const void* plan) {
  return plan != nullptr && core::FitsVendorInt(loginId) && channelIndex >= 0;
}

// Segments are exchanged with the device in whole minutes, so the host's seconds are set to 0 here
// and are not looked at in FillVendorSegment.
void FillHostSegment(const vendor::RecordSegment& from, RecordPlanSegment* to) {
  to->recordType = HostRecordType(from.recordType);
  to->startHour = from.startHour;
  to->startMinute = from.startMinute;
  to->startSecond = 0;
  to->stopHour = from.stopHour;
  to->stopMinute = from.stopMinute;
  to->stopSecond = 0;
}

void FillVendorSegment(const RecordPlanSegment& from, vendor::RecordSegment* to) {
  to->recordType = VendorRecordType(from.recordType);
  to->startHour = LowByte(from.startHour);
  to->startMinute = LowByte(from.startMinute);
  // A stop hour of -1 stands for the end of the day, and with a minute of -1 it is sent as 24:00.
  // Read back later, it comes as hour 24, not as -1. The start time has no such special value.
  to->stopHour = from.stopHour == -1 ? 24 : LowByte(from.stopHour);
  to->stopMinute = from.stopMinute == -1 ? 0 : LowByte(from.stopMinute);
}

// The plan is written only after the device has answered, so a failed call leaves the host's
// record as it was.
int64_t GetRecordPlan(int64_t loginId, int32_t channelIndex, RecordPlanRecord* plan) {
  if (!ValidTarget(loginId, channelIndex, plan)) return NVR_FAILED;
  const auto vendorLoginId = static_cast<int32_t>(loginId);
  auto config = vendor::SizedRecord<vendor::RecordConfig>();
  // The vendor call requires somewhere to store the number of bytes it returned; the number itself
  // isn't needed here.
  vendor::DWORD returned = 0;
  if (vendor::NET_DVR_GetDVRConfig(vendorLoginId, vendor::kGetRecordConfig,
                                   core::MapChannel(vendorLoginId, channelIndex), &config, sizeof config,
                                   &returned) == vendor::kFalse)
    return NVR_FAILED;
  plan->recordTime = config.postRecordTime;
  plan->redundant = config.redundant;
  plan->streamType = config.streamType;
  // All segments of all days are copied, unused ones included, so nothing from an earlier plan
  // remains in the host's record.
  for (int day = 0; day < NVR_PLAN_DAYS; ++day)
    for (int segment = 0; segment < NVR_PLAN_SEGMENTS; ++segment)
      FillHostSegment(config.segments[day][segment], &plan->segments[day][segment]);
  return 0;
}

// Builds the configuration from a zeroed record instead of reading the device's first. Each call
// therefore replaces the whole week, and a segment the host left at zero is sent as zero.
int64_t SetRecordPlan(int64_t loginId, int32_t channelIndex, const RecordPlanRecord* plan) {
  if (!ValidTarget(loginId, channelIndex, plan)) return NVR_FAILED;
  const auto vendorLoginId = static_cast<int32_t>(loginId);
  auto config = vendor::SizedRecord<vendor::RecordConfig>();
  // Sent with every plan, so storing a schedule also switches recording on for the channel.
  config.recordEnabled = 1;
  config.preRecordTime = core::Low32(plan->recordTime);
  config.redundant = LowByte(plan->redundant);
  config.streamType = LowByte(plan->streamType);
  for (int day = 0; day < NVR_PLAN_DAYS; ++day)
    for (int segment = 0; segment < NVR_PLAN_SEGMENTS; ++segment)
      FillVendorSegment(plan->segments[day][segment], &config.segments[day][segment]);
  if (vendor::NET_DVR_SetDVRConfig(vendorLoginId, vendor::kSetRecordConfig,
                                   core::MapChannel(vendorLoginId, channelIndex), &config,
                                   sizeof config) == vendor::kFalse) {
    vendor::NET_DVR_GetLastError();
    return NVR_FAILED;
  }
  return 0;
}

}  // namespace

}  // namespace config

extern "C" {

NVR_API int64_t SDK_GetRecordPlan(int64_t loginId, int32_t channelIndex, RecordPlanRecord* plan) {
  const auto call = core::Export(__func__, "loginId, channelIndex, plan", loginId, channelIndex, plan);
  // The arguments go on unchecked, because GetRecordPlan begins with ValidTarget; SetRecordPlan
  // does the same.
  return core::Guarded(call, NVR_FAILED, [&] { return config::GetRecordPlan(loginId, channelIndex, plan); });
}

NVR_API int64_t SDK_SetRecordPlan(int64_t loginId, int32_t channelIndex, const RecordPlanRecord* plan) {
  const auto call = core::Export(__func__, "loginId, channelIndex, plan", loginId, channelIndex, plan);
  return core::Guarded(call, NVR_FAILED, [&] { return config::SetRecordPlan(loginId, channelIndex, plan); });
}

}  // extern "C"
