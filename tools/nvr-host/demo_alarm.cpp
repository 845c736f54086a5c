// Demo step: subscribe to the recorder's alarms and have the simulated recorder raise some. What
// the host is shown comes from its message callback alone; the simulator is only driven.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "demo.h"
#include "mailbox.h"
#include "hcnetsdk_sim_alarm.h"
#include "steps.h"

namespace host {

namespace {

// Serves both as the slot set in the motion states and as the index expected in the plug-in's
// record.
constexpr int64_t kMotionChannel = 3;
constexpr uint32_t kAlarmInput = 2;
constexpr uint16_t kRuleType = 3;
constexpr const char* kPictureFile = demo_files::kAlarmPicture;

// What the message callback received; it is called on vendor threads.
class Inbox {
 public:
  // Static so that it fits a plain function pointer; the inbox travels as the user value given at
  // registration.
  static int64_t Callback(int32_t type, void* record, void* user) {
    static_cast<Inbox*>(user)->Add(type, record);
    return 0;
  }

  struct Message {
    int32_t type;
    AlarmStateRecord state;
    EventAlarmRecord event;
    EventPictureRecord picture;
    std::vector<uint8_t> pictureBytes;  // copied during the call: the vendor's buffer goes after it
  };

  std::vector<Message> Take() { return messages_.Take(); }

 private:
  // Copies the record during the call, choosing the struct by message type. For other types only
  // the number is kept, and the zeroed records stay as they are.
  void Add(int32_t type, const void* record) {
    Message message{};
    message.type = type;
    if (type == NVR_MESSAGE_ALARM_STATE) message.state = *static_cast<const AlarmStateRecord*>(record);
    if (type == NVR_MESSAGE_EVENT) message.event = *static_cast<const EventAlarmRecord*>(record);
    if (type == NVR_MESSAGE_EVENT_PICTURE) {
      // The copied struct still holds the vendor's pointer, which is good only during this call;
      // later code reads `pictureBytes` instead.
      message.picture = *static_cast<const EventPictureRecord*>(record);
      const uint8_t* bytes = message.picture.picture;
      if (bytes != nullptr) message.pictureBytes.assign(bytes, bytes + message.picture.pictureLength);
    }
    messages_.Put(std::move(message));
  }

  Mailbox<Message> messages_;
};

struct SimAlarms {
  decltype(&sim_alarm_pack_time) packTime = nullptr;
  decltype(&sim_alarm_build_input) buildInput = nullptr;
  decltype(&sim_alarm_build_channels) buildChannels = nullptr;
  decltype(&sim_alarm_build_rule) buildRule = nullptr;
  decltype(&sim_alarm_send) send = nullptr;

