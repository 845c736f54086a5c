// Alarms: the alarm channel exports, every command and kind of the vendor's alarm messages as the
// host receives them, event ids, the delivery gates, short and hostile messages, and alarms from
// several vendor threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alarm_support.h"
#include "plugin_fixture.h"
#include "session_support.h"

namespace {

using nvrtest::AlarmTest;
using nvrtest::ChannelMessage;
using nvrtest::EntriesMessage;
using nvrtest::ExpectStates;
using nvrtest::InputMessage;
using nvrtest::MessageRecorder;
using nvrtest::PictureEventMessage;
using nvrtest::PlainEventMessage;
using nvrtest::Received;
using nvrtest::RuleMessage;
using nvrtest::Send;
using nvrtest::State;
using nvrtest::StatesAt;
using nvrtest::VendorMessage;

// Drives the plug-in's SDK calls against a simulated vendor library and checks what the host's
// callback receives. A test builds a vendor message, sends it with Send or sim_alarm_send and
// takes the resulting records from a MessageRecorder, which is empty again afterwards. AlarmTest
// starts with a subscribed login in loginId_ whose records go to recorder_; AlarmChannelTest
// leaves login, callback and listening to the test. The sim_ functions also inject failures, hold
// calls open and keep the journal of vendor calls that simclient::Calls reads.
constexpr int64_t kHost = AlarmTest::kHostDevice;

// Date and hour are fixed, so tests differ only in minute and second. The filter tests add small
// numbers straight to the packed value.
uint32_t Packed(uint32_t minute, uint32_t second) { return sim_alarm_pack_time(2026, 12, 23, 10, minute, second); }

// The first tamper message after login reports every channel of the recorder (4 analog, 8 IP): a
// quiet one too, since its last report (none: time 0) lies more than ten seconds back.
std::vector<AlarmStateRecord> FirstTamperReport(int64_t active) {
  // Index 0 to 11 in order, each with code 4. FirstTamperReport(5) gives eleven records of value 0
  // and one of value 1 at index 5. Callers compare whole lists, so the order matters.
  std::vector<AlarmStateRecord> records;
  for (int64_t index = 0; index < 12; ++index) records.push_back(State(kHost, index, 4, index == active ? 1 : 0));
  return records;
}

// ---- alarm channel exports --------------------------------------------------------------------

using AlarmChannelTest = nvrtest::PluginTest;

// The handle the host gets is the vendor's own: the close call in the journal must carry the same
// number that SDK_StartIvaListen returned.
TEST_F(AlarmChannelTest, StartIvaListenOpensTheDevicesAlarmChannel) {
  const int64_t loginId = LoginDefault();
  // The login has already made vendor calls; clearing the journal leaves only those of the calls
  // under test.
  sim_journal_clear();
  const IvaListenParams params{3, 1};
  const int64_t handle = SDK_StartIvaListen(loginId, &params);
  ASSERT_GE(handle, 0);
  const auto calls = simclient::Calls("NET_DVR_SetupAlarmChan_V30");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Int("login"), loginId);
  EXPECT_EQ(sim_alarm_channel_open(static_cast<int32_t>(loginId)), 1);

  // The first argument names no login here, yet the stop succeeds: the channel is found by its
  // handle alone.
  EXPECT_EQ(SDK_StopListen(12345, handle), 0);
  const auto closes = simclient::Calls("NET_DVR_CloseAlarmChan_V30");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].Int("handle"), handle);
  EXPECT_EQ(sim_alarm_channel_count(), 0);
}

TEST_F(AlarmChannelTest, StartIvaListenRefusesWhatNamesNoDevice) {
  const int64_t loginId = LoginDefault();
  const IvaListenParams params{0, 1};
  sim_journal_clear();
  EXPECT_EQ(SDK_StartIvaListen(loginId, nullptr), NVR_FAILED);
  // The last value equals loginId once cut to 32 bits, so it is refused only if the whole 64-bit
  // number is checked. loginId + 1 is a well-formed ID without a session.
  const int64_t refused[] = {-1, loginId + 1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                             (int64_t{1} << 32) + loginId};
  for (int64_t id : refused) EXPECT_EQ(SDK_StartIvaListen(id, &params), NVR_FAILED) << id;
  // The refusals come from the plug-in itself, before the vendor library is asked.
  EXPECT_TRUE(simclient::Calls("NET_DVR_SetupAlarmChan_V30").empty());
}

// A channel that the vendor refuses gives NVR_ERR_START_LISTEN, not the NVR_FAILED of a bad
// argument. The request for events is kept even so, which the second half proves with an event
// sent by way of the listener.
TEST_F(AlarmChannelTest, RefusedChannelGivesItsCodeAndKeepsTheFlags) {
  MessageRecorder recorder;
  const int64_t loginId = LoginDefault();
  ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, &recorder), 0);
  sim_fail("NET_DVR_SetupAlarmChan_V30", 1, SIM_ERROR_NETWORK);
  const IvaListenParams params{0, 1};
  EXPECT_EQ(SDK_StartIvaListen(loginId, &params), NVR_ERR_START_LISTEN);

  // The flags hold: an event that reaches the plug-in by the listener is delivered.
  const VendorMessage event = PlainEventMessage(SIM_ALARM_EVENT_1150, 2);
  // The listener is the only way in here, since the alarm channel was never opened.
  ASSERT_EQ(sim_alarm_send(SIM_ALARM_FROM_LISTENER, event.command, static_cast<int32_t>(loginId), event.bytes.data(),
                           event.Length()),
            1);
  const auto received = recorder.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, NVR_MESSAGE_EVENT);
}

