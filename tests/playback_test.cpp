// Playback by time and its position reports, driven through the exports against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_playback.h"
#include "local_zone.h"
#include "media_support.h"
#include "plugin_fixture.h"
#include "stop_waits.h"

// The simulator's own vendor entry point, to end a session without the plug-in.
extern "C" int32_t NET_DVR_StopPlayBack(int32_t playHandle);

namespace {

using nvrtest::WaitUntil;

using Clock = std::chrono::steady_clock;



HostTime MakeTime(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second) {
  HostTime time{};
  time.unused = 0x5555;
  time.year = year;
  time.month = month;
  time.day = day;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  return time;
}

// Seconds since 1970 of a local calendar time, daylight saving as the C library has it then.
int64_t LocalEpoch(const HostTime& time) {
  std::tm calendar{};
  calendar.tm_year = static_cast<int>(time.year - 1900);
  calendar.tm_mon = static_cast<int>(time.month - 1);
  calendar.tm_mday = static_cast<int>(time.day);
  calendar.tm_hour = static_cast<int>(time.hour);
  calendar.tm_min = static_cast<int>(time.minute);
  calendar.tm_sec = static_cast<int>(time.second);
  calendar.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&calendar));
}

using nvrtest::LocalZone;

using DataBlock = nvrtest::DataBlock;
using HostSink = nvrtest::MediaSink<PlaybackPosRecord, NVR_MEDIA_PLAYBACK_DATA, NVR_MEDIA_PLAYBACK_POSITION>;

SimPlaybackState StateOf(int64_t handle) {
  SimPlaybackState state{};
  EXPECT_EQ(sim_playback_state(static_cast<int32_t>(handle), &state), 0);
  return state;
}

std::vector<simclient::Call> Controls(uint32_t code) {
  std::vector<simclient::Call> calls;
  for (simclient::Call& call : simclient::Calls("NET_DVR_PlayBackControl_V40")) {
    if (call.Int("code") == code) calls.push_back(std::move(call));
  }
  return calls;
}

// Journal indexes of the position queries (code 13) of one handle, from `from` on.
std::vector<int32_t> PositionQueries(int64_t handle, int32_t from = 0) {
  std::vector<int32_t> indexes;
  const int32_t size = sim_journal_size();
  for (int32_t index = from; index < size; ++index) {
    const simclient::Call call = simclient::Entry(index);
    if (call.name == "NET_DVR_PlayBackControl" && call.Int("code") == 13 && call.Int("handle") == handle)
      indexes.push_back(index);
  }
  return indexes;
}

class PlaybackTest : public nvrtest::PluginTest {
 protected:
  void SetUp() override {
    nvrtest::PluginTest::SetUp();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
  }

  int64_t Start(int64_t playbackId, HostSink* sink, int64_t channelIndex = 0) {
    return SDK_StartPlayBackByTimeEx(playbackId, loginId_, channelIndex, 0, &start_, &stop_, nullptr,
                                     &HostSink::OnPosition, sink, &HostSink::OnData, sink);
  }

  // Whether the position worker still asks for `handle` in a whole pass that began after journal
  // index `from`. Between the witness's second and third queries from there lies exactly one
  // query of every playback listed at that time, whether it sorts before or after the witness;
  // the first query may still belong to a pass that copied the list before `from`.
  bool PolledInAWholePassAfter(int64_t handle, int64_t witness, int32_t from) {
    std::vector<int32_t> queries;
    EXPECT_TRUE(WaitUntil([&] { return (queries = PositionQueries(witness, from)).size() >= 3; }));
    if (queries.size() < 3) return true;
    for (int32_t index : PositionQueries(handle, queries[1])) {
      if (index < queries[2]) return true;
    }
    return false;
  }

  int64_t loginId_ = -1;
  HostTime start_ = MakeTime(2024, 5, 1, 10, 0, 0);
  HostTime stop_ = MakeTime(2024, 5, 1, 11, 0, 0);
};

// ---- start ------------------------------------------------------------------------------------

