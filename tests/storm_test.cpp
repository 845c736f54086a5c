// Many streams at once: 64 live streams and 16 playbacks started, fed and stopped from 8 host
// threads while the simulator's threads deliver, for a fixed number of rounds, with the device
// handing stopped handles out again and alarms arriving all the while, and another session's
// message subscription changed and logged out under a flood of alarms. Every block delivered
// before a stop reaches its host callback, none arrives after the stop has returned, and nothing
// is left behind at the end.
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_alarm.h"
#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_playback.h"
#include "plugin_fixture.h"
#include "sim_client.hpp"
#include "subscription_churn.h"

namespace nvrtest {
namespace {

constexpr int kHostThreads = 8;
constexpr int kLivePerThread = 8;      // 64 live streams
constexpr int kPlaybacksPerThread = 2;  // 16 playbacks
constexpr int kRounds = 12;
constexpr int kBurstsPerStream = 2;
constexpr int32_t kBurstBlocks = 16;
constexpr uint32_t kBurstSize = 64;
constexpr int kFedPerThread = 2;  // streams of a thread that a simulator thread also feeds endlessly
constexpr uint32_t kFeedSize = 256;
constexpr uint64_t kFedBeforeStop = 8;  // feed blocks a stream receives before it is stopped
constexpr int kMarkedPlaybackBlocks = 6;
constexpr int32_t kPlaybackSpanMs = 400;
constexpr int32_t kAlarmPeriodMs = 2;
constexpr char kMark[4] = {'S', 'T', 'R', 'M'};
constexpr int64_t kChurnHostDeviceId = 77;

constexpr int kLiveSlots = kRounds * kHostThreads * kLivePerThread;
constexpr int kPlaybackSlots = kRounds * kHostThreads * kPlaybacksPerThread;
// Playback IDs are the slot numbers plus this, so that no ID is 0 and none is a live tag.
constexpr int64_t kFirstPlaybackId = 100000;

enum State : int { kUnused, kActive, kStopped };

// What the host's callbacks saw of one stream or playback. Tags and playback IDs are never used
// twice, so a call for a slot that is not active is a late (or stray) callback.
struct Slot {
  std::atomic<int> state{kUnused};
  std::atomic<uint64_t> headerBlocks{0};  // live: burst blocks
  std::atomic<uint64_t> feedBlocks{0};
  std::atomic<uint32_t> nextSequence{0};  // of the one feeder
  std::atomic<uint64_t> gaps{0};
  std::atomic<uint64_t> markedBlocks{0};  // playback: the blocks delivered one by one
  std::atomic<uint64_t> positions{0};
};

struct Storm {
  std::array<Slot, kLiveSlots> live;
  std::array<Slot, kPlaybackSlots> playbacks;
  std::atomic<uint64_t> lateCalls{0};
  std::atomic<uint64_t> strayCalls{0};
  std::atomic<uint64_t> messages{0};
  std::atomic<bool> cleanedUp{false};
  std::atomic<uint64_t> callsAfterCleanUp{0};
};

Storm* g_storm = nullptr;

// The slot of a host call, or null (counted as stray) for one that names no slot at all.
Slot* Find(std::array<Slot, kLiveSlots>& slots, int64_t index) {
  if (index < 0 || index >= kLiveSlots) return nullptr;
  return &slots[static_cast<size_t>(index)];
}

Slot* FindPlayback(int64_t playbackId) {
  const int64_t index = playbackId - kFirstPlaybackId;
  if (index < 0 || index >= kPlaybackSlots) return nullptr;
  return &g_storm->playbacks[static_cast<size_t>(index)];
}

// True when the call may go on: its slot is active.
bool Admit(Slot* slot) {
  Storm& storm = *g_storm;
  if (storm.cleanedUp.load()) storm.callsAfterCleanUp.fetch_add(1);
  if (slot == nullptr) {
    storm.strayCalls.fetch_add(1);
    return false;
  }
  if (slot->state.load() != kActive) {
    storm.lateCalls.fetch_add(1);
    return false;
  }
  return true;
}

// A call still running once its stop has returned is as late as one that starts afterwards.
void Leave(const Slot& slot) {
  if (slot.state.load() != kActive) g_storm->lateCalls.fetch_add(1);
}

void CountFeedBlock(Slot& slot, const uint8_t* data, uint64_t length) {
  if (length < 8) return;
  uint32_t sequence;
  std::memcpy(&sequence, data + 4, sizeof sequence);
  if (sequence != slot.nextSequence.load(std::memory_order_relaxed)) slot.gaps.fetch_add(1);
  slot.nextSequence.store(sequence + 1, std::memory_order_relaxed);
  slot.feedBlocks.fetch_add(1);
}

int64_t OnLive(int32_t kind, void* record, void* /*user*/) {
  const auto* data = static_cast<const LiveDataRecord*>(record);
  Slot* slot = Find(g_storm->live, data->tag);
  if (kind != NVR_MEDIA_LIVE_DATA || !Admit(slot)) return 0;
  if (data->dataType == 1) {
    slot->headerBlocks.fetch_add(1);
  } else {
    CountFeedBlock(*slot, data->data, data->length);
  }
  Leave(*slot);
  return 0;
}

int64_t OnPlaybackData(int32_t kind, void* record, void* /*user*/) {
  const auto* data = static_cast<const MediaDataRecord*>(record);
  Slot* slot = FindPlayback(data->handle);
  if (kind != NVR_MEDIA_PLAYBACK_DATA || !Admit(slot)) return 0;
  if (data->length >= sizeof kMark && std::memcmp(data->data, kMark, sizeof kMark) == 0)
    slot->markedBlocks.fetch_add(1);
  Leave(*slot);
  return 0;
}

int64_t OnPlaybackPosition(int32_t kind, void* record, void* /*user*/) {
  const auto* position = static_cast<const PlaybackPosRecord*>(record);
  Slot* slot = FindPlayback(position->playbackId);
  if (kind != NVR_MEDIA_PLAYBACK_POSITION || !Admit(slot)) return 0;
  slot->positions.fetch_add(1);
  // A host that takes its time here keeps a report in flight when the playback is stopped.
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  Leave(*slot);
  return 0;
}

int64_t OnMessage(int32_t /*messageType*/, void* /*record*/, void* /*user*/) {
  if (g_storm->cleanedUp.load()) g_storm->callsAfterCleanUp.fetch_add(1);
  g_storm->messages.fetch_add(1);
  return 0;
}

HostTime At(int64_t hour) { return HostTime{0, 2026, 12, 20, hour, 0, 0}; }

struct LiveStream {
  int64_t tag;
  int64_t handle;
};

struct Playback {
  int64_t playbackId;
  int64_t handle;
};

class StormTest : public PluginTest {
 protected:
  void SetUp() override {
    storm_ = std::make_unique<Storm>();
    g_storm = storm_.get();
    PluginTest::SetUp();
    sim_live_reuse_handles(1);
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
    ASSERT_EQ(SDK_SetMessCallback(loginId_, &OnMessage, nullptr), 0);
    const IvaListenParams params{0, 1};
    ASSERT_GE(SDK_StartIvaListen(loginId_, &params), 0);
    sim_alarm_stream(1, kAlarmPeriodMs);
  }
  void TearDown() override {
    sim_alarm_stream(0, 0);
    PluginTest::TearDown();
    g_storm = nullptr;
  }

