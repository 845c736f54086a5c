// Helpers of the alarm suites: a host message callback that keeps copies of what it receives, and
// senders of vendor alarm messages built with the simulator's builders.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "hcnetsdk_sim_alarm.h"
#include "nvr_adapter.h"
#include "plugin_fixture.h"

namespace nvrtest {

// One message as the callback received it. Only the record that matches `type` is filled in; the
// other two stay zeroed because Add starts from a value-initialised object.
struct Received {
  int32_t type;
  AlarmStateRecord state;      // type 6
  EventAlarmRecord event;      // type 20
  EventPictureRecord picture;  // type 21
  // A copy made during the call. Read the picture from here: `picture.picture` is still the
  // sender's pointer, which nothing in this struct keeps alive.
  std::vector<uint8_t> pictureBytes;
  void* user;
};

// One per test; passed as the user value of the message callback.
class MessageRecorder {
 public:
  using Hook = std::function<void(int32_t type)>;

  // `user` must be the MessageRecorder given at registration. The hook runs after Add has released
  // `lock_`, so a hook may call Take or Count on the same recorder without deadlocking.
  static int64_t Callback(int32_t type, void* record, void* user) {
    auto* recorder = static_cast<MessageRecorder*>(user);
    recorder->Add(type, record, user);
    if (recorder->hook_) recorder->hook_(type);
    return 0;
  }

  // Runs inside every call, after the copy; set before any message is sent.
  void SetHook(Hook hook) { hook_ = std::move(hook); }

  // Swaps the list out under the lock, so each message is handed over once; one that arrives
  // during or after the swap waits for the next Take.
  std::vector<Received> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Received> taken;
    taken.swap(received_);
    return taken;
  }

  // Empties the recorder of every kind of message, not just states. A message of another type
  // fails the test's expectation and is dropped from the result.
  std::vector<AlarmStateRecord> TakeStates() {
    std::vector<AlarmStateRecord> states;
    for (const Received& message : Take()) {
      EXPECT_EQ(message.type, NVR_MESSAGE_ALARM_STATE);
      if (message.type == NVR_MESSAGE_ALARM_STATE) states.push_back(message.state);
    }
    return states;
  }

  size_t Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_.size();
  }

 private:
  // Fills the copy before taking the lock, which is then held only for the push. A type that
  // matches none of the three is still recorded, with just its type and user value, so Count and
  // Take show it.
  void Add(int32_t type, const void* record, void* user) {
    Received message{};
    message.type = type;
    message.user = user;
    if (type == NVR_MESSAGE_ALARM_STATE) std::memcpy(&message.state, record, sizeof message.state);
    if (type == NVR_MESSAGE_EVENT) std::memcpy(&message.event, record, sizeof message.event);
    if (type == NVR_MESSAGE_EVENT_PICTURE) {
      std::memcpy(&message.picture, record, sizeof message.picture);
      const uint8_t* bytes = message.picture.picture;
      // A null picture leaves `pictureBytes` empty, whatever length the record states.
      if (bytes != nullptr) message.pictureBytes.assign(bytes, bytes + message.picture.pictureLength);
    }
    std::lock_guard<std::mutex> guard(lock_);
    received_.push_back(std::move(message));
  }

  // Mutable so that the const Count can lock it. It guards `received_` but not `hook_`, which
  // Callback reads without a lock.
  mutable std::mutex lock_;
  std::vector<Received> received_;
  Hook hook_;
};

// A built message: its bytes and its length.
struct VendorMessage {
  int32_t command;
  std::vector<uint8_t> bytes;

  uint32_t Length() const { return static_cast<uint32_t>(bytes.size()); }
};

// Lets `build` write into a buffer of SIM_ALARM_MAX_SIZE bytes and cuts the buffer to the length
// it returns: a result of 120 leaves 120 bytes. Zero or a negative result fails the expectation
// and gives an empty message, since casting a negative length to size_t would ask for an enormous
// resize.
template <class Build>
VendorMessage BuildMessage(int32_t command, Build build) {
  VendorMessage message{command, std::vector<uint8_t>(SIM_ALARM_MAX_SIZE)};
  const int32_t length = build(message.bytes.data(), SIM_ALARM_MAX_SIZE);
  EXPECT_GT(length, 0);
  message.bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return message;
}

// The lambda captures by reference, which holds because BuildMessage calls it before returning.
// The other message helpers rely on the same.
inline VendorMessage InputMessage(int32_t command, uint32_t input) {
  return BuildMessage(
      command, [&](void* out, uint32_t capacity) { return sim_alarm_build_input(command, input, out, capacity); });
}

// The number of states passed to the builder is the size of the vector, so the caller picks the
// channel count through it; StatesAt makes such vectors.
inline VendorMessage ChannelMessage(int32_t command, uint32_t kind, std::vector<uint8_t> states) {
  return BuildMessage(command, [&](void* out, uint32_t capacity) {
    return sim_alarm_build_channels(command, kind, states.data(), static_cast<uint32_t>(states.size()), out, capacity);
  });
}

// States with `value` at the given positions, `count` entries.
inline std::vector<uint8_t> StatesAt(size_t count, std::initializer_list<size_t> positions, uint8_t value = 1) {
  std::vector<uint8_t> states(count, 0);
  // Each position must be below `count`, as the index is not checked. StatesAt(4, {1, 3}) gives 0,
  // 1, 0, 1.
  for (size_t position : positions) states[position] = value;
  return states;
}