TEST_F(PlaybackTest, StartSendsTheRequestSetsTheDataCallbackAndStarts) {
  HostSink sink;
  int window = 0;
  sim_journal_clear();
  const int64_t handle = SDK_StartPlayBackByTimeEx(0x1234'5678, loginId_, 4, 0x1102, &start_, &stop_, &window,
                                                   &HostSink::OnPosition, &sink, &HostSink::OnData, &sink);
  ASSERT_GE(handle, 0);

  const auto requests = simclient::Calls("NET_DVR_PlayBackByTime_V40");
  ASSERT_EQ(requests.size(), 1u);
  const simclient::Call& request = requests[0];
  ASSERT_EQ(request.record.size(), 168u);
  EXPECT_EQ(request.Int("login"), loginId_);
  EXPECT_EQ(request.U32At(0), 168u);
  EXPECT_EQ(request.U32At(4), 72u);
  EXPECT_EQ(request.U32At(40), 33u);  // index 4: the first IP channel
  const uint32_t expectedTimes[] = {2024, 5, 1, 10, 0, 0, 2024, 5, 1, 11, 0, 0};
  for (size_t field = 0; field < 12; ++field) EXPECT_EQ(request.U32At(76 + 4 * field), expectedTimes[field]) << field;
  EXPECT_EQ(request.U64At(128), reinterpret_cast<uintptr_t>(&window));
  EXPECT_EQ(request.record[139], 0x02);
  for (size_t offset : {8u, 44u, 124u, 136u, 140u, 167u}) EXPECT_EQ(request.record[offset], 0) << offset;

  const auto callbacks = simclient::Calls("NET_DVR_SetPlayDataCallBack");
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].Int("handle"), handle);
  EXPECT_EQ(callbacks[0].Int("user"), 0x1234'5678);
  ASSERT_EQ(Controls(1).size(), 1u);
  EXPECT_EQ(Controls(1)[0].Int("handle"), handle);
  EXPECT_EQ(Controls(1)[0].Int("inputSize"), 0);

  const SimPlaybackState state = StateOf(handle);
  EXPECT_EQ(state.started, 1);
  EXPECT_EQ(state.channel, 33);
  EXPECT_EQ(SDK_StopPlayBack(handle, 0x1234'5678), 0);
}

TEST_F(PlaybackTest, StartRefusalsAndRejectedArguments) {
  HostSink sink;
  struct Case {
    const char* name;
    int64_t playbackId;
    int64_t loginId;
    int64_t channelIndex;
    bool nullStart;
    bool nullStop;
    bool vendorRefuses;
    int64_t expected;
    bool reachesVendor;
  };
  const Case cases[] = {
      {"vendor refuses", 1, loginId_, 0, false, false, true, NVR_ERR_START_PLAYBACK, true},
      {"null start time", 1, loginId_, 0, true, false, false, NVR_ERR_START_PLAYBACK, false},
      {"null stop time", 1, loginId_, 0, false, true, false, NVR_ERR_START_PLAYBACK, false},
      {"login beyond 32 bits", 1, loginId_ + (int64_t{1} << 32), 0, false, false, false, NVR_ERR_START_PLAYBACK, false},
      {"negative channel index", 1, loginId_, -1, false, false, false, NVR_ERR_START_PLAYBACK, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    sim_journal_clear();
    if (test.vendorRefuses) sim_fail("NET_DVR_PlayBackByTime_V40", 1, SIM_ERROR_CHANNEL);
    const int64_t result = SDK_StartPlayBackByTimeEx(
        test.playbackId, test.loginId, test.channelIndex, 0, test.nullStart ? nullptr : &start_,
        test.nullStop ? nullptr : &stop_, nullptr, &HostSink::OnPosition, &sink, &HostSink::OnData, &sink);
    EXPECT_EQ(result, test.expected);
    EXPECT_EQ(simclient::Calls("NET_DVR_PlayBackByTime_V40").size(), test.reachesVendor ? 1u : 0u);
    EXPECT_TRUE(simclient::Calls("NET_DVR_SetPlayDataCallBack").empty());
    EXPECT_EQ(sim_playback_handles(nullptr, 0), 0);
    EXPECT_EQ(SDK_PlayBackScale(test.playbackId, 0, 2, 1), NVR_FAILED);  // no memento
  }
}

TEST_F(PlaybackTest, RefusedStartCommandEndsTheVendorSessionButKeepsTheCallbacks) {
  HostSink first;
  sim_journal_clear();
  sim_fail("NET_DVR_PlayBackControl_V40", 1, SIM_ERROR_ORDER);
  EXPECT_EQ(Start(9, &first), NVR_ERR_START_PLAYBACK);
  const auto opened = simclient::Calls("NET_DVR_SetPlayDataCallBack");
  ASSERT_EQ(opened.size(), 1u);
  const auto stops = simclient::Calls("NET_DVR_StopPlayBack");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Int("handle"), opened[0].Int("handle"));
  EXPECT_EQ(sim_playback_handles(nullptr, 0), 0);
  EXPECT_EQ(SDK_PlayBackScale(9, opened[0].Int("handle"), 2, 1), NVR_FAILED);
  EXPECT_EQ(SDK_SeekPlayBack(9, opened[0].Int("handle"), LocalEpoch(start_), 0), NVR_ERR_SEEK_PLAYBACK);

  // The callbacks of the refused start stay registered under the ID until the host stops it.
  HostSink second;
  const int64_t handle = Start(9, &second);
  ASSERT_GE(handle, 0);
  const uint8_t block[] = {1, 2, 3};
  EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, sizeof block), 1);
  EXPECT_EQ(first.DataCount(), 1u);
  EXPECT_EQ(second.DataCount(), 0u);
  EXPECT_EQ(SDK_StopPlayBack(handle, 9), 0);
}

TEST_F(PlaybackTest, SecondStartUnderTheSameIdKeepsTheFirstCallbacks) {
  HostSink first;
  HostSink second;
  const int64_t firstHandle = Start(7, &first);
  const int64_t secondHandle = Start(7, &second);
  ASSERT_GE(firstHandle, 0);
  ASSERT_GE(secondHandle, 0);
  ASSERT_NE(firstHandle, secondHandle);

  const uint8_t block[] = {9, 8, 7, 6};
  EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(secondHandle), SIM_PLAY_DATA, block, sizeof block), 1);
  ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(secondHandle), 37), 0);
  EXPECT_TRUE(first.WaitFor(37));
  EXPECT_EQ(first.DataCount(), 1u);
  EXPECT_EQ(second.DataCount(), 0u);
  EXPECT_TRUE(second.Positions().empty());
  // The watch list follows the latest handle.
  EXPECT_FALSE(PositionQueries(secondHandle).empty());

  EXPECT_EQ(SDK_StopPlayBack(secondHandle, 7), 0);
  EXPECT_EQ(SDK_StopPlayBack(firstHandle, 7), 0);
}

// ---- data -------------------------------------------------------------------------------------

TEST_F(PlaybackTest, DataReachesTheHostKeyedByTheVendorUserValue) {
  HostSink sink;
  const int64_t playbackId = 0xFFFF'FFFF;  // the widest ID a 32-bit user value carries
  const int64_t handle = Start(playbackId, &sink);
  ASSERT_GE(handle, 0);
  struct Case {
    uint32_t vendorType;
    uint32_t hostType;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 2}, {99, 2}};
  std::vector<uint8_t> bytes(1500);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  for (const Case& test : cases) {
    ASSERT_EQ(sim_playback_deliver(static_cast<int32_t>(handle), test.vendorType, bytes.data(),
                                   static_cast<uint32_t>(bytes.size())),
              1);
  }
  const auto blocks = sink.Data();
  ASSERT_EQ(blocks.size(), std::size(cases));
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    const MediaDataRecord& record = blocks[i].record;
    EXPECT_EQ(record.handle, playbackId);
    EXPECT_EQ(record.dataType, cases[i].hostType);
    EXPECT_EQ(record.vendorUser, 0xFFFF'FFFFu);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.length, bytes.size());
    EXPECT_EQ(blocks[i].bytes, bytes);
  }
  EXPECT_EQ(sink.WrongKinds(), 0);
  EXPECT_EQ(SDK_StopPlayBack(handle, playbackId), 0);
}

