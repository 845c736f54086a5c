// Translation of the vendor's alarm messages into host alarm codes and records. A message is read
// by byte offset and only within the length the vendor states: one too short for what its command
// and kind need is dropped before anything (counter, repeat filter, state table) changes.
#include "alarm/vendor_messages.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "alarm/alarm_codes.h"
#include "alarm/alarm_dispatch.h"
#include "alarm/event_id.h"
#include "alarm/message_trace.h"
#include "core/device_info.h"
#include "core/plugin_context.h"
#include "core/session.h"
#include "vendor/vendor_alarm.h"

namespace alarms {

namespace {

using vendor::DWORD;
using vendor::LONG;

constexpr size_t kStateArraySize = 1024;
constexpr size_t kAlarmInputs = 32;
constexpr size_t kCode6Entries = 32;  // of the 33 a message carries, the dispatch looks at these
constexpr uint32_t kRuleRepeatWindow = 2;
constexpr uint16_t kRuleTypeRepeatFiltered = 1;

// The last packed time of a type-1 rule event, over all devices.
std::atomic<uint32_t> g_lastType1RuleTime{0};

// A view of the vendor's buffer, neither copied nor owned, so it is good only while
// OnVendorMessage runs. The readers do not check bounds: a translator must have passed Holds for
// the furthest byte it needs before it reads.
class Message {
 public:
  Message(const char* bytes, DWORD length) : bytes_(reinterpret_cast<const uint8_t*>(bytes)), length_(length) {}

  bool Holds(size_t end) const { return end <= length_; }
  uint8_t U8(size_t offset) const { return bytes_[offset]; }
  uint16_t U16(size_t offset) const { return Read<uint16_t>(offset); }
  uint32_t U32(size_t offset) const { return Read<uint32_t>(offset); }
  uint64_t U64(size_t offset) const { return Read<uint64_t>(offset); }
  const uint8_t* At(size_t offset) const { return bytes_ + offset; }

 private:
  template <class T>
  T Read(size_t offset) const {
    T value;
    std::memcpy(&value, bytes_ + offset, sizeof value);
    return value;
  }

