// Alarm channels of the simulated devices, the builders of vendor alarm messages and the senders
// that deliver them to the message callback, one by one or now and then in streaming mode.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_alarm.h"
#include "sim_internal.h"

namespace sim {

namespace {

constexpr size_t kAlarmerSize = 128;
constexpr size_t kAlarmerLoginOffset = 8;
constexpr size_t kStateChannelWords = 16;
constexpr size_t kStateV40Channels = 64;
constexpr size_t kStateV40Entries = 33;
constexpr uint8_t kStreamPicture[] = {0xFF, 0xD8, 0xFF, 0xE0, 'S', 'I', 'M', 0xFF, 0xD9};

struct Channel {
  LONG loginId;
  bool open = true;
  bool eraseOnLeave = false;  // closed from inside its own message
  int inFlight = 0;           // sends counted against the channel
};

// Stays -1 outside a send and during a listener's send, so it cannot equal a channel handle, which
// starts at 0.
thread_local LONG t_sendingChannel = -1;  // the channel whose message this thread delivers
thread_local int t_sends = 0;              // sends this thread is in

// The channels and the streaming thread, under their own lock (never held with Lock()).
struct AlarmState {
  std::mutex lock;
  // Signalled when a send ends and when streaming is switched off; closing a channel, the teardown
  // and the streaming thread wait on it.
  std::condition_variable changed;
  // A map keeps iterators to other entries valid when one is inserted or erased, which
  // NET_DVR_CloseAlarmChan_V30 needs because it holds one while waiting.
  std::map<LONG, Channel> channels;  // by handle
  int sending = 0;                   // sim_alarm_send calls in flight
  bool streaming = false;
  int32_t periodMs = 1000;
  std::thread streamer;
};

AlarmState& Alarms() {
  static AlarmState state;
  return state;
}

void Write16(uint8_t* record, size_t offset, uint16_t value) { std::memcpy(record + offset, &value, 2); }
void Write64(uint8_t* record, size_t offset, uint64_t value) { std::memcpy(record + offset, &value, 8); }

// Gives the lowest handle not in the map: with 0, 1 and 3 present it is 2. A closed channel still
// waiting for its last message keeps its handle taken.
LONG FreeHandleLocked(const AlarmState& state) {
  LONG handle = 0;
  while (state.channels.count(handle) != 0) ++handle;
  return handle;
}

// A login may have several channels; the open one with the lowest handle is found. Channels
// already closed but not yet erased are passed over.
std::map<LONG, Channel>::iterator ChannelOfLoginLocked(AlarmState& state, LONG loginId) {
  return std::find_if(state.channels.begin(), state.channels.end(),
                      [&](const auto& entry) { return entry.second.open && entry.second.loginId == loginId; });
}

// Where the picture of a rule or picture event is: the offsets of its length and address.
bool PictureFields(LONG command, size_t* lengthOffset, size_t* addressOffset) {
  if (command == SIM_ALARM_RULE) {
    *lengthOffset = 316;
    *addressOffset = 344;
    return true;
  }
  if (command == SIM_ALARM_PICTURE_EVENT) {
    *lengthOffset = 12;
    *addressOffset = 904;
    return true;
  }
  return false;
}

// The device's own buffer: the message, then its picture, which the message points to.
std::vector<uint8_t> DeviceBuffer(LONG command, const void* buffer, uint32_t length) {
  std::vector<uint8_t> message;
  if (buffer == nullptr) return message;
  message.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
  size_t lengthOffset = 0;
  size_t addressOffset = 0;
  // The address field must lie wholly inside the message before it is read: a rule message needs
  // at least 344 + 8 = 352 bytes. A shorter one is passed on without its picture.
  if (!PictureFields(command, &lengthOffset, &addressOffset) || length < addressOffset + 8) return message;
  const uint32_t pictureLength = Read32(message.data(), lengthOffset);
  const auto* picture = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(Read64(message.data(), addressOffset)));
  if (picture == nullptr || pictureLength == 0) return message;
  message.insert(message.end(), picture, picture + pictureLength);
  // Written after the insert, which may move the storage. Returning the vector keeps that storage,
  // so the address still points at the copied picture in the caller's hands.
  Write64(message.data(), addressOffset, reinterpret_cast<uintptr_t>(message.data() + length));
  return message;
}

// 1 delivered, 0 no callback, -1 no target.
int32_t Deliver(bool fromListener, bool withAlarmer, LONG command, LONG loginId, const void* buffer, uint32_t length) {
  const std::optional<MessageTarget> target = EnterMessage(fromListener);
  if (!target) return -1;
  if (target->callback == nullptr) return 0;
  uint8_t alarmer[kAlarmerSize] = {};
  Write32(alarmer, kAlarmerLoginOffset, static_cast<uint32_t>(loginId));
  std::vector<uint8_t> message = DeviceBuffer(command, buffer, length);
  // The message and alarmer live until the callback returns, so a callback that wants the data
  // later must copy them. The length passed is that of the message without the appended picture.
  target->callback(command, withAlarmer ? alarmer : nullptr,
                   buffer == nullptr ? nullptr : reinterpret_cast<char*>(message.data()), length, target->user);
  LeaveMessage();
  return 1;
}

// Counts a send (and, from a channel, against that channel, so that its close waits for it).
// Returns the channel's handle, -1 for the listener, or nullopt without an open channel.
std::optional<LONG> EnterSend(bool fromListener, LONG loginId) {
  AlarmState& state = Alarms();
  std::lock_guard<std::mutex> guard(state.lock);
  if (fromListener) {
    ++state.sending;
    return -1;
  }
  auto channel = ChannelOfLoginLocked(state, loginId);
  if (channel == state.channels.end()) return std::nullopt;
  // Counted under the same lock that found the channel open, so a close either prevents this send
  // or sees it in inFlight and waits for it.
  ++channel->second.inFlight;
  ++state.sending;
  return channel->first;
}

void LeaveSend(LONG handle) {
  AlarmState& state = Alarms();
  {
    std::lock_guard<std::mutex> guard(state.lock);
    auto channel = state.channels.find(handle);
    // The handle -1 of a listener's send matches no channel, and a teardown may have removed the
    // entry already. When a callback closed its own channel, the last send to leave erases it
    // here.
    if (channel != state.channels.end() && --channel->second.inFlight == 0 && channel->second.eraseOnLeave)
      state.channels.erase(channel);
    --state.sending;
  }
  state.changed.notify_all();
}

// Brackets the delivery with EnterSend and LeaveSend, so that closes and the teardown can wait for
// it. The result is that of Deliver, or -1 when a channel send finds no open channel for the
// login.
int32_t Send(int32_t source, LONG command, LONG loginId, const void* buffer, uint32_t length) {
  const bool fromListener = (source & 0xFF) == SIM_ALARM_FROM_LISTENER;
  const bool withAlarmer = (source & SIM_ALARM_NO_ALARMER) == 0;
  const std::optional<LONG> handle = EnterSend(fromListener, loginId);
  if (!handle) return -1;
  // The previous value is put back afterwards instead of -1, so a send nested on the same thread
  // would leave the outer one's channel in place.
  const LONG outer = t_sendingChannel;
  t_sendingChannel = *handle;
  ++t_sends;
  const int32_t result = Deliver(fromListener, withAlarmer, command, loginId, buffer, length);
  --t_sends;
  t_sendingChannel = outer;
  LeaveSend(*handle);
  return result;
}

// ---- builders ---------------------------------------------------------------------------------

int32_t Begin(void* out, uint32_t capacity, uint32_t size) {
  // Checked before anything is written, so a refused call leaves the buffer as it was. The zeroing
  // lets the builders write just the fields they set.
  if (out == nullptr || capacity < size) return -1;
  std::memset(out, 0, size);
  return static_cast<int32_t>(size);
}

// The size 0 marks a command that is not a state message; the builders turn it into -1.
uint32_t StateSize(int32_t command) {
  if (command == SIM_ALARM_STATE) return SIM_ALARM_STATE_SIZE;
  if (command == SIM_ALARM_STATE_V40) return SIM_ALARM_STATE_V40_SIZE;
  return 0;
}

// ---- streaming mode ---------------------------------------------------------------------------

std::vector<LONG> StreamedLogins() {
  AlarmState& state = Alarms();
  // The logins are copied so that the lock is free again before the sends, which take it
  // themselves; std::mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> guard(state.lock);
  std::vector<LONG> logins;
  for (const auto& entry : state.channels) {
    if (entry.second.open) logins.push_back(entry.second.loginId);
  }
  return logins;
}

// Even rounds report motion on the first channel and add a rule alarm with a picture; odd rounds
// report the motion as over. Round 3725 is stamped 13:02:05: hour 12 + 1, minute 62 % 60, second
// 5. The hour goes from 23 back to 12.
void RaiseStreamAlarms(uint32_t round) {
  uint8_t message[SIM_ALARM_MAX_SIZE];
  uint8_t states[kStateV40Channels] = {};
  states[0] = round % 2 == 0 ? 1 : 0;
  // The simulated devices' clocks run from noon of their reference day.
  const uint32_t packed = sim_alarm_pack_time(2026, 12, 22, 12 + round / 3600 % 12, round / 60 % 60, round % 60);
  for (LONG loginId : StreamedLogins()) {
    const int32_t motion = sim_alarm_build_channels(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, states, kStateV40Channels,
                                                    message, sizeof message);
    // A channel closed since the logins were listed makes this return -1, which is ignored; the
    // round goes on with the next login.
    Send(SIM_ALARM_FROM_CHANNEL, SIM_ALARM_STATE_V40, loginId, message, static_cast<uint32_t>(motion));
    if (round % 2 != 0) continue;
    const int32_t rule =
        sim_alarm_build_rule(3, packed, 0, 1, round, kStreamPicture, sizeof kStreamPicture, message, sizeof message);
    Send(SIM_ALARM_FROM_CHANNEL, SIM_ALARM_RULE, loginId, message, static_cast<uint32_t>(rule));
  }
}

void Stream() {
  AlarmState& state = Alarms();
  for (uint32_t round = 0;; ++round) {
    {
      std::unique_lock<std::mutex> guard(state.lock);
      const auto period = std::chrono::milliseconds(state.periodMs);
      // True means streaming was switched off, false that the period ran out. Wake-ups from ending
      // sends do not shorten the wait. The first alarms come one period after the start, and the
      // time spent in callbacks adds to the interval.
      if (state.changed.wait_for(guard, period, [&] { return !state.streaming; })) return;
    }
    RaiseStreamAlarms(round);
  }
}

void StopStreaming() {
  AlarmState& state = Alarms();
  std::thread streamer;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    state.streaming = false;
    // The thread is taken out under the lock but joined without it, because the streamer needs the
    // lock to notice the stop and to finish a send. A second caller finds no thread to join.
    streamer.swap(state.streamer);
  }
  state.changed.notify_all();
  if (streamer.joinable()) streamer.join();
}