// The vendor carries the ID to the data callback as its low 32 bits, zero-extended: an ID outside
// 0 to 4294967295 plays and gets its positions, and its data goes to the ID those bits name.
TEST_F(PlaybackTest, PlaybackIdsBeyondThirtyTwoBitsGetPositionsButNoData) {
  const uint8_t block[] = {1};
  for (const int64_t playbackId : {int64_t{-1}, int64_t{1} << 32, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(playbackId);
    HostSink wide;
    HostSink narrow;
    const int64_t narrowId = static_cast<int64_t>(static_cast<uint32_t>(playbackId));
    const int64_t narrowHandle = Start(narrowId, &narrow);
    const int64_t handle = Start(playbackId, &wide);
    ASSERT_GE(narrowHandle, 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, 1), 1);
    EXPECT_TRUE(WaitUntil([&] { return !wide.Positions().empty(); }));
    EXPECT_EQ(wide.DataCount(), 0u);
    ASSERT_EQ(narrow.DataCount(), 1u);
    EXPECT_EQ(narrow.Data()[0].record.handle, narrowId);
    EXPECT_EQ(SDK_StopPlayBack(handle, playbackId), 0);
    EXPECT_EQ(SDK_StopPlayBack(narrowHandle, narrowId), 0);
  }
}

TEST_F(PlaybackTest, DataWithoutADataCallbackOrAfterTheStopIsDropped) {
  HostSink sink;
  const int64_t silent = SDK_StartPlayBackByTimeEx(3, loginId_, 0, 0, &start_, &stop_, nullptr,
                                                   &HostSink::OnPosition, &sink, nullptr, &sink);
  ASSERT_GE(silent, 0);
  const uint8_t block[] = {1};
  EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(silent), SIM_PLAY_DATA, block, 1), 1);
  EXPECT_EQ(sink.DataCount(), 0u);

  const int64_t handle = Start(4, &sink);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(SDK_StopPlayBack(handle, 4), 0);
  EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, 1), -1);
  EXPECT_EQ(sink.DataCount(), 0u);
  EXPECT_EQ(SDK_StopPlayBack(silent, 3), 0);
}

// ---- pause and scale --------------------------------------------------------------------------

TEST_F(PlaybackTest, PauseAndResume) {
  HostSink sink;
  const int64_t handle = Start(5, &sink);
  ASSERT_GE(handle, 0);
  sim_journal_clear();
  EXPECT_EQ(SDK_PausePlayBack(handle, true), 0);
  EXPECT_EQ(StateOf(handle).paused, 1);
  EXPECT_EQ(SDK_PausePlayBack(handle, false), 0);
  EXPECT_EQ(StateOf(handle).paused, 0);
  ASSERT_EQ(Controls(3).size(), 1u);
  ASSERT_EQ(Controls(4).size(), 1u);
  EXPECT_EQ(Controls(3)[0].Int("handle"), handle);

  sim_fail("NET_DVR_PlayBackControl_V40", 1, SIM_ERROR_ORDER);
  EXPECT_EQ(SDK_PausePlayBack(handle, true), NVR_ERR_PAUSE_PLAYBACK);
  EXPECT_EQ(SDK_PausePlayBack(int64_t{1} << 40, true), NVR_ERR_PAUSE_PLAYBACK);
  EXPECT_EQ(SDK_StopPlayBack(handle, 5), 0);
  EXPECT_EQ(SDK_PausePlayBack(handle, false), NVR_ERR_PAUSE_PLAYBACK);
}

TEST_F(PlaybackTest, ScaleSendsOneSingleStepPerDoublingFromTheRecordedScale) {
  struct Change {
    uint64_t numerator;
    uint64_t denominator;
    size_t faster;
    size_t slower;
  };
  struct Sequence {
    const char* name;
    std::vector<Change> changes;
  };
  const Sequence sequences[] = {
      {"1/1 to 8/1", {{8, 1, 3, 0}}},
      {"8/1 to 1/8", {{8, 1, 3, 0}, {1, 8, 0, 6}}},
      {"3/1 then 6/1", {{3, 1, 1, 0}, {6, 1, 1, 0}}},
      {"numerator 20 counts as 8", {{20, 1, 3, 0}, {8, 1, 0, 0}}},
      {"denominator 100 counts as 8", {{1, 100, 0, 3}}},
      {"less than a factor 2 is recorded all the same", {{3, 2, 0, 0}, {3, 1, 1, 0}}},
      {"back to 1/1", {{4, 1, 2, 0}, {1, 1, 0, 2}}},
      {"the same scale again", {{1, 1, 0, 0}}},
  };
  int64_t playbackId = 100;
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.name);
    HostSink sink;
    const int64_t handle = Start(++playbackId, &sink);
    ASSERT_GE(handle, 0);
    for (const Change& change : sequence.changes) {
      SCOPED_TRACE(std::to_string(change.numerator) + "/" + std::to_string(change.denominator));
      sim_journal_clear();
      EXPECT_EQ(SDK_PlayBackScale(playbackId, handle, change.numerator, change.denominator), 0);
      EXPECT_EQ(Controls(6).size(), change.faster);
      EXPECT_EQ(Controls(5).size(), change.slower);
      for (const auto& call : simclient::Calls("NET_DVR_PlayBackControl_V40")) EXPECT_EQ(call.Int("handle"), handle);
    }
    EXPECT_EQ(SDK_StopPlayBack(handle, playbackId), 0);
  }
}

TEST_F(PlaybackTest, ScaleRejectsZeroTermsAndUnknownPlaybacksWithoutChangingAnything) {
  HostSink sink;
  const int64_t handle = Start(11, &sink);
  ASSERT_GE(handle, 0);
  sim_journal_clear();
  EXPECT_EQ(SDK_PlayBackScale(11, handle, 0, 1), NVR_FAILED);
  EXPECT_EQ(SDK_PlayBackScale(11, handle, 4, 0), NVR_FAILED);
  EXPECT_EQ(SDK_PlayBackScale(12, handle, 4, 1), NVR_FAILED);
  EXPECT_EQ(SDK_PlayBackScale(11, int64_t{1} << 33, 4, 1), NVR_FAILED);
  EXPECT_TRUE(simclient::Calls("NET_DVR_PlayBackControl_V40").empty());
  // Still 1/1 recorded: 2/1 is one step.
  EXPECT_EQ(SDK_PlayBackScale(11, handle, 2, 1), 0);
  EXPECT_EQ(Controls(6).size(), 1u);
  EXPECT_EQ(StateOf(handle).speedStep, 1);

  // The vendor's answers to the steps are not checked; the scale is recorded anyway.
  sim_fail("NET_DVR_PlayBackControl_V40", -1, SIM_ERROR_ORDER);
  EXPECT_EQ(SDK_PlayBackScale(11, handle, 8, 1), 0);
  sim_clear_faults();
  sim_journal_clear();
  EXPECT_EQ(SDK_PlayBackScale(11, handle, 4, 1), 0);
  EXPECT_EQ(Controls(5).size(), 1u);
  EXPECT_EQ(SDK_StopPlayBack(handle, 11), 0);
}

