/*
 * Collects one trace record per vendor message. The constructor opens the record and its
 * dispatched array, and a thread-local pointer lets NoteDelivery, called deeper down on the same
 * thread, add an object per delivery without being handed the record. The destructor closes the
 * array and emits it. Exceptions are swallowed at each stage, so a failed trace does not stop a
 * delivery.
 */
#include "alarm/message_trace.h"

#include <cstring>

#include "nvr_adapter.h"
#include "vendor/vendor_alarm.h"

namespace alarms {

namespace {

thread_local trace::Record* t_message = nullptr;

bool IsStateMessage(int32_t command) { return command == vendor::kCommandAlarm || command == vendor::kCommandAlarmV40; }

void NoteState(trace::JsonWriter& json, const AlarmStateRecord& record) {
  json.Member("alarmCode", record.alarmCode);
  json.Member("index", record.index);
  json.Member("value", record.value);
}

void NoteEvent(trace::JsonWriter& json, const EventAlarmRecord& record) {
  json.Member("alarmCode", record.alarmCode);
  json.Member("channelIndex", record.channelIndex);
  json.Key("eventId");
  // The length is bounded by the array, in case the id fills it without a terminating zero.
  json.Text(std::string_view(record.eventId, strnlen(record.eventId, sizeof record.eventId)));
}

void NotePicture(trace::JsonWriter& json, const EventPictureRecord& record) {
  json.Member("channelIndex", record.channelIndex);
  json.Member("pictureLength", record.pictureLength);
}

}  // namespace

MessageTrace::MessageTrace(int32_t command, int64_t loginId, const char* buffer, uint32_t length) noexcept {
  if (!trace::On(trace::Level::kAll)) return;
  try {
    trace::JsonWriter& json = record_.emplace("alarm", "").Json();
    json.Member("command", command);
    json.Member("login", loginId);
    json.Member("length", length);
    // A message too short to hold its kind is still traced, just without that member.
    if (IsStateMessage(command) && length >= vendor::kAlarmKindOffset + sizeof(uint32_t)) {
      uint32_t kind = 0;
      std::memcpy(&kind, buffer + vendor::kAlarmKindOffset, sizeof kind);
      json.Member("kind", kind);
    }
    json.Key("dispatched");
    json.BeginArray();
    // Set last, so that a throw in the lines above cannot leave it pointing at the record the
    // handler resets.
    t_message = &*record_;
  } catch (...) {
    record_.reset();
  }
}

MessageTrace::~MessageTrace() {
  if (!record_) return;
  // Cleared before the write, which may throw, so that the pointer does not outlive the record.
  t_message = nullptr;
  try {
    record_->Json().EndArray();
    record_->Emit();
  } catch (...) {
    // The record is lost; the message was handled all the same.
  }
}

void MessageTrace::NoteDelivery(int32_t messageType, const void* record) noexcept {
  if (t_message == nullptr) return;
  try {
    trace::JsonWriter& json = t_message->Json();
    json.BeginObject();
    json.Member("messageType", messageType);
    if (messageType == NVR_MESSAGE_ALARM_STATE) NoteState(json, *static_cast<const AlarmStateRecord*>(record));
    if (messageType == NVR_MESSAGE_EVENT) NoteEvent(json, *static_cast<const EventAlarmRecord*>(record));
    if (messageType == NVR_MESSAGE_EVENT_PICTURE) NotePicture(json, *static_cast<const EventPictureRecord*>(record));
    json.EndObject();
  } catch (...) {
    // The note is lost; the delivery is not.
  }
}

}  // namespace alarms