// Closes every channel once the sends in flight have ended, except the caller's own when a message
// callback cleans the SDK up.
void TearDownAlarms() {
  // Streaming stops first, so that its rounds add no further sends while the wait below counts
  // them down.
  StopStreaming();
  AlarmState& state = Alarms();
  std::unique_lock<std::mutex> guard(state.lock);
  // A callback's own send cannot end before the callback returns, so it is left out: with sending
  // 1 and t_sends 1 the wait is over at once, while a thread outside a send waits for 0.
  state.changed.wait(guard, [&] { return state.sending <= t_sends; });
  state.channels.clear();
}

// Initialising this constant registers the teardown hook when the program loads, without a call
// from elsewhere; its value carries no meaning.
const bool kRegistered = [] {
  AddTeardownHook(&TearDownAlarms);
  return true;
}();

}  // namespace

}  // namespace sim

using namespace sim;

// ---- vendor operations ------------------------------------------------------------------------

VENDOR_EXPORT LONG NET_DVR_SetupAlarmChan_V30(LONG loginId) {
  if (!Enter("NET_DVR_SetupAlarmChan_V30", "login=" + std::to_string(loginId))) return -1;
  if (!DeviceOfLogin(loginId)) return Fail(SIM_ERROR_USER_NOT_EXIST, -1);
  AlarmState& state = Alarms();
  std::lock_guard<std::mutex> guard(state.lock);
  const LONG handle = FreeHandleLocked(state);
  state.channels.emplace(handle, Channel{loginId});
  return handle;
}