// ---- seek -------------------------------------------------------------------------------------

TEST_F(PlaybackTest, SeekWithinTheSpanSendsTheLocalTime) {
  HostSink sink;
  const int64_t handle = Start(21, &sink);
  ASSERT_GE(handle, 0);
  const int64_t start = LocalEpoch(start_);
  const int64_t stop = LocalEpoch(stop_);
  struct Case {
    const char* name;
    int64_t target;
    HostTime expected;
  };
  const Case cases[] = {
      {"exactly the start", start, start_},
      {"the middle", start + 1800 + 7, MakeTime(2024, 5, 1, 10, 30, 7)},
      {"exactly the stop", stop, stop_},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    sim_journal_clear();
    EXPECT_EQ(SDK_SeekPlayBack(21, handle, test.target, 0), 0);
    const auto seeks = Controls(26);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].Int("handle"), handle);
    EXPECT_EQ(seeks[0].Int("inputSize"), 24);
    ASSERT_EQ(seeks[0].record.size(), 24u);
    const int64_t fields[] = {test.expected.year, test.expected.month,  test.expected.day,
                              test.expected.hour, test.expected.minute, test.expected.second};
    for (size_t field = 0; field < 6; ++field) EXPECT_EQ(seeks[0].U32At(4 * field), fields[field]) << field;
    EXPECT_EQ(StateOf(handle).timeSet, 1);
  }
  EXPECT_EQ(StateOf(handle).position, 100u);
  EXPECT_EQ(SDK_StopPlayBack(handle, 21), 0);
}

// In summer the span's bounds are daylight-saving times like the seek target itself.
TEST_F(PlaybackTest, SeekBoundsFollowDaylightSaving) {
  LocalZone zone("CET-1CEST");
  HostSink sink;
  const int64_t handle = Start(25, &sink);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(SDK_SeekPlayBack(25, handle, LocalEpoch(start_), 0), 0);
  EXPECT_EQ(SDK_SeekPlayBack(25, handle, LocalEpoch(stop_), 0), 0);
  EXPECT_EQ(SDK_SeekPlayBack(25, handle, LocalEpoch(stop_) + 1, 0), NVR_ERR_SEEK_PLAYBACK);
  const auto seeks = Controls(26);
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(seeks[0].U32At(12), 10u);  // the start's hour, as the host gave it
  EXPECT_EQ(seeks[1].U32At(12), 11u);
  EXPECT_EQ(SDK_StopPlayBack(handle, 25), 0);
}

TEST_F(PlaybackTest, SeekRefusals) {
  HostSink sink;
  const int64_t handle = Start(22, &sink);
  ASSERT_GE(handle, 0);
  // Spans that do not run forward have no time to seek to, whatever the device accepted.
  const int64_t empty = SDK_StartPlayBackByTimeEx(23, loginId_, 0, 0, &start_, &start_, nullptr,
                                                  &HostSink::OnPosition, &sink, &HostSink::OnData, &sink);
  const int64_t backwards = SDK_StartPlayBackByTimeEx(24, loginId_, 0, 0, &stop_, &start_, nullptr,
                                                      &HostSink::OnPosition, &sink, &HostSink::OnData, &sink);
  ASSERT_GE(empty, 0);
  ASSERT_GE(backwards, 0);
  const int64_t start = LocalEpoch(start_);
  const int64_t stop = LocalEpoch(stop_);
  struct Case {
    const char* name;
    int64_t playbackId;
    int64_t handle;
    int64_t target;
    int64_t mode;
    bool vendorRefuses;
  };
  const Case cases[] = {
      {"one second before the start", 22, handle, start - 1, 0, false},
      {"one second after the stop", 22, handle, stop + 1, 0, false},
      {"target 0", 22, handle, 0, 0, false},
      {"mode 1", 22, handle, start + 10, 1, false},
      {"unknown playback", 99, handle, start + 10, 0, false},
      {"handle beyond 32 bits", 22, int64_t{1} << 35, start + 10, 0, false},
      {"vendor refuses", 22, handle, start + 10, 0, true},
      {"span of no length", 23, empty, start, 0, false},
      {"span running backwards", 24, backwards, start + 10, 0, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    sim_journal_clear();
    if (test.vendorRefuses) sim_fail("NET_DVR_PlayBackControl_V40", 1, SIM_ERROR_ORDER);
    EXPECT_EQ(SDK_SeekPlayBack(test.playbackId, test.handle, test.target, test.mode), NVR_ERR_SEEK_PLAYBACK);
    EXPECT_EQ(Controls(26).size(), test.vendorRefuses ? 1u : 0u);
  }
  EXPECT_EQ(SDK_StopPlayBack(backwards, 24), 0);
  EXPECT_EQ(SDK_StopPlayBack(empty, 23), 0);
  EXPECT_EQ(SDK_StopPlayBack(handle, 22), 0);
}

// ---- stop -------------------------------------------------------------------------------------

TEST_F(PlaybackTest, StopForgetsThePlayback) {
  HostSink first;
  const int64_t handle = Start(41, &first);
  ASSERT_GE(handle, 0);
  sim_journal_clear();
  EXPECT_EQ(SDK_StopPlayBack(handle, 41), 0);
  const auto stops = simclient::Calls("NET_DVR_StopPlayBack");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].Int("handle"), handle);
  EXPECT_EQ(StateOf(handle).open, 0);
  EXPECT_EQ(SDK_PlayBackScale(41, handle, 2, 1), NVR_FAILED);
  EXPECT_EQ(SDK_SeekPlayBack(41, handle, LocalEpoch(start_), 0), NVR_ERR_SEEK_PLAYBACK);

  // A new start under the ID registers its own callbacks.
  HostSink second;
  const int64_t again = Start(41, &second);
  ASSERT_GE(again, 0);
  const uint8_t block[] = {5};
  EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(again), SIM_PLAY_DATA, block, 1), 1);
  EXPECT_EQ(second.DataCount(), 1u);
  EXPECT_EQ(first.DataCount(), 0u);
  EXPECT_EQ(SDK_StopPlayBack(again, 41), 0);
}