TEST_F(AlarmChannelTest, StopListenReportsARefusedHandle) {
  sim_journal_clear();
  // 77 fits in 32 bits, so it is passed on to the vendor, which refuses it. The first argument
  // again plays no part: 0 and the smallest 64-bit number give the same result, and the journal
  // shows two close calls.
  EXPECT_EQ(SDK_StopListen(0, 77), NVR_ERR_STOP_LISTEN);
  EXPECT_EQ(SDK_StopListen(std::numeric_limits<int64_t>::min(), 77), NVR_ERR_STOP_LISTEN);
  EXPECT_EQ(simclient::Calls("NET_DVR_CloseAlarmChan_V30").size(), 2u);
  // Cut to 32 bits these would name channel 0 or another one: refused without a vendor call.
  sim_journal_clear();
  for (int64_t handle : {int64_t{1} << 32, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
    EXPECT_EQ(SDK_StopListen(0, handle), NVR_ERR_STOP_LISTEN) << handle;
  EXPECT_TRUE(simclient::Calls("NET_DVR_CloseAlarmChan_V30").empty());
}

// A host that logs out and subscribes again under the same login ID, before a new login, gets
// nothing of the ended session: its device is gone with the logout.
TEST_F(AlarmTest, ANewSubscriptionAfterALogoutGetsNothingOfTheEndedSession) {
  // Shows that the subscription worked before the logout, so the silence checked at the end can't
  // come from a broken set-up.
  ASSERT_EQ(Send(loginId_, InputMessage(SIM_ALARM_STATE, 4)), 1);
  EXPECT_EQ(recorder_.TakeStates().size(), 1u);
  ASSERT_EQ(SDK_Logout(loginId_), 0);
  MessageRecorder next;
  ASSERT_EQ(SDK_SetMessCallback(loginId_, &MessageRecorder::Callback, &next), 0);
  Send(loginId_, InputMessage(SIM_ALARM_STATE, 5));
  // Channel 2 of a second state kind is tried too, so that both an input message and a channel
  // message are covered after the logout.
  Send(loginId_, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_MOTION, StatesAt(16, {2})));
  EXPECT_EQ(next.Count(), 0u);
  EXPECT_EQ(recorder_.Count(), 0u);
}

// ---- state messages ---------------------------------------------------------------------------

struct StateCase {
  const char* name;
  // A plain function pointer, which the lambdas in the table convert to because they capture
  // nothing. The message is built only when its case runs.
  VendorMessage (*message)();
  // Empty means that the message must produce no record.
  std::vector<AlarmStateRecord> expected;
};

// Each case on a fresh login, so that no state table carries over.
class StateTranslationTest : public AlarmTest {};

// Runs each message on a login of its own and compares the complete list of records. The arguments
// of State are host device, index, alarm code and value, so State(kHost, 31, 2, 1) is input 31
// raised. Inputs stop at 31, and larger numbers, up to the greatest 32-bit one, are dropped
// without a record.
TEST_F(StateTranslationTest, EveryCommandAndKindReachesTheHostAsItsCode) {
  const StateCase cases[] = {
      {"0x1100 input 31", [] { return InputMessage(SIM_ALARM_STATE, 31); }, {State(kHost, 31, 2, 1)}},
      {"0x1100 input 0", [] { return InputMessage(SIM_ALARM_STATE, 0); }, {State(kHost, 0, 2, 1)}},
      {"0x1100 input 32", [] { return InputMessage(SIM_ALARM_STATE, 32); }, {}},
      {"0x4000 input 31", [] { return InputMessage(SIM_ALARM_STATE_V40, 31); }, {State(kHost, 31, 2, 1)}},
      {"0x4000 input 32", [] { return InputMessage(SIM_ALARM_STATE_V40, 32); }, {}},
      // Past the message handler's state array as well: nothing is sent and nothing written.
      {"0x1100 input 1023", [] { return InputMessage(SIM_ALARM_STATE, 1023); }, {}},
      {"0x1100 input 1024", [] { return InputMessage(SIM_ALARM_STATE, 1024); }, {}},
      {"0x1100 input 1025", [] { return InputMessage(SIM_ALARM_STATE, 1025); }, {}},
      {"0x4000 input 1024", [] { return InputMessage(SIM_ALARM_STATE_V40, 1024); }, {}},
      {"0x4000 input 65536", [] { return InputMessage(SIM_ALARM_STATE_V40, 65536); }, {}},
      {"0x4000 input 4294967295", [] { return InputMessage(SIM_ALARM_STATE_V40, 4294967295u); }, {}},
      {"0x1100 disk full",
       [] { return EntriesMessage(SIM_ALARM_STATE, SIM_KIND_DISK_FULL, StatesAt(64, {1})); },
       {State(kHost, -1, 5, 1)}},
      {"0x1100 video loss",
       [] {
         return ChannelMessage(SIM_ALARM_STATE, SIM_KIND_VIDEO_LOSS, StatesAt(16, {0, 3}));
       },
       {State(kHost, 0, 1, 1), State(kHost, 3, 1, 1)}},
      {"0x1100 motion",
       [] { return ChannelMessage(SIM_ALARM_STATE, SIM_KIND_MOTION, StatesAt(16, {2})); },
       {State(kHost, 2, 3, 1)}},
      {"0x1100 tamper", [] { return ChannelMessage(SIM_ALARM_STATE, SIM_KIND_TAMPER, StatesAt(16, {1})); },
       FirstTamperReport(1)},
      {"0x1100 kind 4", [] { return ChannelMessage(SIM_ALARM_STATE, 4, StatesAt(16, {1})); }, {}},
      {"0x1100 kind 8", [] { return ChannelMessage(SIM_ALARM_STATE, 8, StatesAt(16, {1})); }, {}},
      {"0x4000 disk full",
       [] { return EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_DISK_FULL, StatesAt(33, {0})); },
       {State(kHost, -1, 5, 1)}},
      // Position 32 is vendor channel 33, the first IP channel: host index 4 after 4 analog ones.
      {"0x4000 video loss",
       [] {
         // Positions below 32 are analog channels and those from 32 on are IP channels. With 4
         // analog channels, position 39 becomes 4 + (39 - 32) = 11, the last of the recorder's 12
         // channels.
         return ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_VIDEO_LOSS, StatesAt(64, {0, 32, 39}));
       },
       {State(kHost, 0, 1, 1), State(kHost, 4, 1, 1), State(kHost, 11, 1, 1)}},
      {"0x4000 motion",
       [] { return ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, StatesAt(64, {3})); },
       {State(kHost, 3, 3, 1)}},
      {"0x4000 tamper", [] { return ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_TAMPER, StatesAt(64, {33})); },
       FirstTamperReport(5)},
      // Only bytes of exactly 1 mark a channel.
      {"0x4000 motion byte 2",
       [] { return ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, StatesAt(64, {1}, 2)); },
       {}},
      {"0x4000 disk unformatted",
       [] { return EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_DISK_UNFORMATTED, StatesAt(33, {2})); },
       {State(kHost, 2, 6, 1)}},
      {"0x4000 disk error",
       [] {
         // Disk error and disk unformatted both become code 6, with the disk's position as index.
         // Disk full becomes a single record of code 5 with index -1.
         return EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_DISK_ERROR, StatesAt(33, {0, 31}));
       },
       {State(kHost, 0, 6, 1), State(kHost, 31, 6, 1)}},
      {"0x4000 illegal access",
       [] { return EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_ILLEGAL_ACCESS, {}); },
       {State(kHost, -1, 11, 1)}},
      {"0x4000 kind 7", [] { return ChannelMessage(SIM_ALARM_STATE_V40, 7, StatesAt(64, {1})); }, {}},
      {"0x4000 kind 9", [] { return ChannelMessage(SIM_ALARM_STATE_V40, 9, StatesAt(64, {1})); }, {}},
      {"unknown command",
       [] {
         // The bytes are all 1, so a handler that took this command for a known one would find
         // marked entries and send something.
         return VendorMessage{0x1234, std::vector<uint8_t>(1024, 1)};
       },
       {}},
  };
  // Ends the fixture's own login first, because the loop subscribes the same host device and
  // recorder again for each case.
  SDK_Logout(loginId_);
  for (const StateCase& test : cases) {
    SCOPED_TRACE(test.name);
    const int64_t loginId = Subscribe(kHost, nvrtest::DefaultDevice(), &recorder_);
    // The handler answers 1 for ignored messages as well, so this shows only that the message was
    // handed over. Whether it was translated is seen from the records.
    ASSERT_EQ(Send(loginId, test.message()), 1);
    ExpectStates(recorder_.TakeStates(), test.expected);
    ASSERT_EQ(SDK_Logout(loginId), 0);
  }
}

// Four messages give two records: the first rise and the fall. The repeated rise is held back
// because nothing changed and ten seconds have not passed; the repeated fall because a quiet
// channel has nothing new to say.
TEST_F(AlarmTest, ChangesAreSentAtOnceAndASteadyAlarmIsHeldBack) {
  const VendorMessage rising = ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, StatesAt(64, {2}));
  const VendorMessage falling = ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, StatesAt(64, {}));
  ASSERT_EQ(Send(loginId_, rising), 1);
  ASSERT_EQ(Send(loginId_, rising), 1);  // steady within ten seconds: held back
  ASSERT_EQ(Send(loginId_, falling), 1);
  ASSERT_EQ(Send(loginId_, falling), 1);  // a quiet channel is not reported again
  ExpectStates(recorder_.TakeStates(), {State(kHost, 2, 3, 1), State(kHost, 2, 3, 0)});
}