VENDOR_EXPORT BOOL NET_DVR_CloseAlarmChan_V30(LONG alarmHandle) {
  if (!Enter("NET_DVR_CloseAlarmChan_V30", "handle=" + std::to_string(alarmHandle))) return 0;
  AlarmState& state = Alarms();
  std::unique_lock<std::mutex> guard(state.lock);
  auto channel = state.channels.find(alarmHandle);
  // A second close of the same handle is refused too, even while the first is still waiting for
  // messages to end.
  if (channel == state.channels.end() || !channel->second.open) return Fail(SIM_ERROR_ORDER, 0);
  // Cleared before the wait, so EnterSend no longer picks this channel and inFlight can only fall.
  channel->second.open = false;
  // A close from inside the channel's own message does not wait for that message.
  const int own = t_sendingChannel == alarmHandle ? 1 : 0;
  // The wait releases the lock, which LeaveSend needs to count down. Afterwards no message of this
  // channel is in a callback, except the one this thread is delivering.
  state.changed.wait(guard, [&] { return channel->second.inFlight <= own; });
  if (own == 0) {
    state.channels.erase(channel);
  } else {
    // The entry must outlast this call because the send around it still has to be counted down;
    // LeaveSend then erases it.
    channel->second.eraseOnLeave = true;
  }
  return 1;
}

