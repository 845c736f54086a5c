// Stress of the data paths: host threads start and stop live streams and playbacks, on handles the
// devices hand out again, while device threads send blocks and the worker reports positions; the
// stops come from the host's threads, are refused by the device, or come from inside the callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_playback.h"
#include "plugin_fixture.h"
#include "subscription_churn.h"

namespace {

using nvrtest::WaitUntil;

constexpr int kHostThreads = 4;
constexpr int kRounds = 24;
constexpr int64_t kChurnHostDeviceId = 90;

enum class StopBy { kHost, kRefusedHost, kDataCallback, kPositionCallback };

// What one stream or playback saw; kept until the end of the test, so that a late call is counted
// rather than touching freed memory.
struct Sink {
  int64_t id = 0;  // the live tag, or the playback ID
  StopBy stopBy = StopBy::kHost;
  std::atomic<int64_t> handle{-1};
  std::atomic<int> running{0};
  std::atomic<int> data{0};
  std::atomic<int> positions{0};
  std::atomic<int> strangers{0};  // blocks or reports of another stream or playback
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  std::atomic<bool> stopping{false};
  std::atomic<bool> callbackStopped{false};
  std::atomic<int64_t> callbackResult{1};

  static constexpr int kCallsBeforeStop = 20;

  void Begin() {
    running.fetch_add(1);
    if (stopped.load()) late.fetch_add(1);
  }
  void End() { running.fetch_sub(1); }

  // A stop from inside a callback, once, after some calls.
  template <class Stop>
  void MaybeStopFromCallback(StopBy here, int calls, Stop stop) {
    if (stopBy != here || calls < kCallsBeforeStop || stopping.exchange(true)) return;
    callbackResult.store(stop());
    callbackStopped.store(true);
  }
};

class DataPathTest : public nvrtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
  }

  // Runs body(thread, round, sink) on kHostThreads threads, kRounds rounds each, while another
  // session's message subscription is changed and logged out under a flood of alarms.
  template <class Body>
  void OnHostThreads(std::deque<Sink>& sinks, Body body) {
    sinks.resize(kHostThreads * kRounds);
    nvrtest::SubscriptionChurn churn(kChurnHostDeviceId);
    churn.Start();
    std::vector<std::thread> hosts;
    for (int thread = 0; thread < kHostThreads; ++thread) {
      hosts.emplace_back([&, thread] {
        for (int round = 0; round < kRounds; ++round) body(thread, round, sinks[static_cast<size_t>(thread * kRounds + round)]);
      });
    }
    for (std::thread& host : hosts) host.join();
    churn.Stop();
    EXPECT_GT(churn.Calls(), 0u);
    EXPECT_EQ(churn.LateCalls(), 0u) << "message callbacks after their change or logout had returned";
  }

  int64_t loginId_ = -1;
};

int64_t OnLive(int32_t, void* record, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->Begin();
  if (static_cast<const LiveDataRecord*>(record)->tag != sink->id) sink->strangers.fetch_add(1);
  const int calls = sink->data.fetch_add(1) + 1;
  sink->MaybeStopFromCallback(StopBy::kDataCallback, calls, [&] { return SDK_StopRealPlay(sink->handle.load()); });
  sink->End();
  return 0;
}

// After a stop the device refused (whichever thread's stop took the fault), the device still holds
// the handle and sends: stopping it again ends that.
template <class Stop>
void StopAgainIfRefused(int64_t result, int64_t refused, Stop stop) {
  EXPECT_TRUE(result == 0 || result == refused) << result;
  for (int attempt = 0; attempt < 10 && result == refused; ++attempt) result = stop();
  EXPECT_EQ(result, 0);
}

// Ends a round: waits for the stop that a callback makes, or stops from the host's thread (the
// device refusing when asked to); returns the calls still running when the host's stop returned.
template <class Stop>
int EndRound(Sink& sink, const char* fault, int64_t refused, Stop stop) {
  if (sink.stopBy == StopBy::kDataCallback || sink.stopBy == StopBy::kPositionCallback) {
    EXPECT_TRUE(WaitUntil([&] { return sink.callbackStopped.load(); }));
    StopAgainIfRefused(sink.callbackResult.load(), refused, stop);
    // The vendor's stop waited for every other delivery; the stopping call itself ends soon.
    EXPECT_TRUE(WaitUntil([&] { return sink.running.load() == 0; }));
    return 0;
  }
  EXPECT_TRUE(WaitUntil([&] { return sink.data.load() >= Sink::kCallsBeforeStop; }));
  if (sink.stopBy == StopBy::kRefusedHost) sim_fail(fault, 1, SIM_ERROR_NETWORK);
  const int64_t result = stop();
  const int running = sink.running.load();
  sink.stopped.store(true);
  StopAgainIfRefused(result, refused, stop);
  return running;
}