TEST_F(PlaybackTest, StopThatTheVendorRefusesStillForgetsThePlayback) {
  HostSink refusedSink;
  HostSink otherSink;
  // The refused one sorts after the other, so that each pass asks for the other first.
  const int64_t other = Start(51, &otherSink);
  const int64_t refused = Start(52, &refusedSink);
  ASSERT_GE(refused, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(refused), 20), 0);
  ASSERT_TRUE(refusedSink.WaitFor(20));

  sim_fail("NET_DVR_StopPlayBack", 1, SIM_ERROR_NETWORK);
  const int32_t mark = sim_journal_size();
  EXPECT_EQ(SDK_StopPlayBack(refused, 52), NVR_ERR_STOP_PLAYBACK);
  EXPECT_EQ(StateOf(refused).open, 1);  // the device still plays it
  EXPECT_EQ(SDK_PlayBackScale(52, refused, 2, 1), NVR_FAILED);
  EXPECT_EQ(SDK_SeekPlayBack(52, refused, LocalEpoch(start_), 0), NVR_ERR_SEEK_PLAYBACK);

  // No longer watched: passes that began after the stop do not ask for its position.
  EXPECT_FALSE(PolledInAWholePassAfter(refused, other, mark));
  const uint8_t block[] = {5};
  EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(refused), SIM_PLAY_DATA, block, 1), 1);
  EXPECT_EQ(refusedSink.DataCount(), 0u);

  EXPECT_EQ(SDK_StopPlayBack(other, 51), 0);
  EXPECT_EQ(SDK_StopPlayBack(refused, 52), 0);
  EXPECT_EQ(SDK_StopPlayBack(int64_t{1} << 32, 53), NVR_ERR_STOP_PLAYBACK);
}

// A vendor playback the device would not stop goes on sending under its ID: a later playback under
// the ID gets none of its blocks, only its own, until the device hands that handle out again.
TEST_F(PlaybackTest, ALaterPlaybackUnderTheIdOfAnUnstoppedOneGetsOnlyItsOwnData) {
  struct Case {
    const char* name;
    int64_t playbackId;
    bool startCommandRefused;  // and the stop that ends the refused start; else the host's stop
  };
  const Case cases[] = {{"the host's stop refused", 55, false}, {"the start command and its stop refused", 56, true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    HostSink earlier;
    sim_journal_clear();
    if (test.startCommandRefused) {
      sim_fail("NET_DVR_PlayBackControl_V40", 1, SIM_ERROR_ORDER);
      sim_fail("NET_DVR_StopPlayBack", 1, SIM_ERROR_NETWORK);
      EXPECT_EQ(Start(test.playbackId, &earlier), NVR_ERR_START_PLAYBACK);
    } else {
      ASSERT_GE(Start(test.playbackId, &earlier), 0);
      sim_fail("NET_DVR_StopPlayBack", 1, SIM_ERROR_NETWORK);
    }
    const auto unstopped = static_cast<int32_t>(simclient::Calls("NET_DVR_SetPlayDataCallBack").at(0).Int("handle"));
    // Without a handle from its start, the host stops the ID with none.
    EXPECT_EQ(SDK_StopPlayBack(test.startCommandRefused ? -1 : unstopped, test.playbackId), NVR_ERR_STOP_PLAYBACK);
    EXPECT_EQ(StateOf(unstopped).open, 1);

    HostSink later;
    const int64_t handle = Start(test.playbackId, &later);
    ASSERT_GE(handle, 0);
    ASSERT_NE(handle, unstopped);
    const uint8_t stale[] = {1};
    const uint8_t own[] = {2};
    EXPECT_EQ(sim_playback_deliver(unstopped, SIM_PLAY_DATA, stale, 1), 1);
    EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, own, 1), 1);
    const auto blocks = later.Data();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].bytes, std::vector<uint8_t>{2});
    EXPECT_EQ(earlier.DataCount(), 0u);
    EXPECT_EQ(SDK_StopPlayBack(handle, test.playbackId), 0);

    // The device ends it by itself and gives its handle, the lowest free, to the next playback.
    ASSERT_EQ(NET_DVR_StopPlayBack(unstopped), 1);
    HostSink next;
    const int64_t reused = Start(test.playbackId, &next);
    ASSERT_EQ(reused, unstopped);
    EXPECT_EQ(sim_playback_deliver(unstopped, SIM_PLAY_DATA, own, 1), 1);
    EXPECT_EQ(next.DataCount(), 1u);
    EXPECT_EQ(SDK_StopPlayBack(reused, test.playbackId), 0);
  }
}

// Every 64-bit value is an ID or handle a host may pass; the stop answers each, with or without a
// playback running, and leaves the running playback alone.
TEST_F(PlaybackTest, StopTakesEveryExtremeIdAndHandle) {
  const int64_t min = std::numeric_limits<int64_t>::min();
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t beyond = int64_t{1} << 32;
  const int64_t ids[] = {min, min + 1, -1, beyond, beyond + 57, max};
  const auto stopAll = [&](int64_t running) {
    for (const int64_t id : ids) {
      for (const int64_t handle : {min, int64_t{-1}, running + 1, beyond + running, max}) {
        SCOPED_TRACE(std::to_string(handle) + "/" + std::to_string(id));
        EXPECT_EQ(nvrtest::ReturnsWithin("SDK_StopPlayBack", [&] { return SDK_StopPlayBack(handle, id); }),
                  NVR_ERR_STOP_PLAYBACK);
      }
    }
  };
  stopAll(0);
  HostSink sink;
  const int64_t handle = Start(57, &sink);
  ASSERT_GE(handle, 0);
  stopAll(handle);
  ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(handle), 64), 0);
  EXPECT_TRUE(sink.WaitFor(64));
  EXPECT_EQ(StateOf(handle).open, 1);
  EXPECT_EQ(SDK_StopPlayBack(handle, 57), 0);
}