// ---- control surface --------------------------------------------------------------------------

extern "C" {

// Packs six fields into 32 bits, year highest, so later times compare greater. 2026-12-22 12:00:00
// gives 26, 12, 22, 12, 0, 0 and so 0x6B2CC000. Values too large are cut to their bits, not
// refused: the year holds 2000 to 2063, and 2064 becomes 2000 again.
SIM_API uint32_t sim_alarm_pack_time(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
                                     uint32_t second) {
  return ((year - 2000) & 0x3F) << 26 | (month & 0xF) << 22 | (day & 0x1F) << 17 | (hour & 0x1F) << 12 |
         (minute & 0x3F) << 6 | (second & 0x3F);
}

SIM_API int32_t sim_alarm_build_input(int32_t command, uint32_t input, void* out, uint32_t capacity) {
  const uint32_t size = StateSize(command);
  if (size == 0 || Begin(out, capacity, size) < 0) return -1;
  Write32(out, 0, SIM_KIND_INPUT);
  Write32(out, 4, input);
  return static_cast<int32_t>(size);
}

SIM_API int32_t sim_alarm_build_channels(int32_t command, uint32_t kind, const uint8_t* states, uint32_t count,
                                         void* out, uint32_t capacity) {
  const uint32_t size = StateSize(command);
  const size_t limit = command == SIM_ALARM_STATE ? kStateChannelWords : kStateV40Channels;
  // The count is checked before Begin clears the buffer. Null states are accepted with a count of
  // 0, which builds a message with no channel set.
  if (size == 0 || (states == nullptr && count > 0) || count > limit || Begin(out, capacity, size) < 0) return -1;
  Write32(out, 0, kind);
  auto* bytes = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < count; ++i) {
    // The two layouts differ in width: SIM_ALARM_STATE holds a 32-bit word per channel from byte
    // 88, the V40 form one byte from 168. Index 2 lands at 96 or at 170.
    if (command == SIM_ALARM_STATE) {
      Write32(out, 88 + 4 * i, states[i]);
    } else {
      bytes[168 + i] = states[i];
    }
  }
  return static_cast<int32_t>(size);
}

SIM_API int32_t sim_alarm_build_entries(int32_t command, uint32_t kind, const uint8_t* entries, uint32_t count,
                                        void* out, uint32_t capacity) {
  const uint32_t size = StateSize(command);
  // The entries begin where the channel states end: 88 + 16 * 4 = 152 and 168 + 64 = 232.
  const size_t offset = command == SIM_ALARM_STATE ? 152 : 232;
  const size_t limit = command == SIM_ALARM_STATE ? 64 : kStateV40Entries;
  if (size == 0 || (entries == nullptr && count > 0) || count > limit || Begin(out, capacity, size) < 0) return -1;
  Write32(out, 0, kind);
  // memcpy must not be given a null pointer even for zero bytes, and entries may be null when
  // count is 0.
  if (count > 0) std::memcpy(static_cast<uint8_t*>(out) + offset, entries, count);
  return static_cast<int32_t>(size);
}

SIM_API int32_t sim_alarm_build_rule(uint16_t eventType, uint32_t packedTime, uint32_t parameter, uint8_t channel,
                                     uint32_t number, const void* picture, uint32_t pictureLength, void* out,
                                     uint32_t capacity) {
  if (Begin(out, capacity, SIM_ALARM_RULE_SIZE) < 0) return -1;
  auto* bytes = static_cast<uint8_t*>(out);
  Write32(out, 8, packedTime);
  Write16(bytes, 14, eventType);
  Write32(out, 52, parameter);
  bytes[314] = channel;
  Write32(out, 316, pictureLength);
  Write32(out, 324, number);
  // Stores just the address, so the picture must stay in place until the message is sent, when
  // DeviceBuffer copies it. The offsets 316 and 344 must agree with PictureFields.
  Write64(bytes, 344, reinterpret_cast<uintptr_t>(picture));
  return SIM_ALARM_RULE_SIZE;
}