  // All five are needed: one missing function would leave some alarm impossible to build or send,
  // so the step does not start without them.
  bool Available() const {
    return packTime != nullptr && buildInput != nullptr && buildChannels != nullptr && buildRule != nullptr &&
           send != nullptr;
  }
};

SimAlarms FindSimAlarms(const Library& vendor) {
  SimAlarms sim;
  sim.packTime = SimFunction<decltype(sim.packTime)>(vendor, "sim_alarm_pack_time");
  sim.buildInput = SimFunction<decltype(sim.buildInput)>(vendor, "sim_alarm_build_input");
  sim.buildChannels = SimFunction<decltype(sim.buildChannels)>(vendor, "sim_alarm_build_channels");
  sim.buildRule = SimFunction<decltype(sim.buildRule)>(vendor, "sim_alarm_build_rule");
  sim.send = SimFunction<decltype(sim.send)>(vendor, "sim_alarm_send");
  return sim;
}

// A small picture for the rule event: a 32x24 colour gradient as a 24-bit bitmap.
std::vector<uint8_t> GradientBitmap() {
  // A row is 32 * 3 = 96 bytes, a multiple of four, so the row padding that the bitmap format asks
  // for is not needed. Another width could need it. The pixels take 2304 bytes and the file 2358.
  constexpr uint32_t kWidth = 32;
  constexpr uint32_t kHeight = 24;
  constexpr uint32_t kPixelBytes = kWidth * kHeight * 3;
  // 14 bytes of file header and 40 of info header; the pixels start right after them.
  constexpr uint32_t kHeaderSize = 54;
  std::vector<uint8_t> bitmap(kHeaderSize + kPixelBytes, 0);
  // Writes little-endian whatever the host's byte order: 2358 is 0x0936 and becomes 36 09 00 00.
  const auto put32 = [&](size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) bitmap[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  bitmap[0] = 'B';
  bitmap[1] = 'M';
  put32(2, kHeaderSize + kPixelBytes);
  put32(10, kHeaderSize);
  put32(14, 40);
  put32(18, kWidth);
  // A positive height means rows are stored from the bottom up, so y = 0 is the lowest row of the
  // picture.
  put32(22, kHeight);
  bitmap[26] = 1;   // planes
  bitmap[28] = 24;  // bits per pixel
  put32(34, kPixelBytes);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* pixel = &bitmap[kHeaderSize + (y * kWidth + x) * 3];
      // Bytes are in blue, green, red order. The factors keep the gradient within a byte: x
      // reaches 31 * 8 = 248 and y reaches 23 * 10 = 230.
      pixel[0] = static_cast<uint8_t>(x * 8);
      pixel[1] = static_cast<uint8_t>(y * 10);
      pixel[2] = 0x80;
    }
  }
  return bitmap;
}

const char* CodeText(int32_t code) {
  switch (code) {
    case 2: return "alarm input";
    case 3: return "motion";
    case 68: return "rule event";
    default: return "alarm";
  }
}

void PrintState(const AlarmStateRecord& state) {
  DemoPrint("  type 6  %-12s code %d, index %" PRId64 ", %s\n", CodeText(state.alarmCode), state.alarmCode,
              state.index, state.value != 0 ? "active" : "inactive");
}

bool SavePicture(const std::vector<uint8_t>& bytes) {
  // A bare name, so the picture lands in the current folder, which RunDemo has set to the output
  // folder.
  std::FILE* file = std::fopen(kPictureFile, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered bytes may fail to reach the disk only then.
  return std::fclose(file) == 0 && written;
}

// Returns true for a printed event, and for a picture only when it was saved; any other message
// type prints nothing and gives false.
bool PrintEvent(const Inbox::Message& message) {
  if (message.type == NVR_MESSAGE_EVENT) {
    const EventAlarmRecord& event = message.event;
    DemoPrint("  type 20 %-12s code %d, channel %" PRId64 ", id %s, %04" PRId64 "-%02" PRId64 "-%02" PRId64
                " %02" PRId64 ":%02" PRId64 ":%02" PRId64 "%s\n",
                CodeText(event.alarmCode), event.alarmCode, event.channelIndex, event.eventId, event.time.year,
                event.time.month, event.time.day, event.time.hour, event.time.minute, event.time.second,
                event.hasPicture != 0 ? ", with picture" : "");
    return true;
  }
  if (message.type != NVR_MESSAGE_EVENT_PICTURE) return false;
  DemoPrint("  type 21 picture      id %s, %" PRIu64 " bytes", message.picture.eventId,
              message.picture.pictureLength);
  const bool saved = SavePicture(message.pictureBytes);
  // Both formats take the same single argument, so the choice between them does not affect the
  // call.
  DemoPrint(saved ? ", saved to %s\n" : ", not saved to %s\n", kPictureFile);
  return saved;
}

class AlarmDemo {
 public:
  AlarmDemo(DemoSession& session, const SimAlarms& sim) : session_(session), sim_(sim) {}

  // The callback is registered before listening starts, so an alarm that arrives at once already
  // has somewhere to go.
  bool Subscribe() {
    if (session_.api.SetMessCallback(session_.loginId, &Inbox::Callback, &inbox_) != 0) {
      DemoPrint("  SDK_SetMessCallback failed\n");
      return false;
    }
    const IvaListenParams params{0, 1};
    handle_ = session_.api.StartIvaListen(session_.loginId, &params);
    DemoPrint("  SDK_StartIvaListen: alarm channel %lld\n", static_cast<long long>(handle_));
    // A negative handle means that no alarm channel was opened; DemoAlarms then returns without
    // calling Unsubscribe.
    return handle_ >= 0;
  }

  void Unsubscribe() {
    const int64_t result = session_.api.StopListen(0, handle_);
    DemoPrint("  SDK_StopListen: %s\n", result == 0 ? "ok" : "failed");
  }

  // Sends the motion state of the recorder's channels and shows what arrived; returns the records.
  std::vector<Inbox::Message> Motion(bool active, const char* what) {
    // One byte per channel, all inactive but the chosen one. The size must match the count of 64
    // passed to buildChannels below.
    std::vector<uint8_t> states(64, 0);
    states[kMotionChannel] = active ? 1 : 0;
    DemoPrint("  recorder: %s\n", what);
    return Raise(SIM_ALARM_STATE_V40, [&](void* out, uint32_t capacity) {
      return sim_.buildChannels(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, states.data(), 64, out, capacity);
    });
  }

  std::vector<Inbox::Message> Input() {
    DemoPrint("  recorder: alarm input %u closes\n", kAlarmInput);
    return Raise(SIM_ALARM_STATE, [&](void* out, uint32_t capacity) {
      return sim_.buildInput(SIM_ALARM_STATE, kAlarmInput, out, capacity);
    });
  }

  std::vector<Inbox::Message> RuleEvent(const std::vector<uint8_t>& picture) {
    DemoPrint("  recorder: rule event on channel 1, with a %zu-byte picture\n", picture.size());
    const uint32_t time = sim_.packTime(2026, 12, 23, 9, 30, 15);
    // The lambda captures `picture` and `time` by reference, which works because Raise calls it
    // before returning.
    return Raise(SIM_ALARM_RULE, [&](void* out, uint32_t capacity) {
      return sim_.buildRule(kRuleType, time, 0, 1, 501, picture.data(), static_cast<uint32_t>(picture.size()), out,
                            capacity);
    });
  }

 private:
  // Common path of the three alarms: `build` writes the message into the buffer and returns its
  // length, the simulator sends it, and whatever reached the inbox is handed back.
  template <class Build>
  std::vector<Inbox::Message> Raise(int32_t command, Build build) {
    std::vector<uint8_t> message(SIM_ALARM_MAX_SIZE);
    const int32_t length = build(message.data(), SIM_ALARM_MAX_SIZE);
    // The length is tested first, so a negative one is never converted to an unsigned size. Any
    // result of `send` other than 1 counts as not sent.
    if (length < 0 || sim_.send(SIM_ALARM_FROM_CHANNEL, command, static_cast<int32_t>(session_.loginId),
                                message.data(), static_cast<uint32_t>(length)) != 1) {
      DemoPrint("  the simulator could not send the message\n");
    }
    // Taken right after the send, since the checks in RunAlarms count messages and need each batch
    // to belong to its own alarm.
    return inbox_.Take();
  }

  DemoSession& session_;
  const SimAlarms& sim_;
  // Its address is registered as the callback's user value, so this object must stay where it is
  // once Subscribe has run; a copy or move would leave the plug-in writing to the old place.
  Inbox inbox_;
  int64_t handle_ = -1;
};

// Prints every state received, so that unexpected ones are visible, then accepts just one message
// with exactly these values. The size test comes first and guards received[0] against an empty
// batch.
bool ExpectState(const std::vector<Inbox::Message>& received, int32_t code, int64_t index, int64_t value) {
  for (const Inbox::Message& message : received) {
    if (message.type == NVR_MESSAGE_ALARM_STATE) PrintState(message.state);
  }
  return received.size() == 1 && received[0].type == NVR_MESSAGE_ALARM_STATE &&
         received[0].state.alarmCode == code && received[0].state.index == index && received[0].state.value == value;
}

// The order matters: the repeat is a repeat only because motion is already active, and the end is
// a change only because it was never cleared before.
bool RunAlarms(AlarmDemo& demo) {
  bool ok = ExpectState(demo.Motion(true, "motion on channel 3 starts"), 3, kMotionChannel, 1);
  // The same state again should bring no message, so an empty batch is the success here.
  const auto repeat = demo.Motion(true, "motion on channel 3 goes on (sent again at once)");
  DemoPrint(repeat.empty() ? "  (nothing: a steady alarm is repeated only after ten seconds)\n"
                             : "  unexpected: the steady alarm was repeated at once\n");
  ok = repeat.empty() && ok;
  // ExpectState stands left of && so that the alarm is raised and shown even when an earlier check
  // failed.
  ok = ExpectState(demo.Motion(false, "motion on channel 3 ends"), 3, kMotionChannel, 0) && ok;
  ok = ExpectState(demo.Input(), 2, kAlarmInput, 1) && ok;
  const std::vector<uint8_t> picture = GradientBitmap();
  const auto event = demo.RuleEvent(picture);
  bool pictureShown = false;
  for (const Inbox::Message& message : event) {
    const bool shown = PrintEvent(message);
    // The bytes received must equal the bitmap sent, which checks the length and the content of
    // the copy made in the callback.
    if (message.type == NVR_MESSAGE_EVENT_PICTURE) pictureShown = shown && message.pictureBytes == picture;
  }
  // A rule event is expected to bring two messages, the event and its picture. A missing picture
  // leaves `pictureShown` false, and an extra message fails the count.
  return event.size() == 2 && pictureShown && ok;
}

}  // namespace

bool DemoAlarms(DemoSession& session) {
  PrintHeading("Alarms");
  const SimAlarms sim = FindSimAlarms(session.vendor);
  // Missing functions make this step fail, unlike the device exception step, which is skipped
  // without them.
  if (session.api.SetMessCallback == nullptr || session.api.StartIvaListen == nullptr ||
      session.api.StopListen == nullptr || !sim.Available()) {
    DemoPrint("  (the plug-in or the simulator lacks the alarm functions)\n");
    return false;
  }
  AlarmDemo demo(session, sim);
  if (!demo.Subscribe()) return false;
  // The result is kept in a variable so that the alarm channel is closed whether the checks passed
  // or not.
  const bool ok = RunAlarms(demo);
  demo.Unsubscribe();
  return ok;
}

}  // namespace host