  LiveStream StartLive(int64_t tag, int64_t channelIndex) {
    Slot& slot = storm_->live[static_cast<size_t>(tag)];
    slot.state.store(kActive);
    const int64_t handle = SDK_StartRealPlay(loginId_, tag, channelIndex, 0, nullptr, nullptr, &OnLive);
    EXPECT_GE(handle, 0) << "live start of tag " << tag;
    return LiveStream{tag, handle};
  }

  Playback StartPlayback(int64_t slotIndex, int64_t channelIndex) {
    const int64_t playbackId = kFirstPlaybackId + slotIndex;
    storm_->playbacks[static_cast<size_t>(slotIndex)].state.store(kActive);
    const HostTime start = At(1);
    const HostTime stop = At(2);
    const int64_t handle = SDK_StartPlayBackByTimeEx(playbackId, loginId_, channelIndex, 0, &start, &stop, nullptr,
                                                     &OnPlaybackPosition, nullptr, &OnPlaybackData, nullptr);
    EXPECT_GE(handle, 0) << "playback start of " << playbackId;
    return Playback{playbackId, handle};
  }

  // Two simulator threads per stream deliver numbered header blocks; the call returns once all
  // of them have, so every one of them must have reached the host before the stop.
  void Burst(const std::vector<LiveStream>& streams) {
    std::vector<SimLiveBurst> bursts;
    for (const LiveStream& stream : streams)
      for (int i = 0; i < kBurstsPerStream; ++i)
        bursts.push_back(SimLiveBurst{static_cast<int32_t>(stream.handle), SIM_LIVE_HEADER, kBurstSize, kBurstBlocks});
    const int64_t expected = static_cast<int64_t>(bursts.size()) * kBurstBlocks;
    EXPECT_EQ(sim_live_deliver_bursts(bursts.data(), static_cast<int32_t>(bursts.size())), expected);
  }

