#include "alarm/alarm_dispatch.h"

#include <algorithm>
#include <cstddef>

#include "alarm/alarm_codes.h"
#include "alarm/message_lookup.h"
#include "core/clock.h"
#include "core/device_info.h"
#include "core/plugin_context.h"

namespace alarms {

namespace {

constexpr int64_t kRepeatSeconds = 10;
constexpr size_t kChannelTableSize = 1024;
constexpr size_t kCode6TableSize = 32;

// The records of one message, kept compact under the device lock and built after it is released,
// so that no host call and no allocation happens under the lock.
struct PendingStates {
  struct Entry {
    uint16_t index;
    int8_t value;
  };
  Entry entries[kChannelTableSize];
  size_t size = 0;

  void Add(size_t index, int8_t value) { entries[size++] = Entry{static_cast<uint16_t>(index), value}; }
};

AlarmStateRecord StateRecord(int64_t hostDeviceId, int64_t index, int32_t code, int64_t value) {
  AlarmStateRecord record{};
  record.recordSize = sizeof(AlarmStateRecord);
  record.hostDeviceId = hostDeviceId;
  record.index = index;
  record.alarmCode = code;
  record.value = value;
  return record;
}

bool Subscribed(int64_t loginId) {
  const Subscriber subscriber = FindSubscriber(loginId);
  return subscriber && subscriber->callback != nullptr;
}

// Each record is admitted through the subscription's gate on its own, so that a logout or a new
// callback made from inside the previous record's call keeps the rest of the message from the
// callback it ended or replaced.
void Send(int64_t loginId, AlarmStateRecord record) {
  CallHost(FindSubscriber(loginId), NVR_MESSAGE_ALARM_STATE, &record);
}

struct ChannelTables {
  uint8_t* states;
  int64_t* times;
};

ChannelTables TablesOf(OV_DeviceInfo& device, int32_t code) {
  switch (code) {
    case kCodeVideoLoss:
      return {device.code1State, device.code1Time};
    case kCodeMotion:
      return {device.code3State, device.code3Time};
    default:
      return {device.code4State, device.code4Time};
  }
}

size_t ChannelsToCheck(const OV_DeviceInfo& device, uint64_t count) {
  const uint64_t channels = device.analogChannelCount + device.ipChannelCount;
  const uint64_t checked = channels == 0 || channels > count ? count : channels;
  return static_cast<size_t>(std::min<uint64_t>(checked, kChannelTableSize));
}

// A change is reported at once; a steady alarm (video loss and motion: only an active one) again once more
// than ten seconds have passed since its last report.
void UpdateChannels(OV_DeviceInfo& device, int32_t code, const uint8_t* states, uint64_t count,
                    PendingStates& pending) {
  const ChannelTables tables = TablesOf(device, code);
  const int64_t now = core::WallSeconds();
  const size_t checked = ChannelsToCheck(device, count);
  for (size_t i = 0; i < checked; ++i) {
    const auto value = static_cast<int8_t>(states[i]);
    const bool changed = tables.states[i] != value;
    const bool repeatDue = now - tables.times[i] > kRepeatSeconds && (code == kCodeTamper || value == 1);
    if (!changed && !repeatDue) continue;
    if (changed) tables.states[i] = value != 0 ? 1 : 0;
    tables.times[i] = now;
    pending.Add(i, value);
  }
}

// A steady value is reported once.
void UpdateCode6(OV_DeviceInfo& device, const uint8_t* states, uint64_t count, PendingStates& pending) {
  const size_t checked = static_cast<size_t>(std::min<uint64_t>(count, kCode6TableSize));
  for (size_t i = 0; i < checked; ++i) {
    const auto value = static_cast<int8_t>(states[i]);
    if (device.code6State[i] == value) continue;
    device.code6State[i] = value != 0 ? 1 : 0;
    pending.Add(i, value);
  }
}

void DispatchTable(int32_t code, int64_t loginId, const uint8_t* states, uint64_t count, int64_t hostDeviceId) {
  core::PluginContext* context = core::Context();
  if (context == nullptr) return;
  PendingStates pending;
  const bool found = context->devices.Modify(loginId, [&](OV_DeviceInfo& device) {
    if (code == kCodeDiskError) {
      UpdateCode6(device, states, count, pending);
    } else {
      UpdateChannels(device, code, states, count, pending);
    }
  });
  if (!found) return;
  for (size_t i = 0; i < pending.size; ++i) {
    const PendingStates::Entry& entry = pending.entries[i];
    Send(loginId, StateRecord(hostDeviceId, entry.index, code, entry.value));
  }
}

// Writes the host device id into the record and calls the host when the subscription wants it.
// Each record is admitted through the subscription's gate on its own, so that a logout or a new
// callback made from inside the previous record's callback keeps the next one from starting.
template <class Record>
void Deliver(int64_t loginId, int64_t hostDeviceId, Record* record, int32_t messageType,
             uint8_t ZEMA_MESSDATACB::*wanted) {
  if (hostDeviceId <= 0) return;
  const Subscriber subscriber = FindSubscriber(loginId);
  if (!subscriber || subscriber.get()->*wanted == 0) return;
  record->hostDeviceId = hostDeviceId;
  CallHost(subscriber, messageType, record);
}

}  // namespace

void DispatchStates(int32_t code, int64_t loginId, const uint8_t* states, uint64_t count, int32_t extraIndex) {
  if (code == kCodeNone) return;
  const int32_t hostDevice = static_cast<int32_t>(HostDeviceOf(loginId));
  if (hostDevice <= 0) return;
  const int64_t hostDeviceId = hostDevice;
  if (!Subscribed(loginId)) return;
  switch (code) {
    case kCodeAlarmInput:
      if (extraIndex >= 0 && static_cast<uint64_t>(extraIndex) < count)
        Send(loginId, StateRecord(hostDeviceId, extraIndex, code, static_cast<int8_t>(states[extraIndex])));
      return;
    case kCodeVideoLoss:
    case kCodeMotion:
    case kCodeTamper:
    case kCodeDiskError:
      DispatchTable(code, loginId, states, count, hostDeviceId);
      return;
    case kCodeDiskFull:
    case kCodeIllegalAccess:
      Send(loginId, StateRecord(hostDeviceId, kNoIndex, code, 1));
      return;
    default:
      return;
  }
}

void DeliverEvent(int64_t loginId, int64_t hostDeviceId, EventAlarmRecord* record) {
  Deliver(loginId, hostDeviceId, record, NVR_MESSAGE_EVENT, &ZEMA_MESSDATACB::ivaEnabled);
}

void DeliverPicture(int64_t loginId, int64_t hostDeviceId, EventPictureRecord* record) {
  Deliver(loginId, hostDeviceId, record, NVR_MESSAGE_EVENT_PICTURE, &ZEMA_MESSDATACB::pictureEnabled);
}

}  // namespace alarms
