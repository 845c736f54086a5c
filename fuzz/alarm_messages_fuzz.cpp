// Vendor alarm messages, fuzzed: the plug-in's message handler called as the vendor calls it, with
// any command, any login and a buffer of any length and content, allocated to exactly that length.
//
// Input: a command selector byte (the seven commands the plug-in translates, or with 7 a raw
// 32-bit command after it), a login selector byte, then the message itself.
#include <memory>

#include "fuzz_support.h"
#include "hcnetsdk_sim_alarm.h"

namespace {

using fuzz::Check;

constexpr int32_t kCommands[] = {SIM_ALARM_STATE,      SIM_ALARM_STATE_V40,  SIM_ALARM_RULE,         SIM_ALARM_EVENT_1151,
                                 SIM_ALARM_EVENT_1150, SIM_ALARM_EVENT_1130, SIM_ALARM_PICTURE_EVENT};
constexpr size_t kRawCommand = sizeof kCommands / sizeof kCommands[0];
constexpr size_t kAlarmerSize = 128;
constexpr size_t kAlarmerLoginOffset = 8;
constexpr int64_t kDefaultHostId = 1;
constexpr int64_t kOddHostId = 2;
constexpr int32_t kUnknownLogin = 4321;

bool Terminated(const char* text, size_t width) { return std::memchr(text, '\0', width) != nullptr; }

bool OurDevice(int64_t hostDeviceId) { return hostDeviceId == kDefaultHostId || hostDeviceId == kOddHostId; }

int64_t OnMessage(int32_t type, void* record, void* /*user*/) {
  switch (type) {
    case NVR_MESSAGE_ALARM_STATE: {
      const auto* state = static_cast<const AlarmStateRecord*>(record);
      Check(state->recordSize == sizeof(AlarmStateRecord), "state record size");
      Check(OurDevice(state->hostDeviceId), "state record device");
      return 0;
    }
    case NVR_MESSAGE_EVENT: {
      const auto* event = static_cast<const EventAlarmRecord*>(record);
      Check(OurDevice(event->hostDeviceId), "event device");
      Check(event->kind == NVR_EVENT_KIND && event->one == 1, "event constants");
      Check(Terminated(event->eventId, sizeof event->eventId), "event id terminated");
      return 0;
    }
    case NVR_MESSAGE_EVENT_PICTURE: {
      const auto* picture = static_cast<const EventPictureRecord*>(record);
      Check(OurDevice(picture->hostDeviceId), "picture device");
      Check(Terminated(picture->eventId, sizeof picture->eventId), "picture event id terminated");
      return 0;
    }
    default: Check(false, "message type");
  }
  return 0;
}

int32_t Subscribed(int64_t loginId) {
  const IvaListenParams params{0, 1};
  Check(SDK_SetMessCallback(loginId, &OnMessage, nullptr) == 0, "message callback");
  Check(SDK_StartIvaListen(loginId, &params) >= 0, "alarm channel");
  return static_cast<int32_t>(loginId);
}

// A recorder of extreme layout beside the default one: every channel count at its largest.
SimDevice OddDevice() {
  SimDevice device{};
  sim_default_device(&device);
  std::memset(device.address, 0, sizeof device.address);
  std::memcpy(device.address, "127.0.0.2", 9);
  device.analogChannelCount = 255;
  device.startChannel = 0;
  device.ipChannelCount = 0xFFFF;
  device.startDigitalChannel = 1;
  return device;
}

struct Setup {
  SimMessageCallback handler = nullptr;
  void* user = nullptr;
  int32_t logins[2] = {};
};

const Setup& Started() {
  static const Setup setup = [] {
    Setup made;
    made.logins[0] = Subscribed(fuzz::LoginId());
    const SimDevice odd = OddDevice();
    sim_add_device(&odd);
    made.logins[1] = Subscribed(fuzz::LoginTo(odd, kOddHostId));
    Check(sim_alarm_callback(SIM_ALARM_FROM_LISTENER, &made.handler, &made.user) == 0, "message handler");
    return made;
  }();
  return setup;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& setup = Started();
  fuzz::Input input(data, size);
  const size_t commandSelector = input.Byte() % (kRawCommand + 1);
  const uint8_t loginSelector = input.Byte();
  const int32_t command = commandSelector == kRawCommand ? static_cast<int32_t>(input.U32()) : kCommands[commandSelector];
  int32_t loginId = kUnknownLogin;
  switch (loginSelector % 5) {
    case 0: loginId = setup.logins[0]; break;
    case 1: loginId = setup.logins[1]; break;
    case 2: loginId = kUnknownLogin; break;
    case 3: loginId = static_cast<int32_t>(input.U32()); break;
    default: break;  // no alarm source record at all
  }
  const bool withAlarmer = loginSelector % 5 != 4;
  uint8_t alarmer[kAlarmerSize] = {};
  std::memcpy(alarmer + kAlarmerLoginOffset, &loginId, sizeof loginId);

  // The message on the heap at exactly its length (none at all too), so that a read past it is caught.
  const std::vector<uint8_t> bytes = input.Rest();
  const std::unique_ptr<char[]> message(new char[bytes.size()]);
  if (!bytes.empty()) std::memcpy(message.get(), bytes.data(), bytes.size());
  setup.handler(command, withAlarmer ? alarmer : nullptr, message.get(), static_cast<uint32_t>(bytes.size()),
                setup.user);
  return 0;
}