TEST_F(PlaybackTest, SmartPlaybackDoesNothing) {
  sim_journal_clear();
  EXPECT_EQ(SDK_SmartPlayback(), 0);
  EXPECT_EQ(sim_journal_size(), 0);
}

// ---- position reports -------------------------------------------------------------------------

TEST_F(PlaybackTest, PositionIsReportedAsTheVendorGivesIt) {
  HostSink sink;
  const int64_t handle = Start(61, &sink);
  ASSERT_GE(handle, 0);
  for (uint32_t percent : {0u, 42u, 99u, 200u}) {
    SCOPED_TRACE(percent);
    ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(handle), percent), 0);
    EXPECT_TRUE(sink.WaitFor(percent, 2));  // and it is still watched after the first report
  }
  for (const PlaybackPosRecord& record : sink.Positions()) EXPECT_EQ(record.playbackId, 61);
  EXPECT_EQ(sink.WrongKinds(), 0);
  EXPECT_EQ(SDK_StopPlayBack(handle, 61), 0);
}

TEST_F(PlaybackTest, TheEndIsReportedOnceAndThenNoLongerPolled) {
  HostSink ending;
  HostSink other;
  const int64_t handle = Start(71, &ending);
  const int64_t otherHandle = Start(72, &other);
  ASSERT_GE(handle, 0);
  ASSERT_GE(otherHandle, 0);
  ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(handle), 100), 0);
  ASSERT_TRUE(ending.WaitFor(100));
  EXPECT_FALSE(PolledInAWholePassAfter(handle, otherHandle, sim_journal_size()));
  EXPECT_EQ(ending.CountOf(100), 1u);
  EXPECT_EQ(ending.Positions().back().percent, 100u);

  // The registrations stay until the host stops the playback.
  EXPECT_EQ(SDK_PlayBackScale(71, handle, 2, 1), 0);
  const uint8_t block[] = {1};
  EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, 1), 1);
  EXPECT_EQ(ending.DataCount(), 1u);
  EXPECT_EQ(SDK_StopPlayBack(handle, 71), 0);
  EXPECT_EQ(SDK_StopPlayBack(otherHandle, 72), 0);
}

TEST_F(PlaybackTest, AFailedPositionQueryEndsThePollingSilently) {
  HostSink broken;
  HostSink other;
  const int64_t otherHandle = Start(81, &other);
  const int64_t handle = Start(82, &broken);
  ASSERT_GE(handle, 0);
  ASSERT_GE(otherHandle, 0);
  ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(handle), 30), 0);
  ASSERT_TRUE(broken.WaitFor(30));

  // The device ends the session behind the plug-in's back: its position queries now fail.
  ASSERT_EQ(NET_DVR_StopPlayBack(static_cast<int32_t>(handle)), 1);
  const size_t reportsBefore = broken.Positions().size();
  EXPECT_FALSE(PolledInAWholePassAfter(handle, otherHandle, sim_journal_size()));
  EXPECT_LE(broken.Positions().size(), reportsBefore + 1);  // one query may have been answered already
  EXPECT_EQ(broken.CountOf(100), 0u);

  EXPECT_EQ(SDK_StopPlayBack(handle, 82), NVR_ERR_STOP_PLAYBACK);  // the vendor no longer knows it
  EXPECT_EQ(SDK_StopPlayBack(otherHandle, 81), 0);
}

TEST_F(PlaybackTest, WithoutAPositionCallbackThePlaybackIsPolledAndNothingSent) {
  HostSink sink;
  const int64_t handle = SDK_StartPlayBackByTimeEx(91, loginId_, 0, 0, &start_, &stop_, nullptr, nullptr, &sink,
                                                   &HostSink::OnData, &sink);
  ASSERT_GE(handle, 0);
  // Marked first: the worker may ask, see the end and drop the playback right after it is set.
  const int32_t mark = sim_journal_size();
  ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(handle), 100), 0);
  // Taken off the list at the end like any other playback.
  ASSERT_TRUE(WaitUntil([&] { return !PositionQueries(handle, mark).empty(); }));
  HostSink other;
  const int64_t otherHandle = Start(92, &other);
  EXPECT_FALSE(PolledInAWholePassAfter(handle, otherHandle, sim_journal_size()));
  EXPECT_TRUE(sink.Positions().empty());
  EXPECT_EQ(SDK_StopPlayBack(handle, 91), 0);
  EXPECT_EQ(SDK_StopPlayBack(otherHandle, 92), 0);
}

// The host may free what its position callback uses once the stop has returned, so the stop
// waits for a report in progress.
TEST_F(PlaybackTest, StopWaitsForAPositionReportInProgress) {
  struct HeldReport {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> stopReturned{false};
    std::atomic<int> stopReturnedDuringReport{0};
    static int64_t OnPosition(int32_t, void*, void* user) {
      auto* self = static_cast<HeldReport*>(user);
      if (!self->entered.exchange(true)) WaitUntil([&] { return self->release.load(); });
      if (self->stopReturned.load()) ++self->stopReturnedDuringReport;
      return 0;
    }
  } held;
  const int64_t handle = SDK_StartPlayBackByTimeEx(111, loginId_, 0, 0, &start_, &stop_, nullptr,
                                                   &HeldReport::OnPosition, &held, nullptr, nullptr);
  ASSERT_GE(handle, 0);
  ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }));

  std::thread host([&] {
    EXPECT_EQ(SDK_StopPlayBack(handle, 111), 0);
    held.stopReturned.store(true);
  });
  // Give a stop that does not wait every chance to return while the report is held.
  ASSERT_TRUE(WaitUntil([&] { return SDK_PlayBackScale(111, handle, 2, 1) == NVR_FAILED; }));
  WaitUntil([&] { return held.stopReturned.load(); }, std::chrono::seconds(1));
  EXPECT_FALSE(held.stopReturned.load());
  held.release.store(true);
  host.join();
  EXPECT_EQ(held.stopReturnedDuringReport.load(), 0);
}