// The same channel 1 is raised under codes 1, 3 and 4 in turn. With one table for all codes, the
// later kinds would look like a steady alarm and be held back.
TEST_F(AlarmTest, EachCodeKeepsItsOwnStates) {
  ASSERT_EQ(Send(loginId_, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_VIDEO_LOSS, StatesAt(16, {1}))), 1);
  ASSERT_EQ(Send(loginId_, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_MOTION, StatesAt(16, {1}))), 1);
  ExpectStates(recorder_.TakeStates(), {State(kHost, 1, 1, 1), State(kHost, 1, 3, 1)});
  ASSERT_EQ(Send(loginId_, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_TAMPER, StatesAt(16, {1}))), 1);
  ExpectStates(recorder_.TakeStates(), FirstTamperReport(1));
  // Both the raised channel and the eleven quiet ones now have a recent report, so the repeat
  // gives nothing at all.
  ASSERT_EQ(Send(loginId_, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_TAMPER, StatesAt(16, {1}))), 1);
  EXPECT_TRUE(recorder_.TakeStates().empty());
}

TEST_F(AlarmTest, Code6ReportsAChangeOnceAndLooksAtThirtyTwoEntries) {
  // One byte more than is looked at: 33 entries are marked, and the records end at index 31.
  const VendorMessage all = EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_DISK_ERROR, std::vector<uint8_t>(33, 1));
  ASSERT_EQ(Send(loginId_, all), 1);
  const auto first = recorder_.TakeStates();
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.back().index, 31);
  ASSERT_EQ(Send(loginId_, all), 1);
  EXPECT_TRUE(recorder_.TakeStates().empty());
  // Another kind, but the same code 6 and so the same table. Entry 0 stays raised and gives no
  // record, while entries 1 to 31 go from 1 to 0, which makes 31 records.
  ASSERT_EQ(Send(loginId_, EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_DISK_UNFORMATTED, StatesAt(33, {0}))), 1);
  EXPECT_EQ(recorder_.TakeStates().size(), 31u);  // every entry but 0 fell
}

// Input alarms and index -1 records are not held back like channel states. Three rounds of two
// identical messages give 3 * 2 = 6 records within the ten seconds.
TEST_F(AlarmTest, InputsAndSinglesAreSentEveryTime) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Send(loginId_, InputMessage(SIM_ALARM_STATE, 4)), 1);
    ASSERT_EQ(Send(loginId_, EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_ILLEGAL_ACCESS, {})), 1);
  }
  EXPECT_EQ(recorder_.TakeStates().size(), 6u);
}

struct LayoutCase {
  uint8_t analog;
  uint16_t ip;
  // All 64 positions are marked in the message, so this number is also the number of positions
  // that were looked at.
  size_t expectedRecords;
};

TEST_F(AlarmTest, TheDevicesChannelCountLimitsWhatIsLookedAt) {
  // The limit is the sum of both counts, at most 64. 2 + 1 gives 3, 16 + 200 = 216 is cut to 64,
  // and a device that reports no channels at all is not limited by its count, so all 64 positions
  // are used.
  const LayoutCase cases[] = {{8, 0, 8}, {0, 0, 64}, {2, 1, 3}, {16, 200, 64}};
  int address = 10;
  for (const LayoutCase& test : cases) {
    SCOPED_TRACE(std::to_string(test.analog) + " analog, " + std::to_string(test.ip) + " IP");
    // Each layout gets an address of its own, so that one simulated device does not stand in for
    // another.
    const std::string name = "10.0.9." + std::to_string(address++);
    const SimDevice device = nvrtest::LayoutDevice(name.c_str(), test.analog, 1, test.ip, 200);
    sim_add_device(&device);
    MessageRecorder recorder;
    const int64_t loginId = Subscribe(kHost, device, &recorder);
    ASSERT_EQ(Send(loginId, ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, std::vector<uint8_t>(64, 1))), 1);
    EXPECT_EQ(recorder.TakeStates().size(), test.expectedRecords);
  }
}

// ---- events -----------------------------------------------------------------------------------

struct RuleCase {
  uint16_t type;
  // Matters in this table for type 4 alone, where 0 gives code 26 and 9 gives code 27.
  uint32_t parameter;
  int32_t code;  // 0: nothing is sent
};

// Covers types 0 to 15, 16 and the largest 16-bit value. Types without a code, among them 0, 6 and
// 10 to 12, are accepted and answered with 1 but send nothing.
TEST_F(AlarmTest, RuleEventTypesMapToTheirCodes) {
  const RuleCase cases[] = {{0, 0, 0},   {1, 0, 22},  {2, 0, 67},  {3, 0, 68}, {4, 0, 26},    {4, 9, 27}, {5, 0, 45},
                            {6, 0, 0},   {7, 0, 16},  {8, 0, 29},  {9, 0, 65}, {10, 0, 0},    {11, 0, 0}, {12, 0, 0},
                            {13, 0, 38}, {14, 0, 44}, {15, 0, 58}, {16, 0, 0}, {0xFFFF, 0, 0}};
  uint32_t minute = 0;
  for (const RuleCase& test : cases) {
    SCOPED_TRACE("type " + std::to_string(test.type));
    // The minute advances with each case, which keeps the event times apart.
    ASSERT_EQ(Send(loginId_, RuleMessage(test.type, Packed(minute++, 0), test.parameter)), 1);
    const auto received = recorder_.Take();
    if (test.code == 0) {
      EXPECT_TRUE(received.empty());
      continue;
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].type, NVR_MESSAGE_EVENT);
    EXPECT_EQ(received[0].event.alarmCode, test.code);
  }
}

// The event comes first and announces its picture with hasPicture; the picture record follows and
// is tied to it by the same event ID. Both carry the host's channel index and not the vendor's
// channel number.
TEST_F(AlarmTest, RuleEventCarriesTimeChannelIdAndThenItsPicture) {
  const std::vector<uint8_t> picture = {0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9};
  const VendorMessage message = RuleMessage(3, sim_alarm_pack_time(2026, 12, 23, 21, 5, 59), 0, 34, 4242, &picture);
  ASSERT_EQ(Send(loginId_, message), 1);
  const auto received = recorder_.Take();
  ASSERT_EQ(received.size(), 2u);
  ASSERT_EQ(received[0].type, NVR_MESSAGE_EVENT);
  const EventAlarmRecord& event = received[0].event;
  EXPECT_EQ(event.hostDeviceId, kHost);
  EXPECT_EQ(event.channelIndex, 33);  // vendor channel 34 less the first channel, 1
  EXPECT_EQ(event.kind, NVR_EVENT_KIND);
  EXPECT_EQ(event.one, 1);
  EXPECT_EQ(event.hasPicture, 1);
  EXPECT_EQ(event.alarmCode, 68);
  EXPECT_EQ(event.time.unused, 0);
  EXPECT_EQ(event.time.year, 2026);
  EXPECT_EQ(event.time.month, 12);
  EXPECT_EQ(event.time.day, 23);
  EXPECT_EQ(event.time.hour, 21);
  EXPECT_EQ(event.time.minute, 5);
  EXPECT_EQ(event.time.second, 59);
  // The ID is a running number, an underscore and the number given in the message, so it ends in
  // _4242 here. Only the second part is fixed; the first depends on the events raised before.
  const std::string id(event.eventId);
  const auto separator = id.find('_');
  ASSERT_NE(separator, std::string::npos) << id;
  EXPECT_EQ(id.substr(separator + 1), "4242");

  ASSERT_EQ(received[1].type, NVR_MESSAGE_EVENT_PICTURE);
  const EventPictureRecord& record = received[1].picture;
  EXPECT_EQ(record.hostDeviceId, kHost);
  EXPECT_STREQ(record.eventId, event.eventId);
  EXPECT_EQ(record.ruleEvent, 1);
  EXPECT_EQ(record.channelIndex, 33);
  EXPECT_EQ(record.pictureLength, picture.size());
  EXPECT_EQ(received[1].pictureBytes, picture);
  EXPECT_NE(record.picture, picture.data());  // it points into the vendor's buffer, not a copy of ours
}