void ExpectNoLateOrStrayCalls(const std::deque<Sink>& sinks) {
  for (const Sink& sink : sinks) {
    SCOPED_TRACE(sink.id);
    EXPECT_EQ(sink.late.load(), 0);
    EXPECT_EQ(sink.strangers.load(), 0);
  }
}

TEST_F(DataPathTest, LiveStreamsStartAndStopOnReusedHandlesWhileDevicesSend) {
  sim_live_reuse_handles(1);
  std::deque<Sink> sinks;
  std::atomic<int> runningAtReturn{0};
  OnHostThreads(sinks, [&](int thread, int round, Sink& sink) {
    sink.id = thread * 1000 + round;
    sink.stopBy = round % 3 == 0 ? StopBy::kHost : round % 3 == 1 ? StopBy::kRefusedHost : StopBy::kDataCallback;
    const int64_t handle = SDK_StartRealPlay(loginId_, sink.id, thread, 0, &sink, nullptr, &OnLive);
    ASSERT_GE(handle, 0);
    sink.handle.store(handle);
    // A stream that its callback stops may be closed before the second sender starts.
    const int32_t fed = sim_live_feed(static_cast<int32_t>(handle), 2, 64, 2);
    ASSERT_TRUE(fed == 0 || sink.stopping.load());
    runningAtReturn.fetch_add(
        EndRound(sink, "NET_DVR_StopRealPlay", NVR_ERR_STOP_REAL_PLAY, [&] { return SDK_StopRealPlay(handle); }));
  });
  EXPECT_EQ(runningAtReturn.load(), 0);
  ExpectNoLateOrStrayCalls(sinks);
  EXPECT_TRUE(WaitUntil([] { return sim_live_handles(nullptr, 0) == 0; }));
}

int64_t OnPlaybackData(int32_t, void* record, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->Begin();
  if (static_cast<const MediaDataRecord*>(record)->handle != sink->id) sink->strangers.fetch_add(1);
  const int calls = sink->data.fetch_add(1) + 1;
  sink->MaybeStopFromCallback(StopBy::kDataCallback, calls,
                              [&] { return SDK_StopPlayBack(sink->handle.load(), sink->id); });
  sink->End();
  return 0;
}

int64_t OnPlaybackPosition(int32_t, void* record, void* user) {
  auto* sink = static_cast<Sink*>(user);
  sink->Begin();
  if (static_cast<const PlaybackPosRecord*>(record)->playbackId != sink->id) sink->strangers.fetch_add(1);
  const int calls = sink->positions.fetch_add(1) + 1;
  sink->MaybeStopFromCallback(StopBy::kPositionCallback, calls,
                              [&] { return SDK_StopPlayBack(sink->handle.load(), sink->id); });
  sink->End();
  return 0;
}

TEST_F(DataPathTest, PlaybacksStartAndStopOnReusedHandlesWhileDevicesSendAndTheWorkerReports) {
  const HostTime start{0, 2024, 5, 1, 10, 0, 0};
  const HostTime stop{0, 2024, 5, 1, 11, 0, 0};
  constexpr StopBy kOrder[] = {StopBy::kHost, StopBy::kRefusedHost, StopBy::kDataCallback, StopBy::kPositionCallback};
  std::deque<Sink> sinks;
  std::atomic<int> runningAtReturn{0};
  OnHostThreads(sinks, [&](int thread, int round, Sink& sink) {
    sink.id = thread * 1000 + round;
    sink.stopBy = kOrder[round % 4];
    const int64_t handle = SDK_StartPlayBackByTimeEx(sink.id, loginId_, thread, 0, &start, &stop, nullptr,
                                                     &OnPlaybackPosition, &sink, &OnPlaybackData, &sink);
    ASSERT_GE(handle, 0);
    sink.handle.store(handle);
    EXPECT_EQ(SDK_PlayBackScale(sink.id, handle, 8, 1), 0);  // more blocks a second
    ASSERT_EQ(sim_playback_stream(static_cast<int32_t>(handle), 60000), 0);
    runningAtReturn.fetch_add(EndRound(sink, "NET_DVR_StopPlayBack", NVR_ERR_STOP_PLAYBACK,
                                       [&] { return SDK_StopPlayBack(handle, sink.id); }));
  });
  EXPECT_EQ(runningAtReturn.load(), 0);
  ExpectNoLateOrStrayCalls(sinks);
  EXPECT_TRUE(WaitUntil([] { return sim_playback_handles(nullptr, 0) == 0; }));
}

}  // namespace
