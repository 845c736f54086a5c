// The alarm rules that depend on time and on the run of the event counter, with the plug-in's
// code linked in so that its clock and counter can be set: steady alarms repeated after more than
// ten seconds, the quiet repeat of code 4, and the wrap of event ids.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "alarm/event_id.h"
#include "alarm_support.h"
#include "core/clock.h"

namespace {

using nvrtest::ChannelMessage;
using nvrtest::ExpectStates;
using nvrtest::Send;
using nvrtest::State;
using nvrtest::StatesAt;
using nvrtest::VendorMessage;

constexpr int64_t kHost = nvrtest::AlarmTest::kHostDevice;

std::atomic<int64_t> g_now{1800000000};

int64_t FakeNow() { return g_now.load(); }

class AlarmRulesTest : public nvrtest::AlarmTest {
 protected:
  void SetUp() override {
    core::SetWallClock(&FakeNow);
    AlarmTest::SetUp();
  }
  void TearDown() override {
    AlarmTest::TearDown();
    core::SetWallClock(nullptr);
  }
  static void Advance(int64_t seconds) { g_now += seconds; }
};

struct RepeatCase {
  const char* name;
  uint32_t kind;
  int32_t code;
};

TEST_F(AlarmRulesTest, ASteadyAlarmIsRepeatedOnlyAfterMoreThanTenSeconds) {
  const RepeatCase cases[] = {{"video loss", SIM_KIND_VIDEO_LOSS, 1}, {"motion", SIM_KIND_MOTION, 3}};
  for (const RepeatCase& test : cases) {
    SCOPED_TRACE(test.name);
    const VendorMessage active = ChannelMessage(SIM_ALARM_STATE, test.kind, StatesAt(16, {3}));
    const VendorMessage quiet = ChannelMessage(SIM_ALARM_STATE, test.kind, StatesAt(16, {}));
    ASSERT_EQ(Send(loginId_, active), 1);
    Advance(5);
    ASSERT_EQ(Send(loginId_, active), 1);  // 5 s: held back
    ExpectStates(recorder_.TakeStates(), {State(kHost, 3, test.code, 1)});
    Advance(5);
    ASSERT_EQ(Send(loginId_, active), 1);  // 10 s since the report: still held back
    EXPECT_TRUE(recorder_.TakeStates().empty());
    Advance(1);
    ASSERT_EQ(Send(loginId_, active), 1);  // 11 s: repeated
    ExpectStates(recorder_.TakeStates(), {State(kHost, 3, test.code, 1)});
    ASSERT_EQ(Send(loginId_, quiet), 1);  // a fall at once
    ExpectStates(recorder_.TakeStates(), {State(kHost, 3, test.code, 0)});
    Advance(30);
    ASSERT_EQ(Send(loginId_, quiet), 1);  // a quiet channel is not repeated
    EXPECT_TRUE(recorder_.TakeStates().empty());
  }
}

// Code 4 repeats every channel it looks at, quiet ones too, more than ten seconds after its last
// report; the recorder has 4 analog and 8 IP channels.
TEST_F(AlarmRulesTest, TamperRepeatsItsQuietStateToo) {
  const VendorMessage tamper = ChannelMessage(SIM_ALARM_STATE, SIM_KIND_TAMPER, StatesAt(16, {3}));
  const VendorMessage quiet = ChannelMessage(SIM_ALARM_STATE, SIM_KIND_TAMPER, StatesAt(16, {}));
  ASSERT_EQ(Send(loginId_, tamper), 1);
  EXPECT_EQ(recorder_.TakeStates().size(), 12u);  // at login no channel was ever reported
  Advance(10);
  ASSERT_EQ(Send(loginId_, quiet), 1);
  ExpectStates(recorder_.TakeStates(), {State(kHost, 3, 4, 0)});
  Advance(1);
  ASSERT_EQ(Send(loginId_, quiet), 1);  // 11 s for the other eleven, 1 s for channel 3
  const auto repeated = recorder_.TakeStates();
  ASSERT_EQ(repeated.size(), 11u);
  for (const AlarmStateRecord& record : repeated) {
    EXPECT_NE(record.index, 3);
    EXPECT_EQ(record.value, 0);
  }
  Advance(11);
  ASSERT_EQ(Send(loginId_, quiet), 1);
  EXPECT_EQ(recorder_.TakeStates().size(), 12u);
}

TEST_F(AlarmRulesTest, TheRepeatIsTimedFromTheLastReportOfEachChannel) {
  ASSERT_EQ(Send(loginId_, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_MOTION, StatesAt(16, {0}))), 1);
  Advance(6);
  ASSERT_EQ(Send(loginId_, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_MOTION, StatesAt(16, {0, 1}))), 1);
  Advance(6);  // 12 s for channel 0, 6 s for channel 1
  ASSERT_EQ(Send(loginId_, ChannelMessage(SIM_ALARM_STATE, SIM_KIND_MOTION, StatesAt(16, {0, 1}))), 1);
  ExpectStates(recorder_.TakeStates(), {State(kHost, 0, 3, 1), State(kHost, 1, 3, 1), State(kHost, 0, 3, 1)});
}

TEST_F(AlarmRulesTest, Code6NeverRepeatsASteadyValue) {
  const VendorMessage disk = nvrtest::EntriesMessage(SIM_ALARM_STATE_V40, SIM_KIND_DISK_ERROR, StatesAt(33, {1}));
  ASSERT_EQ(Send(loginId_, disk), 1);
  Advance(3600);
  ASSERT_EQ(Send(loginId_, disk), 1);
  ExpectStates(recorder_.TakeStates(), {State(kHost, 1, 6, 1)});
}

TEST_F(AlarmRulesTest, EventNumbersWrapAfterOneMoreThan1048576) {
  alarms::SetEventCounter(alarms::kEventCounterWrap);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(Send(loginId_, nvrtest::RuleMessage(2, 1000 + 10 * i, 0, 1, i)), 1);
  const auto received = recorder_.Take();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_STREQ(received[0].event.eventId, "1048576_0");
  EXPECT_STREQ(received[1].event.eventId, "1048577_1");
  EXPECT_STREQ(received[2].event.eventId, "0_2");
  EXPECT_STREQ(received[3].event.eventId, "1_3");
}

TEST_F(AlarmRulesTest, OtherEventIdsAreTheNumberFollowedByMillisecondsSinceLoad) {
  alarms::SetEventCounter(77);
  ASSERT_EQ(Send(loginId_, nvrtest::PlainEventMessage(SIM_ALARM_EVENT_1130, 1)), 1);
  const auto received = recorder_.Take();
  ASSERT_EQ(received.size(), 1u);
  const std::string id(received[0].event.eventId);
  ASSERT_GT(id.size(), 2u);
  EXPECT_EQ(id.substr(0, 2), "77");
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
}

}  // namespace