// The position callback stops the playback while one of its data blocks is with the host; the
// vendor stop waits for that block, whose data callback then stops the playback too. Neither stop
// may wait for the other.
TEST_F(PlaybackTest, BothCallbacksOfAPlaybackMayStopItAtOnce) {
  constexpr int64_t kId = 4242;
  struct Race {
    std::atomic<int64_t> handle{-1};
    std::atomic<bool> dataEntered{false};
    std::atomic<bool> positionStopping{false};
    std::atomic<bool> dataStopped{false};
    std::atomic<bool> positionStopped{false};
    std::atomic<int64_t> dataResult{1};
    std::atomic<int64_t> positionResult{1};

    bool VendorStopWaits() const {
      SimPlaybackState state{};
      return positionStopping.load() && sim_playback_state(static_cast<int32_t>(handle.load()), &state) == 0 &&
             state.open == 0;
    }
    static int64_t OnData(int32_t, void*, void* user) {
      auto* self = static_cast<Race*>(user);
      if (self->dataEntered.exchange(true)) return 0;
      WaitUntil([&] { return self->VendorStopWaits(); });
      self->dataResult.store(SDK_StopPlayBack(self->handle.load(), kId));
      self->dataStopped.store(true);
      return 0;
    }
    static int64_t OnPosition(int32_t, void*, void* user) {
      auto* self = static_cast<Race*>(user);
      if (!self->dataEntered.load() || self->positionStopping.exchange(true)) return 0;
      self->positionResult.store(SDK_StopPlayBack(self->handle.load(), kId));
      self->positionStopped.store(true);
      return 0;
    }
  } race;
  const int64_t handle = SDK_StartPlayBackByTimeEx(kId, loginId_, 0, 0, &start_, &stop_, nullptr, &Race::OnPosition,
                                                   &race, &Race::OnData, &race);
  ASSERT_GE(handle, 0);
  race.handle.store(handle);
  std::thread device([&] {
    const uint8_t block[] = {1, 2, 3};
    sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, sizeof block);
  });
  nvrtest::ReturnsWithin("the stops of both callbacks", [&] {
    return WaitUntil([&] { return race.dataStopped.load() && race.positionStopped.load(); });
  });
  device.join();
  EXPECT_TRUE(race.dataStopped.load());
  EXPECT_EQ(race.positionResult.load(), 0);
  EXPECT_EQ(race.dataResult.load(), NVR_ERR_STOP_PLAYBACK);  // the vendor had already closed it
  EXPECT_EQ(sim_playback_handles(nullptr, 0), 0);

  // The worker goes on reporting.
  HostSink other;
  const int64_t otherHandle = Start(4243, &other);
  ASSERT_GE(otherHandle, 0);
  ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(otherHandle), 12), 0);
  EXPECT_TRUE(other.WaitFor(12));
  EXPECT_EQ(SDK_StopPlayBack(otherHandle, 4243), 0);
}

// The data callback stops the playback while a position report is with the host on the worker;
// that stop, made from inside a callback, cannot wait for the report. A stop from outside that
// comes afterwards finds the playback gone already and must wait for it all the same.
TEST_F(PlaybackTest, AnOutsideStopAfterOneFromInsideWaitsForTheReportStillRunning) {
  constexpr int64_t kPlaybackId = 515;
  nvrtest::ExpectAnOutsideStopAfterAnInsideOneWaits(
      {[&](nvrtest::HeldHostCall& held) {
         return SDK_StartPlayBackByTimeEx(kPlaybackId, loginId_, 0, 0, &start_, &stop_, nullptr,
                                          &nvrtest::HeldHostCall::Media, &held, &nvrtest::HeldHostCall::Media, &held);
       },
       nullptr, nullptr, [](int64_t handle) { return SDK_StopPlayBack(handle, kPlaybackId); }, 0, nullptr},
      [](int64_t handle) {
        const uint8_t block[] = {1, 2, 3};
        sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, sizeof block);
      });
}

// The device refuses the stop and goes on delivering from several threads while the worker
// reports: once the stop has returned, no call of either callback is running or starts.
TEST_F(PlaybackTest, NoHostCallRunsOrStartsOnceARefusedStopHasReturned) {
  constexpr int kRounds = 20;
  constexpr int kDeviceThreads = 3;
  std::deque<nvrtest::CallWatcher> watchers(kRounds);
  int runningAtReturn = 0;
  for (int round = 0; round < kRounds; ++round) {
    nvrtest::CallWatcher& watcher = watchers[static_cast<size_t>(round)];
    const int64_t id = 300 + round;
    const int64_t handle =
        SDK_StartPlayBackByTimeEx(id, loginId_, 0, 0, &start_, &stop_, nullptr, &nvrtest::CallWatcher::Callback,
                                  &watcher, &nvrtest::CallWatcher::Callback, &watcher);
    ASSERT_GE(handle, 0);
    std::atomic<bool> deviceStops{false};
    std::vector<std::thread> devices;
    for (int t = 0; t < kDeviceThreads; ++t) {
      devices.emplace_back([&] {
        const uint8_t block[64] = {};
        while (!deviceStops.load() &&
               sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, sizeof block) >= 0) {
        }
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return watcher.Calls(NVR_MEDIA_PLAYBACK_DATA) > 20 && watcher.Calls(NVR_MEDIA_PLAYBACK_POSITION) > 2; }));
    sim_fail("NET_DVR_StopPlayBack", 1, SIM_ERROR_NETWORK);
    EXPECT_EQ(SDK_StopPlayBack(handle, id), NVR_ERR_STOP_PLAYBACK);
    runningAtReturn += watcher.MarkStopped();
    // The device still delivers; the plug-in drops it all.
    const uint64_t sentAtStop = StateOf(handle).dataBlocks;
    EXPECT_TRUE(WaitUntil([&] { return StateOf(handle).dataBlocks > sentAtStop + 50; }));
    deviceStops.store(true);
    for (std::thread& device : devices) device.join();
    EXPECT_EQ(NET_DVR_StopPlayBack(static_cast<int32_t>(handle)), 1);
  }
  EXPECT_EQ(runningAtReturn, 0);
  for (const nvrtest::CallWatcher& watcher : watchers) EXPECT_EQ(watcher.late.load(), 0);
}