inline VendorMessage EntriesMessage(int32_t command, uint32_t kind, std::vector<uint8_t> entries) {
  return BuildMessage(command, [&](void* out, uint32_t capacity) {
    return sim_alarm_build_entries(command, kind, entries.data(), static_cast<uint32_t>(entries.size()), out, capacity);
  });
}

// Without a picture the builder gets a null pointer and length 0. An empty vector also has length
// 0, but its pointer need not be null.
inline VendorMessage RuleMessage(uint16_t type, uint32_t packedTime, uint32_t parameter = 0, uint8_t channel = 1,
                                 uint32_t number = 7, const std::vector<uint8_t>* picture = nullptr) {
  return BuildMessage(SIM_ALARM_RULE, [&](void* out, uint32_t capacity) {
    return sim_alarm_build_rule(type, packedTime, parameter, channel, number, picture ? picture->data() : nullptr,
                                picture ? static_cast<uint32_t>(picture->size()) : 0, out, capacity);
  });
}

inline VendorMessage PlainEventMessage(int32_t command, uint8_t channel, uint32_t packedTime = 0) {
  return BuildMessage(command, [&](void* out, uint32_t capacity) {
    return sim_alarm_build_event(command, channel, packedTime, out, capacity);
  });
}

inline VendorMessage PictureEventMessage(uint8_t channel, uint32_t packedTime, const std::vector<uint8_t>* picture) {
  return BuildMessage(SIM_ALARM_PICTURE_EVENT, [&](void* out, uint32_t capacity) {
    return sim_alarm_build_picture_event(channel, packedTime, picture ? picture->data() : nullptr,
                                         picture ? static_cast<uint32_t>(picture->size()) : 0, out, capacity);
  });
}

// Sends from the login's open alarm channel; the stated length may be cut shorter.
inline int32_t Send(int64_t loginId, const VendorMessage& message, uint32_t length) {
  // `length` is passed apart from the bytes so that a test can send a truncated message. Keep it
  // at or below message.Length(), because the pointer covers no more than that.
  return sim_alarm_send(SIM_ALARM_FROM_CHANNEL, message.command, static_cast<int32_t>(loginId), message.bytes.data(),
                        length);
}
inline int32_t Send(int64_t loginId, const VendorMessage& message) { return Send(loginId, message, message.Length()); }

// Builds an expected record for ExpectStates. It starts zeroed and carries its own size, which
// SameState compares too.
inline AlarmStateRecord State(int64_t hostDeviceId, int64_t index, int32_t code, int64_t value) {
  AlarmStateRecord record{};
  record.recordSize = sizeof record;
  record.hostDeviceId = hostDeviceId;
  record.index = index;
  record.alarmCode = code;
  record.value = value;
  return record;
}

// Compares field by field instead of with memcmp, so padding bytes cannot make equal records
// differ.
inline bool SameState(const AlarmStateRecord& a, const AlarmStateRecord& b) {
  return a.recordSize == b.recordSize && a.hostDeviceId == b.hostDeviceId && a.index == b.index &&
         a.alarmCode == b.alarmCode && a.value == b.value;
}

inline std::string Describe(const std::vector<AlarmStateRecord>& states) {
  std::string text;
  for (const AlarmStateRecord& state : states) {
    text += "{size " + std::to_string(state.recordSize) + ", device " + std::to_string(state.hostDeviceId) +
            ", index " + std::to_string(state.index) + ", code " + std::to_string(state.alarmCode) + ", value " +
            std::to_string(state.value) + "} ";
  }
  return text;
}

// Order counts: the same states in another order fail. The size check comes first and stops the
// loop from indexing past the shorter list. On failure both lists are printed in full.
inline void ExpectStates(const std::vector<AlarmStateRecord>& actual, const std::vector<AlarmStateRecord>& expected) {
  bool same = actual.size() == expected.size();
  for (size_t i = 0; same && i < actual.size(); ++i) same = SameState(actual[i], expected[i]);
  EXPECT_TRUE(same) << "got " << Describe(actual) << "\nwanted " << Describe(expected);
}

// Plug-in started, the default recorder logged in under host device 1 with its alarm channel open
// and events and pictures asked for, the recorder as its message callback.
class AlarmTest : public PluginTest {
 public:
  static constexpr int64_t kHostDevice = 1;

 protected:
  // The base fixture has to be set up first, because Subscribe already logs in through the
  // plug-in.
  void SetUp() override {
    PluginTest::SetUp();
    loginId_ = Subscribe(kHostDevice, DefaultDevice(), &recorder_);
  }

  // Logs a device in (added to the site when it is not the default recorder), registers the
  // recorder and opens the alarm channel with pictures.
  int64_t Subscribe(int64_t hostDeviceId, const SimDevice& device, MessageRecorder* recorder) {
    const LoginRecord login = MakeLogin(device);
    const int64_t loginId = SDK_Login(hostDeviceId, &login, nullptr);
    EXPECT_GE(loginId, 0);
    // Registered before listening starts, so that a message sent as soon as the channel opens
    // finds the recorder. The EXPECT checks do not stop the function: after a failed login the
    // later calls still run with the negative id.
    EXPECT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, recorder), 0);
    const IvaListenParams params{0, 1};
    EXPECT_GE(SDK_StartIvaListen(loginId, &params), 0);
    return loginId;
  }

  // Its address is the callback's user value from SetUp on, so no message may be delivered after
  // the fixture is destroyed.
  MessageRecorder recorder_;
  int64_t loginId_ = -1;
};

}  // namespace nvrtest