// Without picture bytes hasPicture is 0 and the event stands alone, so a host that waits for a
// picture after each event would wait in vain.
TEST_F(AlarmTest, ARuleEventWithoutPictureSendsNoPictureRecord) {
  ASSERT_EQ(Send(loginId_, RuleMessage(2, Packed(1, 1))), 1);
  const auto received = recorder_.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].event.hasPicture, 0);
}

// The filter for type 1 remembers one time for all devices, and a dropped event moves that time
// too. After start, start + 2 is dropped; start + 5 is 3 later than that and is sent; start + 8 is
// 3 later again and is sent. The type 5 event at start + 100 is not remembered, or the later ones
// would be measured against it.
TEST_F(AlarmTest, RepeatedType1RuleEventsAreFilteredAcrossDevices) {
  const SimDevice other = nvrtest::LayoutDevice("10.0.8.1", 4, 1, 0, 33);
  sim_add_device(&other);
  MessageRecorder otherRecorder;
  const int64_t otherLogin = Subscribe(2, other, &otherRecorder);

  const uint32_t start = Packed(30, 0);
  ASSERT_EQ(Send(loginId_, RuleMessage(1, start)), 1);
  ASSERT_EQ(Send(otherLogin, RuleMessage(5, start + 100)), 1);  // another type leaves the filter
  ASSERT_EQ(Send(otherLogin, RuleMessage(1, start + 2)), 1);    // within 2: dropped
  ASSERT_EQ(Send(otherLogin, RuleMessage(1, start + 5)), 1);    // 3 after the dropped one: sent
  ASSERT_EQ(Send(loginId_, RuleMessage(1, start + 8)), 1);      // 3 after: sent
  // The first device keeps start and start + 8. The second one keeps its type 5 event and start +
  // 5.
  EXPECT_EQ(recorder_.Take().size(), 2u);
  const auto others = otherRecorder.Take();
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].event.alarmCode, 45);
  EXPECT_EQ(others[1].event.alarmCode, 22);
}

struct PlainCase {
  int32_t command;
  uint32_t packedTime;
  int32_t code;
  // False means that the record's time must be zero even if the message holds one.
  bool timed;
};

TEST_F(AlarmTest, PlainEventsCarryTheirCodeAndChannel) {
  const uint32_t time = sim_alarm_pack_time(2027, 1, 2, 3, 4, 5);
  // Among these commands 1151 alone hands its time on, and only if the packed value is not 0. The
  // others leave the time fields at 0 although the same time is in the message.
  const PlainCase cases[] = {{SIM_ALARM_EVENT_1151, time, 71, true},
                             {SIM_ALARM_EVENT_1151, 0, 71, false},
                             {SIM_ALARM_EVENT_1150, time, 83, false},
                             {SIM_ALARM_EVENT_1130, time, 78, false}};
  for (const PlainCase& test : cases) {
    SCOPED_TRACE(test.command);
    ASSERT_EQ(Send(loginId_, PlainEventMessage(test.command, 3, test.packedTime)), 1);
    const auto received = recorder_.Take();
    ASSERT_EQ(received.size(), 1u);
    const EventAlarmRecord& event = received[0].event;
    EXPECT_EQ(event.alarmCode, test.code);
    // Vendor channel 3 less the first channel, 1.
    EXPECT_EQ(event.channelIndex, 2);
    EXPECT_EQ(event.hasPicture, 0);
    EXPECT_EQ(event.time.year, test.timed ? 2027 : 0);
    EXPECT_EQ(event.time.second, test.timed ? 5 : 0);
    const std::string id(event.eventId);
    EXPECT_FALSE(id.empty());
    // These IDs are the running number alone, without the underscore and second number that rule
    // events carry.
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  }
}

// The order is the reverse of a rule event's: the picture arrives before the event it belongs to.
// hasPicture stays 0 in that event and ruleEvent is 0 in the picture record, so a host has to join
// the two by their event ID.
TEST_F(AlarmTest, PictureEventSendsThePictureFirst) {
  const std::vector<uint8_t> picture(3000, 0xAB);
  ASSERT_EQ(Send(loginId_, PictureEventMessage(5, 0, &picture)), 1);
  const auto received = recorder_.Take();
  ASSERT_EQ(received.size(), 2u);
  ASSERT_EQ(received[0].type, NVR_MESSAGE_EVENT_PICTURE);
  ASSERT_EQ(received[1].type, NVR_MESSAGE_EVENT);
  EXPECT_EQ(received[0].picture.ruleEvent, 0);
  EXPECT_EQ(received[0].picture.channelIndex, 4);
  EXPECT_EQ(received[0].pictureBytes, picture);
  EXPECT_STREQ(received[0].picture.eventId, received[1].event.eventId);
  EXPECT_EQ(received[1].event.alarmCode, 13);
  EXPECT_EQ(received[1].event.hasPicture, 0);
  EXPECT_EQ(received[1].event.time.year, 2000);  // a packed time of 0 is unpacked all the same

  // With no picture bytes the event is still sent, alone.
  ASSERT_EQ(Send(loginId_, PictureEventMessage(5, 0, nullptr)), 1);
  const auto alone = recorder_.Take();
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].type, NVR_MESSAGE_EVENT);
}

// The number part of consecutive ids counts up by one (no other event is raised meanwhile).
TEST_F(AlarmTest, EventIdsCountUp) {
  ASSERT_EQ(Send(loginId_, RuleMessage(2, Packed(2, 0), 0, 1, 11)), 1);
  ASSERT_EQ(Send(loginId_, RuleMessage(2, Packed(2, 9), 0, 1, 12)), 1);
  const auto received = recorder_.Take();
  ASSERT_EQ(received.size(), 2u);
  const std::string first(received[0].event.eventId);
  const std::string second(received[1].event.eventId);
  // strtoull stops at the underscore, so this is the running part of the ID without its suffix.
  const unsigned long long number = std::strtoull(first.c_str(), nullptr, 10);
  EXPECT_EQ(first, std::to_string(number) + "_11");
  EXPECT_EQ(second, std::to_string(number + 1) + "_12");
}

// ---- delivery gates ---------------------------------------------------------------------------

TEST_F(AlarmTest, WithoutIvaListenOnlyStatesReachTheHost) {
  const SimDevice other = nvrtest::LayoutDevice("10.0.7.1", 4, 1, 0, 33);
  sim_add_device(&other);
  const LoginRecord login = nvrtest::MakeLogin(other);
  const int64_t loginId = SDK_Login(3, &login, nullptr);
  ASSERT_GE(loginId, 0);
  MessageRecorder recorder;
  ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, &recorder), 0);
  const std::vector<uint8_t> picture(16, 1);
  // Goes in through the listener because this login never opened an alarm channel of its own.
  const auto send = [&](const VendorMessage& message) {
    return sim_alarm_send(SIM_ALARM_FROM_LISTENER, message.command, static_cast<int32_t>(loginId), message.bytes.data(),
                          message.Length());
  };
  ASSERT_EQ(send(RuleMessage(3, Packed(3, 0), 0, 1, 1, &picture)), 1);
  ASSERT_EQ(send(PictureEventMessage(1, 0, &picture)), 1);
  ASSERT_EQ(send(InputMessage(SIM_ALARM_STATE, 1)), 1);
  // Of the three messages only the input alarm comes through: host device 3, input 1, code 2,
  // raised. The rule event and the picture event need SDK_StartIvaListen first.
  ExpectStates(recorder.TakeStates(), {State(3, 1, 2, 1)});
}