  void DeliverMarked(const Playback& playback) {
    uint8_t block[64] = {};
    std::memcpy(block, kMark, sizeof kMark);
    for (int i = 0; i < kMarkedPlaybackBlocks; ++i)
      EXPECT_EQ(sim_playback_deliver(static_cast<int32_t>(playback.handle), SIM_PLAY_DATA, block, sizeof block), 1);
  }

  // Waits (boundedly) until each stream's feed has reached the host a few times, so that the
  // stops below race data in flight.
  void AwaitFeeds(const std::vector<LiveStream>& streams) {
    for (const LiveStream& stream : streams) {
      const Slot& slot = storm_->live[static_cast<size_t>(stream.tag)];
      EXPECT_TRUE(WaitUntil([&] { return slot.feedBlocks.load() >= kFedBeforeStop; })) << "tag " << stream.tag;
    }
  }

  // A stop the device refuses (one a round, injected by thread 0) leaves the device sending: the
  // plug-in must keep that stream's data from the host all the same.
  void StopLive(const LiveStream& stream) {
    Slot& slot = storm_->live[static_cast<size_t>(stream.tag)];
    const int64_t result = SDK_StopRealPlay(stream.handle);
    slot.state.store(kStopped);
    if (result == NVR_ERR_STOP_REAL_PLAY) {
      std::lock_guard<std::mutex> guard(refusedLock_);
      refused_.push_back(stream.handle);
    } else {
      EXPECT_EQ(result, 0) << "tag " << stream.tag;
    }
    EXPECT_EQ(slot.headerBlocks.load(), uint64_t{kBurstsPerStream} * kBurstBlocks) << "tag " << stream.tag;
    EXPECT_EQ(slot.gaps.load(), 0u) << "tag " << stream.tag;
  }

  void StopPlayback(const Playback& playback) {
    Slot& slot = *FindPlayback(playback.playbackId);
    EXPECT_EQ(SDK_StopPlayBack(playback.handle, playback.playbackId), 0);
    slot.state.store(kStopped);
    EXPECT_EQ(slot.markedBlocks.load(), uint64_t{kMarkedPlaybackBlocks}) << "playback " << playback.playbackId;
  }