  const uint8_t* bytes_;
  DWORD length_;
};

// ---- state alarms -----------------------------------------------------------------------------

enum class StateSource {
  kInputNumber,   // one alarm input, its number at offset 4
  kNothing,       // an alarm without states
  kChannelWords,  // 16 channels: the low byte of each u32 at offset 88
  kChannelBytes,  // 64 vendor channel positions at offset 168, IP channels mapped after analog ones
  kEntries,       // 33 entries at offset 232
};

struct StateKind {
  DWORD kind;
  int32_t code;
  StateSource source;
};

constexpr StateKind kAlarmKinds[] = {
    {vendor::kKindAlarmInput, kCodeAlarmInput, StateSource::kInputNumber},
    {vendor::kKindDiskFull, kCodeDiskFull, StateSource::kNothing},
    {vendor::kKindVideoLoss, kCodeVideoLoss, StateSource::kChannelWords},
    {vendor::kKindMotion, kCodeMotion, StateSource::kChannelWords},
    {vendor::kKindTamper, kCodeTamper, StateSource::kChannelWords},
};

// The layout differs from the table above: motion comes as 16 words there and as 64 bytes here.
// Two disk kinds share kCodeDiskError, so the host cannot tell them apart by code.
constexpr StateKind kAlarmV40Kinds[] = {
    {vendor::kKindAlarmInput, kCodeAlarmInput, StateSource::kInputNumber},
    {vendor::kKindDiskFull, kCodeDiskFull, StateSource::kNothing},
    {vendor::kKindVideoLoss, kCodeVideoLoss, StateSource::kChannelBytes},
    {vendor::kKindMotion, kCodeMotion, StateSource::kChannelBytes},
    {vendor::kKindDiskUnformatted, kCodeDiskError, StateSource::kEntries},
    {vendor::kKindDiskError, kCodeDiskError, StateSource::kEntries},
    {vendor::kKindTamper, kCodeTamper, StateSource::kChannelBytes},
    {vendor::kKindIllegalAccess, kCodeIllegalAccess, StateSource::kNothing},
};

// Gives the end of the furthest byte TranslateStates reads for a source, so the two switches must
// change together.
size_t RequiredLength(StateSource source) {
  switch (source) {
    case StateSource::kInputNumber:
      return vendor::kAlarmInputOffset + 4;
    case StateSource::kNothing:
      return vendor::kAlarmKindOffset + 4;
    case StateSource::kChannelWords:
      return vendor::kAlarmChannelWordsOffset + 4 * vendor::kAlarmChannelWords;
    case StateSource::kChannelBytes:
      return vendor::kAlarmV40ChannelsOffset + vendor::kAlarmV40Channels;
    case StateSource::kEntries:
      return vendor::kAlarmV40EntriesOffset + kCode6Entries;
  }
  // Reached only by a value outside the enum; the huge length makes Holds refuse the message.
  return SIZE_MAX;
}

template <size_t N>
const StateKind* FindKind(const StateKind (&kinds)[N], DWORD kind) {
  for (const StateKind& candidate : kinds) {
    if (candidate.kind == kind) return &candidate;
  }
  return nullptr;
}

// IP channels follow the analog channels in the host's numbering.
uint64_t MapAlarmChannel(const OV_DeviceInfo* device, uint64_t position) {
  // The position counts from 0 and startDigitalChannel from 1, hence the + 1. Positions before the
  // first IP channel stay as they are, as do those of an unknown device or one without IP
  // channels.
  if (device == nullptr || device->ipChannelCount == 0 || position + 1 < device->startDigitalChannel) return position;
  // With 16 analog channels and startDigitalChannel 33, position 32 becomes 32 + 1 + 16 - 33 = 16,
  // the entry right after analog entries 0 to 15.
  return position + 1 + device->analogChannelCount - device->startDigitalChannel;
}

void MarkChannels(int64_t loginId, const Message& message, uint8_t (&states)[kStateArraySize]) {
  const auto device = core::FindDevice(loginId);
  for (size_t i = 0; i < vendor::kAlarmV40Channels; ++i) {
    if (message.U8(vendor::kAlarmV40ChannelsOffset + i) != 1) continue;
    const uint64_t entry = MapAlarmChannel(device.get(), i);
    // The mapped entry depends on counts held for the device, so it is checked before it is used
    // as an index.
    if (entry < kStateArraySize) states[entry] = 1;
  }
}

void TranslateStates(const StateKind& kind, int64_t loginId, const Message& message) {
  uint8_t states[kStateArraySize] = {};
  switch (kind.source) {
    case StateSource::kInputNumber: {
      const uint32_t input = message.U32(vendor::kAlarmInputOffset);
      // Checked before the number indexes the array: input 31 is the last one passed on, and 32 is
      // dropped.
      if (input >= kAlarmInputs) return;
      states[input] = 1;
      DispatchStates(kind.code, loginId, states, kAlarmInputs, static_cast<int32_t>(input));
      return;
    }
    case StateSource::kNothing:
      DispatchStates(kind.code, loginId, states, 0, kNoIndex);
      return;
    case StateSource::kChannelWords:
      // The cast keeps only the low byte: a word of 0x100 gives state 0, and one of 0x101 gives
      // state 1.
      for (size_t i = 0; i < vendor::kAlarmChannelWords; ++i)
        states[i] = static_cast<uint8_t>(message.U32(vendor::kAlarmChannelWordsOffset + 4 * i));
      DispatchStates(kind.code, loginId, states, vendor::kAlarmChannelWords, kNoIndex);
      return;
    case StateSource::kChannelBytes:
      MarkChannels(loginId, message, states);
      DispatchStates(kind.code, loginId, states, vendor::kAlarmV40Channels, kNoIndex);
      return;
    case StateSource::kEntries:
      std::memcpy(states, message.At(vendor::kAlarmV40EntriesOffset), kCode6Entries);
      DispatchStates(kind.code, loginId, states, vendor::kAlarmV40Entries, kNoIndex);
      return;
  }
}

template <size_t N>
void TranslateStateMessage(const StateKind (&kinds)[N], int64_t loginId, const Message& message) {
  if (!message.Holds(vendor::kAlarmKindOffset + 4)) return;
  const StateKind* kind = FindKind(kinds, message.U32(vendor::kAlarmKindOffset));
  if (kind == nullptr || !message.Holds(RequiredLength(kind->source))) return;
  TranslateStates(*kind, loginId, message);
}

// ---- events -----------------------------------------------------------------------------------

void UnpackTime(uint32_t packed, HostTime* time) {
  time->unused = 0;
  // The top six bits count years from 2000, so 24 gives 2024, and 2063 is the last year that fits.
  time->year = (packed >> 26) + 2000;
  time->month = (packed >> 22) & 0xF;
  time->day = (packed >> 17) & 0x1F;
  time->hour = (packed >> 12) & 0x1F;
  time->minute = (packed >> 6) & 0x3F;
  time->second = packed & 0x3F;
}

using DevicePointer = std::shared_ptr<OV_DeviceInfo>;

// Expects a zeroed record and fills only what the event kinds share. Time, id and picture flag are
// left to the caller.
void FillEvent(EventAlarmRecord& record, int32_t code, const OV_DeviceInfo& device, uint8_t channel) {
  record.alarmCode = code;
  // Counted from the device's first channel: channel 3 with a startChannel of 1 becomes index 2.
  // The subtraction is signed, so a channel below the start gives a negative index instead of
  // wrapping.
  record.channelIndex = int64_t{channel} - static_cast<int64_t>(device.startChannel);
  record.kind = NVR_EVENT_KIND;
  record.one = 1;
}

// The event must already carry its id, since the copy made here is what ties the picture to it.
void FillPicture(EventPictureRecord& picture, const EventAlarmRecord& event, uint64_t address, uint32_t length) {
  std::memcpy(picture.eventId, event.eventId, sizeof picture.eventId);
  picture.hostDeviceId = event.hostDeviceId;
  // Is 1 for a rule event with a picture and 0 for a picture event, whose translation leaves
  // hasPicture at zero.
  picture.ruleEvent = event.hasPicture;
  picture.channelIndex = event.channelIndex;
  picture.pictureLength = length;
  picture.picture = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

struct PlainEvent {
  LONG command;
  size_t channelOffset;
  std::optional<size_t> timeOffset;  // a packed time, used when non-zero
  int32_t code;
};

constexpr PlainEvent kPlainEvents[] = {
    {vendor::kCommandEvent1151, vendor::kEvent1151ChannelOffset, vendor::kEvent1151TimeOffset, 71},
    {vendor::kCommandEvent1150, vendor::kEvent1150ChannelOffset, std::nullopt, 83},
    {vendor::kCommandEvent1130, vendor::kEvent1130ChannelOffset, std::nullopt, 78},
};

size_t RequiredLength(const PlainEvent& event) {
  const size_t channelEnd = event.channelOffset + 1;
  // The larger end counts, as either field may come last: channel at 12 and time at 20 need 24
  // bytes, channel at 30 and time at 20 need 31.
  return event.timeOffset && *event.timeOffset + 4 > channelEnd ? *event.timeOffset + 4 : channelEnd;
}

void TranslatePlainEvent(const PlainEvent& kind, int64_t loginId, const Message& message) {
  if (!message.Holds(RequiredLength(kind))) return;
  // Holding the shared pointer keeps the device's data alive until the delivery is done, even if a
  // logout drops it meanwhile.
  const DevicePointer device = core::FindDevice(loginId);
  if (!device) return;
  EventAlarmRecord record{};
  FillEvent(record, kind.code, *device, message.U8(kind.channelOffset));
  // A zero time leaves the zeroed fields alone; unpacking it would put 2000 in the year.
  if (kind.timeOffset && message.U32(*kind.timeOffset) != 0) UnpackTime(message.U32(*kind.timeOffset), &record.time);
  // Taken after the checks above, so a dropped message uses up no number.
  FormatEventId(record.eventId, NextEventNumber());
  DeliverEvent(loginId, device->hostDeviceId, &record);
}

// Only type 4 looks at the parameter, which picks 27 over 26 when non-zero. A type without a case,
// such as 6, has no host code, and its event is dropped.
std::optional<int32_t> RuleCode(uint16_t type, uint32_t parameter) {
  switch (type) {
    case 1:
      return 22;
    case 2:
      return 67;
    case 3:
      return 68;
    case 4:
      return parameter != 0 ? 27 : 26;
    case 5:
      return 45;
    case 7:
      return 16;
    case 8:
      return 29;
    case 9:
      return 65;
    case 13:
      return 38;
    case 14:
      return 44;
    case 15:
      return 58;
    default:
      return std::nullopt;
  }
}

// Type-1 rule events that follow one another within two packed-time units, from any device, are
// one event: only the first is sent. Other types pass and leave the filter as it is.
bool PassesRepeatFilter(uint16_t type, uint32_t packedTime) {
  if (type != kRuleTypeRepeatFiltered) return true;
  // The time is stored even when the event is then held back, so the window moves along: after a
  // pass at 100, times 102 and 104 are both held back.
  const uint32_t last = g_lastType1RuleTime.exchange(packedTime);
  // The difference is unsigned: 2 is held back and 3 passes, while a time before the last one, as
  // 99 after 100, wraps to a large value and passes.
  return static_cast<uint32_t>(packedTime - last) > kRuleRepeatWindow;
}

void TranslateRuleEvent(int64_t loginId, const Message& message) {
  if (!message.Holds(vendor::kRuleMessageSize)) return;
  const DevicePointer device = core::FindDevice(loginId);
  if (!device) return;
  const uint16_t type = message.U16(vendor::kRuleTypeOffset);
  const std::optional<int32_t> code = RuleCode(type, message.U32(vendor::kRuleParameterOffset));
  if (!code) return;
  const uint32_t packedTime = message.U32(vendor::kRulePackedTimeOffset);
  // Comes after the device check because it changes the filter: a type-1 event dropped for lack of
  // a device must not hold back the next one.
  if (!PassesRepeatFilter(type, packedTime)) return;
  const uint32_t pictureLength = message.U32(vendor::kRulePictureLengthOffset);
  EventAlarmRecord record{};
  FillEvent(record, *code, *device, message.U8(vendor::kRuleChannelOffset));
  UnpackTime(packedTime, &record.time);
  record.hasPicture = pictureLength != 0 ? 1 : 0;
  record.hostDeviceId = device->hostDeviceId;
  FormatRuleEventId(record.eventId, NextEventNumber(), message.U32(vendor::kRuleNumberOffset));
  DeliverEvent(loginId, device->hostDeviceId, &record);
  // The event has gone out by now; its picture follows under the same id, and only with both a
  // length and an address.
  const uint64_t address = message.U64(vendor::kRulePictureOffset);
  if (pictureLength == 0 || address == 0) return;
  EventPictureRecord picture{};
  FillPicture(picture, record, address, pictureLength);
  DeliverPicture(loginId, device->hostDeviceId, &picture);
}

// The picture goes to the host before its event.
void TranslatePictureEvent(int64_t loginId, const Message& message) {
  if (!message.Holds(vendor::kPictureEventMessageSize)) return;
  const DevicePointer device = core::FindDevice(loginId);
  if (!device) return;
  EventAlarmRecord record{};
  FillEvent(record, kCodePictureEvent, *device, message.U8(vendor::kPictureEventChannelOffset));
  UnpackTime(message.U32(vendor::kPictureEventTimeOffset), &record.time);
  // Must come before FillPicture, so that the picture, sent first, already carries the id of the
  // event that follows it.
  FormatEventId(record.eventId, NextEventNumber());
  const uint32_t pictureLength = message.U32(vendor::kPictureEventLengthOffset);
  const uint64_t address = message.U64(vendor::kPictureEventPictureOffset);
  if (pictureLength != 0 && address != 0) {
    EventPictureRecord picture{};
    FillPicture(picture, record, address, pictureLength);
    DeliverPicture(loginId, device->hostDeviceId, &picture);
  }
  DeliverEvent(loginId, device->hostDeviceId, &record);
}

void Translate(LONG command, int64_t loginId, const Message& message) {
  switch (command) {
    case vendor::kCommandAlarm:
      TranslateStateMessage(kAlarmKinds, loginId, message);
      return;
    case vendor::kCommandAlarmV40:
      TranslateStateMessage(kAlarmV40Kinds, loginId, message);
      return;
    case vendor::kCommandRuleAlarm:
      TranslateRuleEvent(loginId, message);
      return;
    case vendor::kCommandPictureEvent:
      TranslatePictureEvent(loginId, message);
      return;
    default:
      // A command that matches no row is dropped without effect.
      for (const PlainEvent& event : kPlainEvents) {
        if (event.command == command) TranslatePlainEvent(event, loginId, message);
      }
      return;
  }
}

int64_t LoginOf(const void* alarmer) {
  LONG loginId;
  std::memcpy(&loginId, static_cast<const uint8_t*>(alarmer) + vendor::kAlarmerLoginIdOffset, sizeof loginId);
  return loginId;
}

}  // namespace

// Start registers this both as the message callback and with the listener, so alarms from either
// way in take the same path. It returns 1 for delivered, dropped and failed messages alike.
vendor::BOOL OnVendorMessage(vendor::LONG command, void* alarmer, char* buffer, vendor::DWORD length, void* /*user*/) {
  if (alarmer == nullptr || buffer == nullptr) return 1;
  try {
    const int64_t loginId = LoginOf(alarmer);
    // Has to be a named object that outlives Translate: deliveries on this thread are noted in it,
    // and its destructor writes the trace even when Translate throws.
    const MessageTrace traced(command, loginId, buffer, length);
    Translate(command, loginId, Message(buffer, length));
  } catch (...) {
    // Nothing may unwind into the vendor's thread; the message is lost.
  }
  return 1;
}

}  // namespace alarms