// Listening and setting the callback may come in either order. The event sent before the callback
// was set is not stored for later: after two identical sends the recorder holds one event.
TEST_F(AlarmChannelTest, IvaListenBeforeTheCallbackDeliversOnceItIsSet) {
  const int64_t loginId = LoginDefault();
  const IvaListenParams params{0, 0};
  ASSERT_GE(SDK_StartIvaListen(loginId, &params), 0);
  const std::vector<uint8_t> picture(16, 1);
  const VendorMessage rule = RuleMessage(3, Packed(4, 0), 0, 1, 1, &picture);
  ASSERT_EQ(Send(loginId, rule), 1);  // no callback yet: nothing, and no crash
  MessageRecorder recorder;
  ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, &recorder), 0);
  ASSERT_EQ(Send(loginId, rule), 1);
  const auto received = recorder.Take();
  ASSERT_EQ(received.size(), 1u);  // pictures were not asked for
  EXPECT_EQ(received[0].type, NVR_MESSAGE_EVENT);
  EXPECT_EQ(received[0].user, &recorder);
}

// A new callback keeps the flags; a new SDK_StartIvaListen sets the picture flag anew, and events
// stay asked for.
TEST_F(AlarmTest, ANewCallbackKeepsTheFlagsAndTheLastListenSetsPictures) {
  const std::vector<uint8_t> picture(16, 1);
  MessageRecorder next;
  // Takes the place of the earlier callback together with its user pointer. The login does not
  // listen again, yet events and pictures keep coming, now to next.
  ASSERT_EQ(SDK_SetMessCallback(loginId_, &MessageRecorder::Callback, &next), 0);
  ASSERT_EQ(Send(loginId_, RuleMessage(3, Packed(8, 0), 0, 1, 1, &picture)), 1);
  EXPECT_EQ(recorder_.Count(), 0u);
  auto received = next.Take();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].type, NVR_MESSAGE_EVENT);
  EXPECT_EQ(received[1].type, NVR_MESSAGE_EVENT_PICTURE);
  EXPECT_EQ(received[1].user, &next);

  // The second field asks for pictures. Set to 0, the same kind of message gives its event without
  // the picture record.
  const IvaListenParams withoutPictures{0, 0};
  ASSERT_GE(SDK_StartIvaListen(loginId_, &withoutPictures), 0);
  ASSERT_EQ(Send(loginId_, RuleMessage(3, Packed(9, 0), 0, 1, 2, &picture)), 1);
  received = next.Take();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, NVR_MESSAGE_EVENT);
}

// A logout the device refuses keeps the subscription whole, also when the host changes it while
// the device is still answering: the change joins what was there instead of taking its place.
TEST_F(AlarmTest, ARefusedLogoutKeepsTheSubscriptionAndAChangeMadeMeanwhile) {
  struct Case {
    const char* name;
    bool newCallback;  // else a new SDK_StartIvaListen without pictures
  };
  // The simulator takes a plain function and a user pointer, so the hook is a static member that
  // finds its data through the pointer. It runs while SDK_Logout is still inside the vendor call.
  struct DuringLogout {
    static void Hook(int32_t loginId, void* user) {
      auto* during = static_cast<DuringLogout*>(user);
      if (during->newCallback) {
        // The result of the change made in mid-logout is checked as well: the plug-in must accept
        // it although the session may be about to end.
        EXPECT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, during->next), 0);
      } else {
        const IvaListenParams withoutPictures{0, 0};
        EXPECT_GE(SDK_StartIvaListen(loginId, &withoutPictures), 0);
      }
    }
    bool newCallback;
    MessageRecorder* next;
  };
  const std::vector<uint8_t> picture(16, 1);
  const Case cases[] = {{"new callback", true}, {"listen again", false}};
  uint32_t minute = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecorder old;
    MessageRecorder next;
    const int64_t loginId = Subscribe(kHost, nvrtest::DefaultDevice(), &old);
    DuringLogout during{c.newCallback, &next};
    sim_hold_after("NET_DVR_Logout_V30", &DuringLogout::Hook, &during);
    // Makes this one vendor logout fail, so the session lives on and the later SDK_Logout at the
    // end of the case can succeed.
    sim_fail("NET_DVR_Logout_V30", 1, SIM_ERROR_NETWORK);
    EXPECT_EQ(SDK_Logout(loginId), NVR_ERR_LOGOUT);
    // Removes the hook, which points at a local of this round, before the next logout.
    sim_hold_after("NET_DVR_Logout_V30", nullptr, nullptr);

    ASSERT_EQ(Send(loginId, InputMessage(SIM_ALARM_STATE, 1)), 1);
    ASSERT_EQ(Send(loginId, RuleMessage(3, Packed(minute++, 0), 0, 1, 1, &picture)), 1);
    // With a new callback, next receives state, event and picture, because the earlier flags
    // survive. With a new listen, the old callback stays and gets state and event but no picture,
    // because the new request asked for none.
    const auto received = (c.newCallback ? next : old).Take();
    EXPECT_EQ((c.newCallback ? old : next).Count(), 0u);
    std::vector<int32_t> types;
    for (const Received& message : received) types.push_back(message.type);
    const std::vector<int32_t> expected =
        c.newCallback ? std::vector<int32_t>{NVR_MESSAGE_ALARM_STATE, NVR_MESSAGE_EVENT, NVR_MESSAGE_EVENT_PICTURE}
                      : std::vector<int32_t>{NVR_MESSAGE_ALARM_STATE, NVR_MESSAGE_EVENT};
    EXPECT_EQ(types, expected);
    ASSERT_EQ(SDK_Logout(loginId), 0);
  }
}

// A listen that comes while its session is logging out leaves nothing to a later session that gets
// the same login ID: there the host asks for events by listening again.
TEST_F(AlarmTest, AListenDuringItsLogoutLeavesNoFlagsToTheNextSessionOfTheId) {
  struct DuringLogout {
    static void Hook(int32_t loginId, void* /*user*/) {
      const IvaListenParams params{0, 1};
      SDK_StartIvaListen(loginId, &params);
    }
  };
  // The listen arrives after the vendor has been asked to log out but before SDK_Logout returns.
  sim_hold_after("NET_DVR_Logout_V30", &DuringLogout::Hook, nullptr);
  ASSERT_EQ(SDK_Logout(loginId_), 0);
  sim_hold_after("NET_DVR_Logout_V30", nullptr, nullptr);

  // Without this the new login could get another ID, and the test would say nothing about
  // leftovers of the old one.
  sim_force_next_login_id(static_cast<int32_t>(loginId_));
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  ASSERT_EQ(SDK_Login(kHost, &login, nullptr), loginId_);
  MessageRecorder next;
  ASSERT_EQ(SDK_SetMessCallback(loginId_, &MessageRecorder::Callback, &next), 0);
  const std::vector<uint8_t> picture(16, 1);
  const auto fromListener = [&](const VendorMessage& message) {
    return sim_alarm_send(SIM_ALARM_FROM_LISTENER, message.command, static_cast<int32_t>(loginId_),
                          message.bytes.data(), message.Length());
  };
  // The rule event must vanish, as the new session has not listened yet. The input alarm after it
  // is delivered, which shows that the new callback itself works.
  ASSERT_EQ(fromListener(RuleMessage(3, Packed(20, 0), 0, 1, 1, &picture)), 1);
  ASSERT_EQ(fromListener(InputMessage(SIM_ALARM_STATE, 1)), 1);
  ExpectStates(next.TakeStates(), {State(kHost, 1, 2, 1)});

  const IvaListenParams params{0, 1};
  ASSERT_GE(SDK_StartIvaListen(loginId_, &params), 0);
  ASSERT_EQ(fromListener(RuleMessage(3, Packed(21, 0), 0, 1, 2, &picture)), 1);
  // Once the new session has listened for itself, the event and its picture both arrive.
  EXPECT_EQ(next.Take().size(), 2u);
}