// A device hands a handle out again only once the stop of its session has returned: a playback
// started while a stop still waits for a block in flight gets another handle.
TEST_F(PlaybackTest, AHandleIsNotHandedOutAgainWhileItsStopStillWaits) {
  nvrtest::HeldCalls held;
  const int64_t handle = SDK_StartPlayBackByTimeEx(131, loginId_, 0, 0, &start_, &stop_, nullptr, nullptr, nullptr,
                                                   &nvrtest::HeldCalls::Callback, &held);
  ASSERT_GE(handle, 0);
  std::thread device([&] {
    const uint8_t block[] = {1};
    sim_playback_deliver(static_cast<int32_t>(handle), SIM_PLAY_DATA, block, sizeof block);
  });
  ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }));
  std::atomic<int64_t> stopResult{1};
  std::thread host([&] { stopResult.store(SDK_StopPlayBack(handle, 131)); });
  ASSERT_TRUE(WaitUntil([&] { return StateOf(handle).open == 0; }));  // the vendor stop waits for the block

  HostSink sink;
  const int64_t other = Start(132, &sink);
  EXPECT_GE(other, 0);
  EXPECT_NE(other, handle);
  held.release.store(true);
  device.join();
  host.join();
  EXPECT_EQ(stopResult.load(), 0);
  EXPECT_EQ(SDK_StopPlayBack(other, 132), 0);
  // Once the stop has returned the handle is free again.
  const int64_t again = Start(133, &sink);
  EXPECT_EQ(again, handle);
  EXPECT_EQ(SDK_StopPlayBack(again, 133), 0);
}

// ---- streaming --------------------------------------------------------------------------------

TEST_F(PlaybackTest, AStreamedPlaybackRunsToItsEnd) {
  HostSink sink;
  const int64_t handle = Start(101, &sink);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(sim_playback_stream(static_cast<int32_t>(handle), 400), 0);
  ASSERT_TRUE(sink.WaitFor(100));
  ASSERT_EQ(sim_playback_wait_idle(static_cast<int32_t>(handle), 10000), 1);
  EXPECT_EQ(SDK_StopPlayBack(handle, 101), 0);

  const auto positions = sink.Positions();
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end(),
                             [](const PlaybackPosRecord& a, const PlaybackPosRecord& b) { return a.percent < b.percent; }));
  EXPECT_EQ(sink.CountOf(100), 1u);
  const auto blocks = sink.Data();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks.front().record.dataType, 1u);
  EXPECT_EQ(blocks.front().bytes.size(), size_t{SIM_PLAY_HEADER_SIZE});
  EXPECT_TRUE(std::all_of(blocks.begin() + 1, blocks.end(), [](const DataBlock& block) {
    return block.record.dataType == 2 && block.record.handle == 101;
  }));
  const SimPlaybackState state = StateOf(handle);
  EXPECT_EQ(state.dataBlocks + state.headerBlocks, blocks.size());
}

// Host threads steer and stop streaming playbacks while the vendor delivers and the worker
// polls; no data and no report arrives after a stop has returned.
TEST_F(PlaybackTest, SteeringAndStoppingWhileStreaming) {
  constexpr int kPlaybacks = 4;
  HostSink sinks[kPlaybacks];
  int64_t handles[kPlaybacks];
  for (int i = 0; i < kPlaybacks; ++i) {
    handles[i] = Start(200 + i, &sinks[i], i);
    ASSERT_GE(handles[i], 0);
    ASSERT_EQ(sim_playback_stream(static_cast<int32_t>(handles[i]), 60000), 0);
  }
  std::vector<std::thread> hosts;
  for (int i = 0; i < kPlaybacks; ++i) {
    hosts.emplace_back([&, i] {
      const int64_t id = 200 + i;
      ASSERT_TRUE(WaitUntil([&] { return sinks[i].DataCount() > 3; }));
      for (int round = 0; round < 40; ++round) {
        SDK_PausePlayBack(handles[i], round % 2);
        SDK_PlayBackScale(id, handles[i], uint64_t(1) << (round % 4), 1);
      }
      SDK_PausePlayBack(handles[i], 0);
      EXPECT_EQ(SDK_StopPlayBack(handles[i], id), 0);
      sinks[i].MarkStopped();
    });
  }
  for (std::thread& host : hosts) host.join();
  for (const HostSink& sink : sinks) EXPECT_EQ(sink.LateCalls(), 0);
  EXPECT_EQ(sim_playback_handles(nullptr, 0), 0);
}

// An idle position worker waits for work: it calls nothing while no playback runs, and the first
// playback wakes it.
TEST_F(PlaybackTest, AnIdleWorkerIsWokenByTheFirstPlayback) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(nvrtest::FallsQuiet("NET_DVR_PlayBackControl"));
    HostSink sink;
    const int64_t handle = Start(round, &sink);
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(WaitUntil([&] { return !PositionQueries(handle).empty(); }, nvrtest::kWorkerWaitLimit));
    ASSERT_EQ(SDK_StopPlayBack(handle, round), 0);
  }
}

// The device refuses the stop while the position worker is with the host: the stop waits for it.
TEST_F(PlaybackTest, ARefusedStopWaitsForTheHostCallInFlight) {
  constexpr int64_t kPlaybackId = 77;
  nvrtest::ExpectTheStopWaitsForTheHostCallInFlight({
      [&](nvrtest::HeldHostCall& held) {
        return SDK_StartPlayBackByTimeEx(kPlaybackId, loginId_, 0, 0, &start_, &stop_, nullptr,
                                         &nvrtest::HeldHostCall::Media, &held, &nvrtest::HeldHostCall::Media, &held);
      },
      nullptr, "NET_DVR_StopPlayBack", [](int64_t handle) { return SDK_StopPlayBack(handle, kPlaybackId); },
      NVR_ERR_STOP_PLAYBACK, [](int64_t handle) { EXPECT_EQ(SDK_StopPlayBack(handle, kPlaybackId), 0); }});
}

// A second stop while the first waits for the position worker waits for it too.
TEST_F(PlaybackTest, ASecondStopWaitsForTheHostCallInFlightToo) {
  constexpr int64_t kPlaybackId = 78;
  nvrtest::ExpectASecondStopWaitsToo({
      [&](nvrtest::HeldHostCall& held) {
        return SDK_StartPlayBackByTimeEx(kPlaybackId, loginId_, 0, 0, &start_, &stop_, nullptr,
                                         &nvrtest::HeldHostCall::Media, &held, &nvrtest::HeldHostCall::Media, &held);
      },
      nullptr, nullptr, [](int64_t handle) { return SDK_StopPlayBack(handle, kPlaybackId); }, 0, nullptr});
}

}  // namespace