SIM_API int32_t sim_alarm_build_event(int32_t command, uint8_t channel, uint32_t packedTime, void* out,
                                      uint32_t capacity) {
  size_t channelOffset;
  // The channel byte sits at 150 or 154 depending on the command; an unknown command is refused
  // before the buffer is touched.
  switch (command) {
    case SIM_ALARM_EVENT_1151:
    case SIM_ALARM_EVENT_1130:
      channelOffset = 150;
      break;
    case SIM_ALARM_EVENT_1150:
      channelOffset = 154;
      break;
    default:
      return -1;
  }
  if (Begin(out, capacity, SIM_ALARM_EVENT_SIZE) < 0) return -1;
  static_cast<uint8_t*>(out)[channelOffset] = channel;
  // The other two commands ignore packedTime and leave these bytes zero.
  if (command == SIM_ALARM_EVENT_1151) Write32(out, 160, packedTime);
  return SIM_ALARM_EVENT_SIZE;
}

SIM_API int32_t sim_alarm_build_picture_event(uint8_t channel, uint32_t packedTime, const void* picture,
                                              uint32_t pictureLength, void* out, uint32_t capacity) {
  if (Begin(out, capacity, SIM_ALARM_PICTURE_EVENT_SIZE) < 0) return -1;
  auto* bytes = static_cast<uint8_t*>(out);
  Write32(out, 8, packedTime);
  Write32(out, 12, pictureLength);
  bytes[162] = channel;
  // As in the rule message, the picture is referenced and not copied; offsets 12 and 904 must
  // match PictureFields.
  Write64(bytes, 904, reinterpret_cast<uintptr_t>(picture));
  return SIM_ALARM_PICTURE_EVENT_SIZE;
}

SIM_API int32_t sim_alarm_send(int32_t source, int32_t command, int32_t loginId, const void* buffer, uint32_t length) {
  int32_t result = -1;
  // A fresh thread makes the callback run off the caller's thread, as a device's message would.
  // The join makes the references captured here valid throughout and means the callback has
  // returned when this call does, so the caller must not hold a lock the callback needs.
  std::thread device([&] { result = Send(source, command, loginId, buffer, length); });
  device.join();
  return result;
}

SIM_API int32_t sim_alarm_callback(int32_t source, SimMessageCallback* callback, void** user) {
  const std::optional<MessageTarget> target = EnterMessage(source == SIM_ALARM_FROM_LISTENER);
  if (!target || target->callback == nullptr) return -1;
  // Nothing is delivered, so the message is left at once. Without a target or callback the call
  // returns above and the outputs stay unchanged.
  LeaveMessage();
  if (callback != nullptr) *callback = target->callback;
  if (user != nullptr) *user = target->user;
  return 0;
}

SIM_API int32_t sim_alarm_channel_count(void) {
  AlarmState& state = Alarms();
  std::lock_guard<std::mutex> guard(state.lock);
  // Closed channels that still wait for their last message are in the map but are not counted.
  return static_cast<int32_t>(
      std::count_if(state.channels.begin(), state.channels.end(), [](const auto& entry) { return entry.second.open; }));
}

SIM_API int32_t sim_alarm_channel_open(int32_t loginId) {
  AlarmState& state = Alarms();
  std::lock_guard<std::mutex> guard(state.lock);
  return ChannelOfLoginLocked(state, loginId) != state.channels.end() ? 1 : 0;
}

SIM_API void sim_alarm_stream(int32_t on, int32_t periodMs) {
  // The old thread is joined before a new one is stored, since assigning to a std::thread that is
  // still joinable ends the program. A call with on set thus restarts the rounds from 0 with the
  // new period.
  StopStreaming();
  if (on == 0) return;
  AlarmState& state = Alarms();
  std::lock_guard<std::mutex> guard(state.lock);
  state.streaming = true;
  state.periodMs = std::max(periodMs, 1);
  // Started under the lock: Stream takes it first, so it waits until the fields are set and this
  // call has let go.
  state.streamer = std::thread(&Stream);
}

}  // extern "C"