  // One host thread's round: its 8 live streams and 2 playbacks, started, fed and stopped.
  void Round(int round, int thread) {
    const int liveBase = (round * kHostThreads + thread) * kLivePerThread;
    const int playbackBase = (round * kHostThreads + thread) * kPlaybacksPerThread;
    std::vector<LiveStream> streams;
    for (int i = 0; i < kLivePerThread; ++i) streams.push_back(StartLive(liveBase + i, (thread + i) % 12));
    std::vector<Playback> playbacks;
    for (int i = 0; i < kPlaybacksPerThread; ++i)
      playbacks.push_back(StartPlayback(playbackBase + i, (thread * kPlaybacksPerThread + i) % 12));
    std::vector<LiveStream> fed;
    for (int k = 0; k < kFedPerThread; ++k)
      fed.push_back(streams[static_cast<size_t>((round + thread + k * kLivePerThread / kFedPerThread) % kLivePerThread)]);
    for (const LiveStream& stream : fed)
      EXPECT_EQ(sim_live_feed(static_cast<int32_t>(stream.handle), SIM_LIVE_DATA, kFeedSize, 1), 0);
    for (const Playback& playback : playbacks) {
      EXPECT_EQ(sim_playback_set_position(static_cast<int32_t>(playback.handle), 40), 0);
      DeliverMarked(playback);
      EXPECT_EQ(sim_playback_stream(static_cast<int32_t>(playback.handle), kPlaybackSpanMs), 0);
    }
    Burst(streams);
    AwaitFeeds(fed);
    if (thread == 0) sim_fail("NET_DVR_StopRealPlay", 1, SIM_ERROR_NETWORK);
    // Stopped in an order of their own per thread and round, the playbacks between the streams.
    for (int i = 0; i < kLivePerThread; ++i) {
      StopLive(streams[static_cast<size_t>((i * 3 + round + thread) % kLivePerThread)]);
      if (i % 4 == 1) StopPlayback(playbacks[static_cast<size_t>(i / 4)]);
    }
  }

  void ExpectNothingLeft() {
    EXPECT_GT(storm_->messages.load(), 0u) << "no alarm arrived meanwhile";
    EXPECT_FALSE(refused_.empty()) << "no stop was refused";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // refused streams still sending
    EXPECT_EQ(storm_->lateCalls.load(), 0u) << "host callbacks after their stop had returned";
    sim_clear_faults();
    for (int64_t handle : refused_) EXPECT_EQ(SDK_StopRealPlay(handle), 0);
    EXPECT_EQ(storm_->strayCalls.load(), 0u) << "host callbacks for no stream of the host";
    EXPECT_EQ(sim_live_handles(nullptr, 0), 0);
    EXPECT_EQ(sim_playback_handles(nullptr, 0), 0);
    // No playback is polled any more: the position worker asks the device about none of them.
    sim_journal_clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(simclient::Calls("NET_DVR_PlayBackControl").empty());
  }

  std::unique_ptr<Storm> storm_;
  std::mutex refusedLock_;
  std::vector<int64_t> refused_;  // live handles whose stop the device refused
  int64_t loginId_ = -1;
};

TEST_F(StormTest, StreamsAndPlaybacksFromEightThreadsLoseNothingAndEndCleanly) {
  SubscriptionChurn churn(kChurnHostDeviceId);
  churn.Start();
  std::vector<std::thread> hosts;
  for (int thread = 0; thread < kHostThreads; ++thread) {
    hosts.emplace_back([this, thread] {
      for (int round = 0; round < kRounds; ++round) Round(round, thread);
    });
  }
  for (std::thread& host : hosts) host.join();
  churn.Stop();
  EXPECT_GT(churn.Changes(), 0);
  EXPECT_EQ(churn.LateCalls(), 0u) << "message callbacks after their change or logout had returned";
  ExpectNothingLeft();

  // The handles come back from the device once more, and reach only their new holders.
  const LiveStream again = StartLive(0, 0);
  EXPECT_EQ(sim_live_deliver(static_cast<int32_t>(again.handle), SIM_LIVE_HEADER, kMark, sizeof kMark), 1);
  EXPECT_EQ(storm_->lateCalls.load(), 0u);
  EXPECT_EQ(SDK_StopRealPlay(again.handle), 0);
}

TEST_F(StormTest, CleanUpWithStreamsAndPlaybacksOpenEndsEveryCallback) {
  std::vector<LiveStream> streams;
  for (int i = 0; i < kHostThreads * kLivePerThread; ++i) {
    streams.push_back(StartLive(i, i % 12));
    ASSERT_EQ(sim_live_feed(static_cast<int32_t>(streams.back().handle), SIM_LIVE_DATA, kFeedSize, 1), 0);
  }
  for (int i = 0; i < kHostThreads * kPlaybacksPerThread; ++i) {
    const Playback playback = StartPlayback(i, i % 12);
    ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(playback.handle), 10), 0);
    ASSERT_EQ(sim_playback_stream(static_cast<int32_t>(playback.handle), 60000), 0);
  }
  AwaitFeeds(streams);
  EXPECT_TRUE(WaitUntil([&] { return storm_->messages.load() > 0; }));