// The callback's login is the ID's low 32 bits, sign-extended.
TEST_F(AlarmTest, AWideLoginIdSetsTheCallbackOfItsLow32Bits) {
  MessageRecorder next;
  // Adding 2^32 leaves the low 32 bits as they were, so this replaces the callback of loginId_
  // itself.
  ASSERT_EQ(SDK_SetMessCallback(loginId_ + (int64_t{1} << 32), &MessageRecorder::Callback, &next), 0);
  ASSERT_EQ(Send(loginId_, InputMessage(SIM_ALARM_STATE, 2)), 1);
  EXPECT_EQ(recorder_.Count(), 0u);
  ExpectStates(next.TakeStates(), {State(kHost, 2, 2, 1)});
  // Accepted although the low 32 bits read as a negative number, whereas -1 is refused, and so is
  // a null callback for a valid login.
  EXPECT_EQ(SDK_SetMessCallback(0x80000000, &MessageRecorder::Callback, &next), 0);
  EXPECT_EQ(SDK_SetMessCallback(-1, &MessageRecorder::Callback, &next), NVR_FAILED);
  EXPECT_EQ(SDK_SetMessCallback(loginId_, nullptr, &next), NVR_FAILED);
  ASSERT_EQ(Send(loginId_, InputMessage(SIM_ALARM_STATE, 2)), 1);
  EXPECT_EQ(next.TakeStates().size(), 1u);  // the refused calls changed nothing
}

// Two ways to have no recipient: a session logged in for host device 0, and a login ID with a
// callback but no session. Each message kind is still answered with 1 in both cases and reaches
// nobody.
TEST_F(AlarmChannelTest, HostDeviceZeroAndUnknownLoginsReceiveNothing) {
  const int64_t loginId = LoginDefault(0);
  MessageRecorder recorder;
  ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, &recorder), 0);
  const IvaListenParams params{0, 1};
  ASSERT_GE(SDK_StartIvaListen(loginId, &params), 0);
  const int32_t unknown = static_cast<int32_t>(loginId) + 1;
  // Setting a callback succeeds without a session behind the ID, so success here does not mean
  // that alarms will follow.
  ASSERT_EQ(SDK_SetMessCallback(unknown, &MessageRecorder::Callback, &recorder), 0);
  const std::vector<uint8_t> picture(16, 1);
  const VendorMessage messages[] = {InputMessage(SIM_ALARM_STATE, 1),
                                    ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, StatesAt(64, {0})),
                                    RuleMessage(3, Packed(5, 0), 0, 1, 1, &picture),
                                    PictureEventMessage(1, 0, &picture), PlainEventMessage(SIM_ALARM_EVENT_1130, 1)};
  for (const VendorMessage& message : messages) {
    EXPECT_EQ(Send(loginId, message), 1);
    EXPECT_EQ(sim_alarm_send(SIM_ALARM_FROM_LISTENER, message.command, unknown, message.bytes.data(), message.Length()),
              1);
  }
  EXPECT_EQ(recorder.Count(), 0u);
}

// State records carry the low 32 bits of the host device id, sign-extended, and are sent only
// while those are positive; events carry the whole id and are sent while it is positive.
TEST_F(AlarmChannelTest, StatesCarryTheHostDeviceIdsLow32BitsAndEventsAllOfIt) {
  struct Case {
    int64_t hostDeviceId;
    std::optional<int64_t> stateDevice;  // empty: no state record
    bool event;
  };
  // The low half decides on states: 2^32 + 7 gives device 7, 2^32 alone gives 0 and no state,
  // 0xFFFFFFFF gives -1 and no state. As whole numbers these are positive, so their events are
  // sent. For -5 neither is sent.
  const Case cases[] = {{(int64_t{1} << 32) + 7, 7, true},
                        {int64_t{1} << 32, std::nullopt, true},
                        {0xFFFFFFFF, std::nullopt, true},
                        {0x80000000, std::nullopt, true},
                        {0x7FFFFFFF, 0x7FFFFFFF, true},
                        {-5, std::nullopt, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.hostDeviceId);
    const int64_t loginId = LoginDefault(test.hostDeviceId);
    ASSERT_GE(loginId, 0);
    MessageRecorder recorder;
    ASSERT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, &recorder), 0);
    const IvaListenParams params{0, 1};
    ASSERT_GE(SDK_StartIvaListen(loginId, &params), 0);
    ASSERT_EQ(Send(loginId, InputMessage(SIM_ALARM_STATE, 3)), 1);
    ASSERT_EQ(Send(loginId, PlainEventMessage(SIM_ALARM_EVENT_1150, 1)), 1);
    const auto received = recorder.Take();
    // Counts the records this case expects as it checks them, states before events. The comparison
    // with the total at the end then catches any record too many.
    size_t next = 0;
    if (test.stateDevice) {
      ASSERT_GT(received.size(), next);
      ASSERT_EQ(received[next].type, NVR_MESSAGE_ALARM_STATE);
      EXPECT_EQ(received[next++].state.hostDeviceId, *test.stateDevice);
    }
    if (test.event) {
      ASSERT_GT(received.size(), next);
      ASSERT_EQ(received[next].type, NVR_MESSAGE_EVENT);
      EXPECT_EQ(received[next++].event.hostDeviceId, test.hostDeviceId);
    }
    EXPECT_EQ(received.size(), next);
    ASSERT_EQ(SDK_Logout(loginId), 0);
  }
}

// Both routes lead to the same translation, and the message arrives once although this login also
// has an alarm channel open.
TEST_F(AlarmTest, ListenerMessagesReachTheHostToo) {
  const VendorMessage message = InputMessage(SIM_ALARM_STATE_V40, 7);
  ASSERT_EQ(sim_alarm_send(SIM_ALARM_FROM_LISTENER, message.command, static_cast<int32_t>(loginId_),
                           message.bytes.data(), message.Length()),
            1);
  ExpectStates(recorder_.TakeStates(), {State(kHost, 7, 2, 1)});
}

TEST_F(AlarmTest, InStreamingModeTheRecorderRaisesMotionAndRuleEvents) {
  sim_alarm_stream(1, 5);
  // Waits for a few records and not a fixed time, then stops the stream before any assertion can
  // leave the test, so that it never runs on into the next one.
  const bool raised = nvrtest::WaitUntil([&] { return recorder_.Count() >= 4; });
  sim_alarm_stream(0, 0);
  ASSERT_TRUE(raised);
  bool motion = false;
  bool rule = false;
  for (const Received& message : recorder_.Take()) {
    motion = motion || (message.type == NVR_MESSAGE_ALARM_STATE && message.state.alarmCode == 3);
    rule = rule || (message.type == NVR_MESSAGE_EVENT && message.event.alarmCode == 68);
  }
  EXPECT_TRUE(motion);
  EXPECT_TRUE(rule);
  // Read after Take has emptied the recorder, so it counts only records that came late. The number
  // must then hold still for the 30 ms that follow.
  const size_t after = recorder_.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(recorder_.Count(), after);  // streaming has stopped
}