  testing::internal::CaptureStdout();
  EXPECT_EQ(SDK_CleanUp(), 0);
  testing::internal::GetCapturedStdout();
  storm_->cleanedUp.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(storm_->callsAfterCleanUp.load(), 0u);
  EXPECT_EQ(sim_live_handles(nullptr, 0), 0);
  EXPECT_EQ(sim_playback_handles(nullptr, 0), 0);
}

}  // namespace
}  // namespace nvrtest

namespace nvrtest {
namespace {

// Set once every stream is fed: then the first callback to see it cleans the plug-in up.
std::atomic<bool> g_armed{false};
std::atomic<int> g_cleanUps{0};
std::atomic<bool> g_cleanedUp{false};
std::atomic<uint64_t> g_callsAfter{0};

int64_t CleaningCallback(int32_t /*kind*/, void* /*record*/, void* /*user*/) {
  if (g_cleanedUp.load()) g_callsAfter.fetch_add(1);
  if (g_armed.load() && g_cleanUps.fetch_add(1) == 0) {
    SDK_CleanUp();
    g_cleanedUp.store(true);
  }
  return 0;
}

class CleanUpInsideTest : public PluginTest {
 protected:
  void SetUp() override {
    g_armed = false;
    g_cleanUps = 0;
    g_cleanedUp = false;
    g_callsAfter = 0;
    PluginTest::SetUp();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
  }

  // Arms the callbacks and waits until one of them has cleaned the plug-in up.
  void ExpectCleanUpFromInside() {
    testing::internal::CaptureStdout();
    g_armed.store(true);
    const bool cleanedUp = WaitUntil([] { return g_cleanedUp.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(cleanedUp);
    EXPECT_EQ(g_callsAfter.load(), 0u) << "callbacks after the clean-up had returned";
    EXPECT_EQ(sim_live_handles(nullptr, 0), 0);
    EXPECT_EQ(sim_playback_handles(nullptr, 0), 0);
    EXPECT_EQ(sim_initialised(), 0);
  }

  int64_t loginId_ = -1;
};

TEST_F(CleanUpInsideTest, ALiveDataCallbackMayCleanThePluginUpWhileOtherStreamsSend) {
  for (int i = 0; i < 8; ++i) {
    const int64_t handle = SDK_StartRealPlay(loginId_, i, i, 0, nullptr, nullptr, &CleaningCallback);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(sim_live_feed(static_cast<int32_t>(handle), SIM_LIVE_DATA, 64, 2), 0);
  }
  ExpectCleanUpFromInside();
}

TEST_F(CleanUpInsideTest, APlaybackDataCallbackMayCleanThePluginUpWhileOtherPlaybacksSend) {
  const HostTime start = At(1);
  const HostTime stop = At(2);
  std::vector<int32_t> handles;
  for (int i = 0; i < 4; ++i) {
    const int64_t handle = SDK_StartPlayBackByTimeEx(i + 1, loginId_, i, 0, &start, &stop, nullptr, nullptr, nullptr,
                                                     &CleaningCallback, nullptr);
    ASSERT_GE(handle, 0);
    handles.push_back(static_cast<int32_t>(handle));
  }
  // Each sender delivers to every playback from simulator threads until the clean-up closes them.
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 2; ++sender) {
    senders.emplace_back([&handles] {
      const uint8_t block[32] = {};
      for (bool open = true; open;) {
        open = false;
        for (int32_t handle : handles) open = sim_playback_deliver(handle, SIM_PLAY_DATA, block, sizeof block) >= 0 || open;
      }
    });
  }
  ExpectCleanUpFromInside();
  for (std::thread& sender : senders) sender.join();
}

}  // namespace
}  // namespace nvrtest