// The event's callback shuts the plug-in down while the same vendor message still has a picture to
// deliver. A picture sent after that would call the hook again and raise the count to 2.
TEST_F(AlarmTest, TheCallbackMayCleanThePluginUp) {
  std::atomic<int> cleanUps{0};
  recorder_.SetHook([&](int32_t) {
    if (cleanUps++ == 0) {
      // Keeps what the clean-up prints out of the test's own output.
      testing::internal::CaptureStdout();
      SDK_CleanUp();
      testing::internal::GetCapturedStdout();
    }
  });
  const std::vector<uint8_t> picture(64, 3);
  ASSERT_EQ(Send(loginId_, RuleMessage(3, Packed(7, 0), 0, 1, 1, &picture)), 1);
  EXPECT_EQ(cleanUps.load(), 1);  // the picture of the event found the plug-in stopped
  EXPECT_EQ(sim_initialised(), 0);
}

// ---- short and hostile messages ---------------------------------------------------------------

struct LengthCase {
  const char* name;
  VendorMessage message;
  uint32_t needed;  // the shortest stated length that is translated
};

// The simulator hands the plug-in a buffer of exactly the stated length, so a read past it is an
// AddressSanitizer error as well as a wrong result.
TEST_F(AlarmTest, AMessageShorterThanItsKindNeedsIsDropped) {
  const std::vector<uint8_t> picture(8, 9);
  // The kinds that hold back steady alarms each use a code of their own here: motion 3, video loss
  // 1, disk error 6. No case can therefore be silenced by an earlier one on this shared login.
  const LengthCase cases[] = {
      {"0x1100 input", InputMessage(SIM_ALARM_STATE, 3), 8},
      {"0x1100 disk full", EntriesMessage(SIM_ALARM_STATE, SIM_KIND_DISK_FULL, {}), 4},
      {"0x1100 motion", ChannelMessage(SIM_ALARM_STATE, SIM_KIND_MOTION, StatesAt(16, {2})), 152},
      {"0x4000 input", InputMessage(SIM_ALARM_STATE_V40, 3), 8},
      {"0x4000 video loss", ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_VIDEO_LOSS, StatesAt(64, {33})), 232},
      {"0x4000 disk error", EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_DISK_ERROR, StatesAt(33, {31})), 264},
      {"0x4000 illegal access", EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_ILLEGAL_ACCESS, {}), 4},
      {"0x1102", RuleMessage(2, Packed(6, 0), 0, 1, 1, &picture), 352},
      {"0x1151", PlainEventMessage(SIM_ALARM_EVENT_1151, 1, Packed(6, 1)), 164},
      {"0x1150", PlainEventMessage(SIM_ALARM_EVENT_1150, 1), 155},
      {"0x1130", PlainEventMessage(SIM_ALARM_EVENT_1130, 1), 151},
      {"0x4010", PictureEventMessage(1, 0, &picture), 912},
  };
  for (const LengthCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Tries an empty message, one of 3 bytes and one a single byte short of the limit. Where 4
    // bytes are needed the last two are the same.
    for (uint32_t length : {0u, 3u, test.needed - 1}) {
      ASSERT_EQ(Send(loginId_, test.message, length), 1);
      EXPECT_EQ(recorder_.Count(), 0u) << "length " << length;
    }
    // Exactly the needed length must work. For held-back kinds it also shows that the short
    // messages before it were not noted as reported.
    ASSERT_EQ(Send(loginId_, test.message, test.needed), 1);
    EXPECT_GE(recorder_.Take().size(), 1u);
  }
}

// Checks three kinds of memory: the state tables, the type 1 filter and the event counter. Had the
// short event at start + 3 been noted, start + 5 would be only 2 later and be dropped. Had it used
// up a number, the second ID would be first + 2.
TEST_F(AlarmTest, ADroppedMessageChangesNoStateFilterOrCounter) {
  const VendorMessage motion = ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, StatesAt(64, {1}));
  ASSERT_EQ(Send(loginId_, motion, 231), 1);
  ASSERT_EQ(Send(loginId_, motion), 1);  // still a rise: the short one left the table alone
  ExpectStates(recorder_.TakeStates(), {State(kHost, 1, 3, 1)});

  const uint32_t start = Packed(40, 0);
  ASSERT_EQ(Send(loginId_, RuleMessage(1, start, 0, 1, 1)), 1);
  ASSERT_EQ(Send(loginId_, RuleMessage(1, start + 3, 0, 1, 2), 351), 1);  // dropped: filter unchanged
  ASSERT_EQ(Send(loginId_, RuleMessage(1, start + 5, 0, 1, 3)), 1);       // 5 after the first: sent
  const auto received = recorder_.Take();
  ASSERT_EQ(received.size(), 2u);
  const unsigned long long first = std::strtoull(received[0].event.eventId, nullptr, 10);
  EXPECT_EQ(std::string(received[1].event.eventId), std::to_string(first + 1) + "_3");
}

// The stated length of 4096 would be enough for this message, so it is the null pointer and not
// the length that must stop the first call. The second has a valid buffer but no alarm source, and
// so no login to deliver to.
TEST_F(AlarmTest, NullBufferOrAlarmSourceIsDropped) {
  const VendorMessage message = InputMessage(SIM_ALARM_STATE, 1);
  EXPECT_EQ(sim_alarm_send(SIM_ALARM_FROM_CHANNEL, message.command, static_cast<int32_t>(loginId_), nullptr, 4096), 1);
  EXPECT_EQ(sim_alarm_send(SIM_ALARM_FROM_CHANNEL | SIM_ALARM_NO_ALARMER, message.command,
                           static_cast<int32_t>(loginId_), message.bytes.data(), message.Length()),
            1);
  EXPECT_EQ(recorder_.Count(), 0u);
}

// ---- threads ----------------------------------------------------------------------------------

// Three devices, two threads each: one toggles motion, the other video loss on channel 0, so that
// every state message gives one record and both threads change the same device's tables.
TEST_F(AlarmTest, AlarmsFromSeveralVendorThreadsAtOnce) {
  constexpr int kDevices = 3;
  constexpr int kRounds = 40;
  MessageRecorder recorders[kDevices];
  int64_t logins[kDevices] = {};
  for (int d = 0; d < kDevices; ++d) {
    const std::string address = "10.0.6." + std::to_string(d + 1);
    const SimDevice device = nvrtest::LayoutDevice(address.c_str(), 16, 1, 0, 33);
    sim_add_device(&device);
    logins[d] = Subscribe(10 + d, device, &recorders[d]);
  }
  std::vector<std::thread> senders;
  for (int t = 0; t < 2 * kDevices; ++t) {
    senders.emplace_back([&, t] {
      // Threads 0 and 1 serve device 0, threads 2 and 3 device 1, and so on; the even one sends
      // motion and the odd one video loss.
      const int64_t loginId = logins[t / 2];
      const uint32_t kind = t % 2 == 0 ? SIM_KIND_MOTION : SIM_KIND_VIDEO_LOSS;
      for (int round = 0; round < kRounds; ++round) {
        // Starts with a rise and changes in each round, so that no message is held back as steady
        // and each yields a record.
        const uint8_t value = round % 2 == 0 ? 1 : 0;
        EXPECT_EQ(Send(loginId, ChannelMessage(SIM_ALARM_STATE_V40, kind, StatesAt(64, {0}, value))), 1);
        EXPECT_EQ(Send(loginId, PlainEventMessage(SIM_ALARM_EVENT_1150, 1)), 1);
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (int d = 0; d < kDevices; ++d) {
    SCOPED_TRACE(d);
    const auto received = recorders[d].Take();
    // Two threads of 40 rounds, each with one state and one event, make 160 records per device.
    // Fewer would mean a lost change, more a record sent twice.
    EXPECT_EQ(received.size(), size_t{4} * kRounds);
    for (int32_t code : {1, 3}) {
      // Each code is sent by a single thread, so its records must arrive as 1, 0, 1, 0 even though
      // the two codes may mix in any order. A repeated value would show a damaged table or swapped
      // deliveries.
      int64_t expected = 1;
      for (const Received& message : received) {
        if (message.type != NVR_MESSAGE_ALARM_STATE || message.state.alarmCode != code) continue;
        EXPECT_EQ(message.state.hostDeviceId, 10 + d);
        EXPECT_EQ(message.state.value, expected);
        expected = 1 - expected;
      }
    }
  }
}

// The hook calls back into the plug-in on the vendor's thread, which would hang if a lock were
// held around the callback. Meanwhile the main thread logs the same session out, so the two also
// meet at the end.
TEST_F(AlarmTest, TheCallbackMayCallThePluginAndALogoutMayRaceAlarms) {
  std::atomic<int> calls{0};
  recorder_.SetHook([&](int32_t) {
    ++calls;
    SDK_SetMessCallback(loginId_, &MessageRecorder::Callback, &recorder_);
    const IvaListenParams params{0, 1};
    const int64_t handle = SDK_StartIvaListen(loginId_, &params);
    // The listen fails once the session has gone, and then there is no handle to close.
    if (handle >= 0) SDK_StopListen(0, handle);
  });
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (int round = 0; !stop; ++round) {
      Send(loginId_, ChannelMessage(SIM_ALARM_STATE_V40, SIM_KIND_MOTION, StatesAt(64, {0}, round % 2 == 0)));
      Send(loginId_, PlainEventMessage(SIM_ALARM_EVENT_1150, 1));
    }
  });
  // Waits until the callback has run twenty times, so that the logout falls into a busy stream of
  // alarms.
  ASSERT_TRUE(nvrtest::WaitUntil([&] { return calls.load() >= 20; }));
  EXPECT_EQ(SDK_Logout(loginId_), 0);
  stop = true;
  sender.join();
  // Discards what arrived up to the logout, so that the count below covers only the last message.
  recorder_.Take();
  Send(loginId_, InputMessage(SIM_ALARM_STATE, 1));
  EXPECT_EQ(recorder_.Count(), 0u);  // the device is gone with its session
}


// Once SDK_Logout or a new SDK_SetMessCallback has returned, the old callback is not running and is
// not called again, while a vendor thread goes on delivering.
TEST_F(AlarmTest, NoOldCallbackRunsOnceItsLogoutOrReplacementHasReturned) {
  struct Case {
    const char* name;
    bool logout;
  };
  const Case cases[] = {{"logout", true}, {"new callback", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimDevice device = nvrtest::LayoutDevice(c.logout ? "10.0.7.1" : "10.0.7.2", 4, 0, 0, 4);
    sim_add_device(&device);
    MessageRecorder old;
    const int64_t loginId = Subscribe(20, device, &old);
    std::atomic<bool> inside{false};
    std::atomic<bool> returned{false};
    std::atomic<int> late{0};
    // Checks twice, on entry for a call that starts too late and after the sleep for one that was
    // still running when the stopping call returned. Either adds to late.
    old.SetHook([&](int32_t) {
      if (returned.load()) ++late;
      inside = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widens the window of a stop
      if (returned.load()) ++late;
    });
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      while (!stop) Send(loginId, InputMessage(SIM_ALARM_STATE, 1));
    });
    // Makes sure that a callback has been entered before the stop, so that the stop has a chance
    // to meet a running one.
    ASSERT_TRUE(nvrtest::WaitUntil([&] { return inside.load(); }));
    MessageRecorder next;
    if (c.logout) {
      EXPECT_EQ(SDK_Logout(loginId), 0);
    } else {
      EXPECT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, &next), 0);
    }
    // Set directly after SDK_Logout or SDK_SetMessCallback has returned; from here on the old
    // callback must be neither running nor called.
    returned = true;
    if (!c.logout) {
      // Shows that the vendor thread is still delivering, so the old callback's silence is not
      // merely a lack of alarms.
      EXPECT_TRUE(nvrtest::WaitUntil([&] { return next.Count() >= 3; }));
    }
    stop = true;
    // The thread uses locals of this round, so it has to end before they do.
    sender.join();
    EXPECT_EQ(late.load(), 0);
    if (!c.logout) SDK_Logout(loginId);
  }
}

// A message of many states whose first record's callback logs out, replaces the callback or cleans
// the plug-in up: the old callback gets no further record of it once that call has returned.
TEST_F(AlarmTest, NoStateOfAMessageFollowsALogoutNewCallbackOrCleanUpFromInside) {
  enum class Action { kLogout, kNewCallback, kCleanUp };
  struct Case {
    const char* name;
    Action action;
    // The tamper message gives 12 records. The old callback takes the first and replaces itself,
    // so 12 - 1 = 11 go to the new one; after a logout or clean-up there are none.
    size_t toNext;  // the records the new callback gets
  };
  // The clean-up last: the plug-in stays stopped.
  const Case cases[] = {
      {"logout", Action::kLogout, 0}, {"new callback", Action::kNewCallback, 11}, {"clean-up", Action::kCleanUp, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageRecorder old;
    MessageRecorder next;
    const int64_t loginId = Subscribe(kHost, nvrtest::DefaultDevice(), &old);
    // Runs on the thread that is delivering the message, so the call it makes must not wait for
    // that same delivery to finish.
    old.SetHook([&](int32_t) {
      switch (c.action) {
        case Action::kLogout:
          EXPECT_EQ(SDK_Logout(loginId), 0);
          return;
        case Action::kNewCallback:
          EXPECT_EQ(SDK_SetMessCallback(loginId, &MessageRecorder::Callback, &next), 0);
          return;
        case Action::kCleanUp:
          testing::internal::CaptureStdout();
          EXPECT_EQ(SDK_CleanUp(), 0);
          testing::internal::GetCapturedStdout();
          return;
      }
    });
    // One message is enough: the hook acts on its first record while the others are still to be
    // sent.
    ASSERT_EQ(Send(loginId, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_TAMPER, StatesAt(16, {1}))), 1);
    EXPECT_EQ(old.TakeStates().size(), 1u);  // of the 12 the first tamper message reports
    EXPECT_EQ(next.TakeStates().size(), c.toNext);
    if (c.action == Action::kNewCallback) {
      // Only this case still has a session; the logout case ended its own, and the clean-up
      // stopped the plug-in.
      EXPECT_EQ(SDK_Logout(loginId), 0);
    }
  }
}

// Two vendor threads whose callbacks both log their login out: neither waits for the other.
TEST_F(AlarmTest, LogoutsFromInsideTwoCallbacksAtOnceReturn) {
  std::atomic<int> logouts{0};
  std::atomic<int> inside{0};
  recorder_.SetHook([&](int32_t) {
    ++inside;
    // Holds each callback until both are inside, so that the two logouts overlap. The limit of two
    // seconds lets the test go on if the second callback does not come in time.
    nvrtest::WaitUntil([&] { return inside.load() >= 2; }, std::chrono::seconds(2));
    // The result is ignored, since both callbacks log out the same login. What counts is that both
    // calls return, which the counter and the joins show.
    SDK_Logout(loginId_);
    ++logouts;
  });
  std::thread senders[2];
  for (std::thread& sender : senders) sender = std::thread([&] { Send(loginId_, InputMessage(SIM_ALARM_STATE, 1)); });
  for (std::thread& sender : senders) sender.join();
  EXPECT_EQ(logouts.load(), 2);
  Send(loginId_, InputMessage(SIM_ALARM_STATE, 1));
  EXPECT_EQ(logouts.load(), 2);  // logged out: nothing more is delivered
}

}  // namespace
