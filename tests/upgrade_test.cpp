// Firmware upgrade: SDK_StartUpgrade, SDK_StopUpgrade and the reports of the upgrade progress
// worker, driven through the exports against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_talk_upgrade.h"
#include "plugin_fixture.h"
#include "stop_waits.h"

namespace {

using nvrtest::WaitUntil;

constexpr int64_t kBeyond32Bits = int64_t{1} << 32;
constexpr int32_t kLongMs = 1000000;

constexpr int64_t kProgress = 100;
constexpr int64_t kState = 0;
constexpr int64_t kRunningOrDone = -1;
constexpr int64_t kFailed = -2;

struct Pair {
  int64_t kind;
  int64_t value;
  bool operator==(const Pair& other) const { return kind == other.kind && value == other.value; }
};

// What the host received for one upgrade; the callback copies each report as a host must. A hook,
// set before the upgrade starts, runs after the report is recorded.
class ReportSink {
 public:
  using Hook = std::function<void(const UpgradeReport&)>;

  explicit ReportSink(Hook hook = nullptr) : hook_(std::move(hook)) {}

  static int64_t Callback(int32_t messageType, const UpgradeReport* report, void* user) {
    auto* sink = static_cast<ReportSink*>(user);
    sink->Add(messageType, *report);
    if (sink->hook_) sink->hook_(*report);
    return 0;
  }

  std::vector<UpgradeReport> Reports() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
  }
  std::vector<Pair> Pairs() const {
    std::vector<Pair> pairs;
    for (const UpgradeReport& report : Reports()) pairs.push_back({report.kind, report.value});
    return pairs;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_.size();
  }
  bool WaitForCount(size_t count) const {
    return WaitUntil([&] { return Count() >= count; });
  }
  int WrongTypes() const { return wrongTypes_.load(); }
  void MarkStopped() { stopped_.store(true); }
  int LateReports() const { return late_.load(); }

 private:
  void Add(int32_t messageType, const UpgradeReport& report) {
    if (messageType != NVR_UPGRADE_MESSAGE) ++wrongTypes_;
    if (stopped_.load()) ++late_;
    std::lock_guard<std::mutex> guard(lock_);
    reports_.push_back(report);
  }

  Hook hook_;
  mutable std::mutex lock_;
  std::vector<UpgradeReport> reports_;
  std::atomic<int> wrongTypes_{0};
  std::atomic<bool> stopped_{false};
  std::atomic<int> late_{0};
};

SimUpgradeState StateOf(int64_t handle) {
  SimUpgradeState state{};
  EXPECT_EQ(sim_upgrade_state(static_cast<int32_t>(handle), &state), 0);
  return state;
}

void SetPlan(int32_t durationMs, int32_t finalState, int32_t finalProgress) {
  const SimUpgradePlan plan{durationMs, finalState, finalProgress};
  sim_upgrade_set_plan(&plan);
}

// Waits until the worker has begun `passes` more passes over an upgrade.
bool WaitForPasses(int64_t handle, uint64_t passes) {
  const uint64_t from = StateOf(handle).stateQueries;
  return WaitUntil([&] { return StateOf(handle).stateQueries >= from + passes; });
}

// Every whole pass matches `pass`, and a pass cut short by a stop is a beginning of it.
template <class Report>
void ExpectPasses(const std::vector<Report>& pairs, const std::vector<Report>& pass) {
  for (size_t index = 0; index < pairs.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(pairs[index], pass[index % pass.size()]);
  }
}

// What an upgrade was reported until its stop: reports that come while the stop closes the
// handle answer for the closed handle, and a pass may be cut short.
std::vector<Pair> StopAndTakeReports(int64_t handle, const ReportSink& sink) {
  std::vector<Pair> pairs = sink.Pairs();
  EXPECT_EQ(SDK_StopUpgrade(handle), 0);
  return pairs;
}

class UpgradeTest : public nvrtest::PluginTest {
 protected:
  void SetUp() override {
    nvrtest::PluginTest::SetUp();
    loginId_ = LoginDefault();
    ASSERT_GE(loginId_, 0);
    firmware_ = "firmware.bin";
    std::ofstream file(firmware_, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < 4096; ++i) file.put(static_cast<char>(i * 7));
  }
  // The watch list outlives the plug-in, so every upgrade a test opened is stopped before the
  // vendor library forgets it.
  void TearDown() override {
    for (int64_t handle : started_) SDK_StopUpgrade(handle);
    sim_upgrade_set_plan(nullptr);
    nvrtest::PluginTest::TearDown();
  }

  int64_t Start(int64_t upgradeId, ReportSink* sink, UpgradeCallback callback = &ReportSink::Callback) {
    const int64_t handle = SDK_StartUpgrade(loginId_, upgradeId, firmware_.c_str(), sink, callback);
    if (handle > 0) started_.push_back(handle);
    return handle;
  }

  int64_t loginId_ = -1;
  std::string firmware_;
  std::vector<int64_t> started_;
};

// ---- start ------------------------------------------------------------------------------------

TEST_F(UpgradeTest, StartHandsTheFileToTheDeviceAndReportsUnderTheHostId) {
  SetPlan(kLongMs, SIM_UPGRADE_SUCCEEDED, 100);
  ReportSink sink;
  sim_journal_clear();
  const int64_t upgradeId = 0x1234'5678'9ABC;
  const int64_t handle = Start(upgradeId, &sink);
  ASSERT_GE(handle, 1);

  const auto upgrades = simclient::Calls("NET_DVR_Upgrade");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].Int("login"), loginId_);
  EXPECT_EQ(upgrades[0].Arg("path"), firmware_);
  std::ifstream file(firmware_, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const SimUpgradeState state = StateOf(handle);
  EXPECT_EQ(state.fileSize, bytes.size());
  EXPECT_EQ(state.fileChecksum, sim_fnv1a64(SIM_FNV_OFFSET, bytes.data(), bytes.size()));

  ASSERT_TRUE(sink.WaitForCount(3));
  ASSERT_EQ(sim_upgrade_pin(static_cast<int32_t>(handle), SIM_UPGRADE_RUNNING, 37), 0);
  ASSERT_TRUE(WaitUntil([&] {
    const auto pairs = sink.Pairs();
    return std::count(pairs.begin(), pairs.end(), Pair{kProgress, 37}) >= 5;
  }));
  const std::vector<Pair> pairs = StopAndTakeReports(handle, sink);

  // At 0 % a pass reports the state alone; from 37 % on, the progress comes first in every pass.
  const auto first37 = std::find(pairs.begin(), pairs.end(), Pair{kProgress, 37});
  ExpectPasses(std::vector<Pair>(pairs.begin(), first37), {{kState, kRunningOrDone}});
  ExpectPasses(std::vector<Pair>(first37, pairs.end()), {{kProgress, 37}, {kState, kRunningOrDone}});
  for (const UpgradeReport& report : sink.Reports()) EXPECT_EQ(report.upgradeId, upgradeId);
  EXPECT_EQ(sink.WrongTypes(), 0);
}

TEST_F(UpgradeTest, EveryPassReportsWhatTheDeviceAnswers) {
  struct Case {
    const char* name;
    int32_t state;
    int32_t progress;
    bool stateCallFails;
    std::vector<Pair> pass;
  };
  const Case cases[] = {
      {"running at 37 %", SIM_UPGRADE_RUNNING, 37, false, {{kProgress, 37}, {kState, kRunningOrDone}}},
      {"running at 0 %", SIM_UPGRADE_RUNNING, 0, false, {{kState, kRunningOrDone}}},
      {"succeeded", SIM_UPGRADE_SUCCEEDED, 100, false, {{kProgress, 100}, {kState, kRunningOrDone}}},
      {"failed at 0 %", SIM_UPGRADE_FAILED, 0, false, {{kState, kFailed}}},
      {"failed at 60 %", SIM_UPGRADE_FAILED, 60, false, {{kProgress, 60}, {kState, kFailed}}},
      {"network lost", SIM_UPGRADE_NETWORK_LOST, 10, false, {{kProgress, 10}, {kState, kFailed}}},
      {"language mismatch", SIM_UPGRADE_LANGUAGE_MISMATCH, 0, false, {{kState, kFailed}}},
      {"state 0", 0, 0, false, {{kState, kFailed}}},
      {"negative progress", SIM_UPGRADE_RUNNING, -5, false, {{kState, kRunningOrDone}}},
      {"state call fails", SIM_UPGRADE_RUNNING, 20, true, {{kProgress, 20}, {kState, kFailed}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetPlan(0, test.state, test.progress);
    if (test.stateCallFails) sim_fail("NET_DVR_GetUpgradeState", -1, SIM_ERROR_NETWORK);
    ReportSink sink;
    const int64_t handle = Start(7, &sink);
    ASSERT_GE(handle, 1);
    ASSERT_TRUE(sink.WaitForCount(4 * test.pass.size()));
    const std::vector<Pair> pairs = StopAndTakeReports(handle, sink);
    sim_clear_faults();
    ExpectPasses(pairs, test.pass);
  }
}

// Several upgrades at once: every pass goes through them in ascending handle order, whatever the
// order they were started in, and each report carries its own upgrade's ID and answers.
TEST_F(UpgradeTest, APassReportsEveryUpgradeInHandleOrder) {
  using Seen = std::tuple<int64_t, int64_t, int64_t>;  // upgrade ID, kind, value
  struct Upgrade {
    int32_t handle;
    int64_t upgradeId;
    int32_t progress;
  };
  const Upgrade started[] = {{9, 10, 33}, {4, 30, 11}, {6, 20, 22}};
  const std::vector<Seen> pass = {{30, kProgress, 11}, {30, kState, kRunningOrDone}, {20, kProgress, 22},
                                  {20, kState, kRunningOrDone}, {10, kProgress, 33}, {10, kState, kRunningOrDone}};
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  ReportSink sink;
  for (const Upgrade& upgrade : started) {
    sim_upgrade_force_next_handle(upgrade.handle);
    ASSERT_EQ(Start(upgrade.upgradeId, &sink), upgrade.handle);
    ASSERT_EQ(sim_upgrade_pin(upgrade.handle, SIM_UPGRADE_RUNNING, upgrade.progress), 0);
  }
  const auto seen = [&] {
    std::vector<Seen> reports;
    for (const UpgradeReport& report : sink.Reports()) reports.emplace_back(report.upgradeId, report.kind, report.value);
    return reports;
  };
  // Once the last pin is seen, every pass answers with all of them.
  const Seen lastPinned{started[2].upgradeId, kProgress, started[2].progress};
  const auto firstWholePass = [&](const std::vector<Seen>& reports) {
    return std::find(std::find(reports.begin(), reports.end(), lastPinned), reports.end(), pass[0]);
  };
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<Seen> reports = seen();
    return reports.end() - firstWholePass(reports) >= static_cast<std::ptrdiff_t>(10 * pass.size());
  }));
  const std::vector<Seen> reports = seen();
  for (const Upgrade& upgrade : started) EXPECT_EQ(SDK_StopUpgrade(upgrade.handle), 0);
  ExpectPasses(std::vector<Seen>(firstWholePass(reports), reports.end()), pass);
}

// The plug-in never ends an upgrade by itself: the final state is reported until the host stops it.
TEST_F(UpgradeTest, TimedUpgradeClimbsToItsFinalStateAndGoesOnReportingIt) {
  struct Case {
    const char* name;
    int32_t finalState;
    int32_t finalProgress;
    int64_t finalValue;
  };
  for (const Case& test : {Case{"success", SIM_UPGRADE_SUCCEEDED, 100, kRunningOrDone},
                           Case{"failure", SIM_UPGRADE_FAILED, 40, kFailed}}) {
    SCOPED_TRACE(test.name);
    SetPlan(100, test.finalState, test.finalProgress);
    ReportSink sink;
    const int64_t handle = Start(3, &sink);
    ASSERT_GE(handle, 1);
    const std::vector<Pair> last = {{kProgress, test.finalProgress}, {kState, test.finalValue}};
    ASSERT_TRUE(WaitUntil([&] {
      const auto pairs = sink.Pairs();
      return std::count(pairs.begin(), pairs.end(), last[0]) >= 30;
    }));
    const std::vector<Pair> pairs = StopAndTakeReports(handle, sink);
    int64_t previous = 0;
    for (const Pair& pair : pairs) {
      if (pair.kind != kProgress) continue;
      EXPECT_GE(pair.value, previous);
      previous = pair.value;
    }
    // The pass that first sees the final progress may have read the state just before the end.
    const auto firstFinal = std::find(pairs.begin(), pairs.end(), last[0]);
    ASSERT_NE(firstFinal, pairs.end());
    const auto settled = std::find(firstFinal + 1, pairs.end(), last[0]);
    ExpectPasses(std::vector<Pair>(settled, pairs.end()), last);
  }
}

// The path goes to the device as the host gave it, in the system's narrow code page: the device
// reads the very file it names, whatever characters the name holds.
TEST_F(UpgradeTest, TheDeviceReadsTheFileThePathNames) {
#if defined(_WIN32)
  const std::string chinese = "\xB9\xCC\xBC\xFE";  // code page 936
#else
  const std::string chinese = "\xE5\x9B\xBA\xE4\xBB\xB6";
#endif
  SetPlan(kLongMs, SIM_UPGRADE_RUNNING, 10);
  const std::string names[] = {chinese + ".bin", "fw v2 %s%n.bin", "fw-" + chinese + " 2.bin"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string content = "firmware image " + name;
    { std::ofstream(name, std::ios::binary | std::ios::trunc) << content; }
    const int64_t handle = SDK_StartUpgrade(loginId_, 4, name.c_str(), nullptr, nullptr);
    std::remove(name.c_str());
    ASSERT_GE(handle, 1);
    const SimUpgradeState state = StateOf(handle);
    EXPECT_EQ(SDK_StopUpgrade(handle), 0);
    EXPECT_EQ(state.fileSize, content.size());
    EXPECT_EQ(state.fileChecksum, sim_fnv1a64(SIM_FNV_OFFSET, content.data(), content.size()));
  }
}

// A second start that gets a handle still registered keeps the first holder: its callback, user
// value and upgrade ID.
TEST_F(UpgradeTest, SecondStartWithTheSameHandleKeepsTheFirstCallback) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  ReportSink first;
  ReportSink second;
  const int64_t handle = Start(1, &first);
  ASSERT_GE(handle, 1);
  sim_upgrade_force_next_handle(static_cast<int32_t>(handle));
  ASSERT_EQ(Start(2, &second), handle);
  const size_t before = first.Count();
  ASSERT_TRUE(first.WaitForCount(before + 10));
  ASSERT_EQ(SDK_StopUpgrade(handle), 0);
  EXPECT_EQ(second.Count(), 0u);
  for (const UpgradeReport& report : first.Reports()) EXPECT_EQ(report.upgradeId, 1);
}

// Nothing is delivered without a callback, but the upgrade is polled and stopped as any other.
TEST_F(UpgradeTest, NullCallbackIsPolledAndReportsNothing) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  const int64_t handle = Start(1, nullptr, nullptr);
  ASSERT_GE(handle, 1);
  EXPECT_TRUE(WaitForPasses(handle, 5));
  EXPECT_GE(StateOf(handle).progressQueries, 5u);
  EXPECT_EQ(SDK_StopUpgrade(handle), 0);
  EXPECT_EQ(StateOf(handle).open, 0);
}

TEST_F(UpgradeTest, StartRefusals) {
  struct Case {
    const char* name;
    int64_t loginId;
    const char* path;
    const char* fault;
    int32_t forcedHandle;  // 0 or above: what the vendor hands out
    int64_t expected;
    size_t vendorStarts;
    size_t vendorCloses;
  };
  const Case cases[] = {
      {"null path", loginId_, nullptr, nullptr, -1, NVR_ERR_START_UPGRADE, 0, 0},
      {"vendor refuses", loginId_, "firmware.bin", "NET_DVR_Upgrade", -1, NVR_ERR_START_UPGRADE, 1, 0},
      {"missing file", loginId_, "no-such-firmware.bin", nullptr, -1, NVR_ERR_START_UPGRADE, 1, 0},
      {"unknown login", loginId_ + 9, "firmware.bin", nullptr, -1, NVR_ERR_START_UPGRADE, 1, 0},
      {"vendor handle 0", loginId_, "firmware.bin", nullptr, 0, NVR_ERR_START_UPGRADE, 1, 1},
      {"login beyond 32 bits", loginId_ + kBeyond32Bits, "firmware.bin", nullptr, -1, NVR_ERR_START_UPGRADE, 0, 0},
      {"smallest login", std::numeric_limits<int64_t>::min(), "firmware.bin", nullptr, -1, NVR_ERR_START_UPGRADE, 0, 0},
  };
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  ReportSink probeSink;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ReportSink sink;
    if (test.fault != nullptr) sim_fail(test.fault, 1, SIM_ERROR_NETWORK);
    if (test.forcedHandle >= 0) sim_upgrade_force_next_handle(test.forcedHandle);
    sim_journal_clear();
    EXPECT_EQ(SDK_StartUpgrade(test.loginId, 5, test.path, &sink, &ReportSink::Callback), test.expected);
    EXPECT_EQ(simclient::Calls("NET_DVR_Upgrade").size(), test.vendorStarts);
    const auto closes = simclient::Calls("NET_DVR_CloseUpgradeHandle");
    ASSERT_EQ(closes.size(), test.vendorCloses);
    for (const simclient::Call& close : closes) EXPECT_EQ(close.Int("handle"), 0);

    // Nothing was registered: while a probe upgrade is polled, no other handle is.
    const int64_t probe = Start(6, &probeSink);
    ASSERT_GE(probe, 1);
    ASSERT_TRUE(WaitForPasses(probe, 3));
    ASSERT_EQ(SDK_StopUpgrade(probe), 0);
    for (const simclient::Call& query : simclient::Calls("NET_DVR_GetUpgradeState"))
      EXPECT_EQ(query.Int("handle"), probe);
    EXPECT_EQ(sink.Count(), 0u);
  }
}

// ---- stop -------------------------------------------------------------------------------------

TEST_F(UpgradeTest, StopClosesTheHandleAndNoReportFollows) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  ReportSink stopped;
  ReportSink other;
  const int64_t handle = Start(1, &stopped);
  const int64_t otherHandle = Start(2, &other);
  ASSERT_GE(handle, 1);
  ASSERT_GE(otherHandle, 1);
  ASSERT_TRUE(stopped.WaitForCount(4));
  sim_journal_clear();

  ASSERT_EQ(SDK_StopUpgrade(handle), 0);
  stopped.MarkStopped();

  const auto closes = simclient::Calls("NET_DVR_CloseUpgradeHandle");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].Int("handle"), handle);
  // Many passes later the other upgrade is still reported, the stopped one never again.
  const size_t otherBefore = other.Count();
  ASSERT_TRUE(other.WaitForCount(otherBefore + 40));
  EXPECT_EQ(stopped.LateReports(), 0);
  EXPECT_EQ(SDK_StopUpgrade(otherHandle), 0);
  EXPECT_EQ(SDK_StopUpgrade(handle), NVR_ERR_STOP_UPGRADE);  // already closed
}

TEST_F(UpgradeTest, StopRefusals) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  ReportSink sink;
  const int64_t handle = Start(1, &sink);
  ASSERT_GE(handle, 1);
  struct Case {
    const char* name;
    int64_t handle;
    bool vendorRefuses;
    size_t vendorCloses;
  };
  const Case cases[] = {
      {"vendor refuses", handle, true, 1},
      {"unknown handle", handle + 5, false, 1},
      {"handle 0", 0, false, 1},
      {"handle -1", -1, false, 1},
      {"handle beyond 32 bits", handle + kBeyond32Bits, false, 0},
      {"smallest handle", std::numeric_limits<int64_t>::min(), false, 0},
      {"largest handle", std::numeric_limits<int64_t>::max(), false, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.vendorRefuses) sim_fail("NET_DVR_CloseUpgradeHandle", 1, SIM_ERROR_NETWORK);
    sim_journal_clear();
    EXPECT_EQ(SDK_StopUpgrade(test.handle), NVR_ERR_STOP_UPGRADE);
    EXPECT_EQ(simclient::Calls("NET_DVR_CloseUpgradeHandle").size(), test.vendorCloses);
    // The upgrade stays registered and reported.
    const size_t before = sink.Count();
    ASSERT_TRUE(sink.WaitForCount(before + 4));
  }
  EXPECT_EQ(SDK_StopUpgrade(handle), 0);
}

// The stop returns only once the report that is being delivered has returned.
TEST_F(UpgradeTest, StopWaitsForTheReportInProgress) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> blockOnce{true};
  ReportSink sink([&](const UpgradeReport&) {
    if (!blockOnce.exchange(false)) return;
    inside.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    returned.store(true);
  });
  const int64_t handle = Start(1, &sink);
  ASSERT_GE(handle, 1);
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));

  std::atomic<bool> stopDone{false};
  int64_t stopResult = 1;
  std::thread host([&] {
    stopResult = SDK_StopUpgrade(handle);
    stopDone.store(true);
    EXPECT_TRUE(returned.load());
    sink.MarkStopped();
  });
  // The vendor handle is closed at once; the stop then waits for the callback.
  ASSERT_TRUE(WaitUntil([&] { return StateOf(handle).open == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stopDone.load());
  release.store(true);
  host.join();
  EXPECT_EQ(stopResult, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.LateReports(), 0);
}

// A callback may stop its own upgrade, or another one; neither stop waits for the worker.
TEST_F(UpgradeTest, StopFromInsideTheCallbacks) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  std::atomic<int64_t> ownHandle{0};
  std::atomic<int64_t> otherHandle{0};
  std::atomic<int64_t> ownResult{1};
  std::atomic<int64_t> otherResult{1};
  std::atomic<int> reportsAfterOwnStop{0};
  ReportSink other;
  ReportSink own([&](const UpgradeReport&) {
    if (ownResult.load() == 0) ++reportsAfterOwnStop;
    const int64_t mine = ownHandle.load();
    const int64_t theirs = otherHandle.exchange(0);
    if (theirs != 0) {
      otherResult.store(SDK_StopUpgrade(theirs));
      other.MarkStopped();
    }
    if (mine != 0 && ownResult.load() != 0) ownResult.store(SDK_StopUpgrade(mine));
  });
  const int64_t theirs = Start(2, &other);
  ASSERT_GE(theirs, 1);
  otherHandle.store(theirs);
  const int64_t mine = Start(1, &own);
  ASSERT_GE(mine, 1);
  ownHandle.store(mine);
  ASSERT_TRUE(WaitUntil([&] { return ownResult.load() != 1 && otherResult.load() != 1; }));
  EXPECT_EQ(ownResult.load(), 0);
  EXPECT_EQ(otherResult.load(), 0);
  // A probe upgrade sees the worker go on; neither stopped upgrade is reported again.
  ReportSink probe;
  const int64_t probeHandle = Start(3, &probe);
  ASSERT_TRUE(probe.WaitForCount(20));
  EXPECT_EQ(SDK_StopUpgrade(probeHandle), 0);
  EXPECT_EQ(reportsAfterOwnStop.load(), 0);
  EXPECT_EQ(other.LateReports(), 0);
}

// Host threads stop upgrades while their reports are being delivered: every stop returns, and no
// report reaches a host that has seen its stop return.
TEST_F(UpgradeTest, StopsRacingReports) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  constexpr int kRounds = 60;
  constexpr int kThreads = 3;
  std::atomic<int> late{0};
  std::vector<std::thread> hosts;
  for (int thread = 0; thread < kThreads; ++thread) {
    hosts.emplace_back([&, thread] {
      for (int round = 0; round < kRounds; ++round) {
        ReportSink sink;
        const int64_t handle = SDK_StartUpgrade(loginId_, thread * 1000 + round, firmware_.c_str(), &sink,
                                                &ReportSink::Callback);
        if (handle < 1) {
          ADD_FAILURE() << "start failed: " << handle;
          return;
        }
        if (round % 2 == 0) sink.WaitForCount(1);
        EXPECT_EQ(SDK_StopUpgrade(handle), 0);
        sink.MarkStopped();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        late += sink.LateReports();
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(sim_upgrade_open_count(), 0);
}

// Two host threads stop one upgrade at once while it is reported: one closes it, the other is refused.
TEST_F(UpgradeTest, TwoThreadsStopOneUpgrade) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ReportSink sink;
    const int64_t handle = Start(round, &sink);
    ASSERT_GE(handle, 1);
    sink.WaitForCount(static_cast<size_t>(round % 3));
    int64_t racing = 1;
    std::thread second([&] { racing = SDK_StopUpgrade(handle); });
    const int64_t result = SDK_StopUpgrade(handle);
    second.join();
    EXPECT_EQ(std::min(result, racing), NVR_ERR_STOP_UPGRADE);
    EXPECT_EQ(std::max(result, racing), 0);
  }
}

// The vendor hands a stopped upgrade's handle to the next one. Here a host thread stops a failed
// upgrade and starts another under its handle just after the worker has asked about the failed
// one: those answers reach neither upgrade.
TEST_F(UpgradeTest, ReusedHandleGetsNoAnswerMeantForTheStoppedUpgrade) {
  SetPlan(0, SIM_UPGRADE_FAILED, 30);
  ReportSink failed;
  ReportSink next;
  const int64_t handle = Start(1, &failed);
  ASSERT_GE(handle, 1);
  ASSERT_TRUE(failed.WaitForCount(2));
  struct Swap {
    int64_t loginId;
    const char* firmware;
    int64_t handle;
    ReportSink* failed;
    ReportSink* next;
    std::atomic<bool> armed{true};
    std::atomic<int64_t> stopped{1};
    std::atomic<int64_t> started{0};
  } change{loginId_, firmware_.c_str(), handle, &failed, &next};
  sim_upgrade_after_progress_query(
      [](int32_t, void* user) {
        auto* swap = static_cast<Swap*>(user);
        if (!swap->armed.exchange(false)) return;
        std::thread host([swap] {
          swap->stopped.store(SDK_StopUpgrade(swap->handle));
          swap->failed->MarkStopped();
          SetPlan(0, SIM_UPGRADE_RUNNING, 50);
          sim_upgrade_force_next_handle(static_cast<int32_t>(swap->handle));
          swap->started.store(SDK_StartUpgrade(swap->loginId, 2, swap->firmware, swap->next, &ReportSink::Callback));
        });
        host.join();
      },
      &change);
  ASSERT_TRUE(WaitUntil([&] { return change.started.load() != 0; }));
  sim_upgrade_after_progress_query(nullptr, nullptr);
  // A hook call under way when the hook was removed has returned once a later pass has begun.
  ASSERT_TRUE(WaitForPasses(handle, 2));
  EXPECT_EQ(change.stopped.load(), 0);
  ASSERT_EQ(change.started.load(), handle);
  ASSERT_TRUE(next.WaitForCount(6));
  ExpectPasses(StopAndTakeReports(handle, next), {{kProgress, 50}, {kState, kRunningOrDone}});
  EXPECT_EQ(failed.LateReports(), 0);
}

// An idle worker waits for work: it calls nothing while no upgrade is registered, and the first
// upgrade wakes it.
TEST_F(UpgradeTest, AnIdleWorkerIsWokenByTheFirstUpgrade) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(nvrtest::FallsQuiet("NET_DVR_GetUpgradeState"));
    ReportSink sink;
    const int64_t handle = Start(round, &sink);
    ASSERT_GE(handle, 1);
    EXPECT_TRUE(WaitUntil([&] { return sink.Count() >= 2; }, nvrtest::kWorkerWaitLimit));
    ASSERT_EQ(SDK_StopUpgrade(handle), 0);
  }
}

// Says that this side has arrived and waits a while for the other one; false when it does not come.
bool Meet(std::atomic<bool>& mine, const std::atomic<bool>& theirs) {
  mine.store(true);
  return WaitUntil([&] { return theirs.load(); }, std::chrono::seconds(5));
}

struct Crossing {
  std::atomic<int64_t> upgradeHandle{0};
  std::atomic<int64_t> playbackHandle{-1};
  std::atomic<bool> upgradeInside{false};
  std::atomic<bool> playbackInside{false};
  std::atomic<int64_t> upgradeStopped{1};
  std::atomic<int64_t> playbackStopped{1};
};

constexpr int64_t kCrossingPlaybackId = 77;

int64_t StopTheUpgradeFromThePosition(int32_t, void*, void* user) {
  auto* crossing = static_cast<Crossing*>(user);
  const int64_t upgrade = crossing->upgradeHandle.exchange(0);
  if (upgrade != 0 && Meet(crossing->playbackInside, crossing->upgradeInside))
    crossing->upgradeStopped.store(SDK_StopUpgrade(upgrade));
  return 0;
}

// The upgrade's callback stops a playback while that playback's position callback stops the
// upgrade, each on its own worker: neither stop waits for the other's callback, so both return.
TEST_F(UpgradeTest, StopsCrossingBetweenTwoWorkersCallbacksReturn) {
  SetPlan(0, SIM_UPGRADE_RUNNING, 50);
  Crossing crossing;
  ReportSink sink([&](const UpgradeReport&) {
    const int64_t playback = crossing.playbackHandle.exchange(-1);
    if (playback >= 0 && Meet(crossing.upgradeInside, crossing.playbackInside))
      crossing.playbackStopped.store(SDK_StopPlayBack(playback, kCrossingPlaybackId));
  });
  const HostTime start{0, 2024, 5, 1, 10, 0, 0};
  const HostTime stop{0, 2024, 5, 1, 11, 0, 0};
  const int64_t upgrade = Start(1, &sink);
  ASSERT_GE(upgrade, 1);
  const int64_t playback = SDK_StartPlayBackByTimeEx(kCrossingPlaybackId, loginId_, 0, 0, &start, &stop, nullptr,
                                                     &StopTheUpgradeFromThePosition, &crossing, nullptr, nullptr);
  ASSERT_GE(playback, 0);
  crossing.upgradeHandle.store(upgrade);
  crossing.playbackHandle.store(playback);
  ASSERT_TRUE(WaitUntil([&] { return crossing.upgradeStopped.load() != 1 && crossing.playbackStopped.load() != 1; }));
  EXPECT_EQ(crossing.upgradeStopped.load(), 0);
  EXPECT_EQ(crossing.playbackStopped.load(), 0);
  EXPECT_TRUE(crossing.upgradeInside.load() && crossing.playbackInside.load());
}

// A stop that succeeds while the progress worker is with the host waits for that report. (A
// refused upgrade stop promises nothing: the reports go on.)
TEST_F(UpgradeTest, AStopWaitsForTheHostCallInFlight) {
  SetPlan(kLongMs, SIM_UPGRADE_SUCCEEDED, 100);
  nvrtest::ExpectTheStopWaitsForTheHostCallInFlight({
      [&](nvrtest::HeldHostCall& held) {
        return SDK_StartUpgrade(loginId_, 7, firmware_.c_str(), &held, &nvrtest::HeldHostCall::Upgrade);
      },
      nullptr, nullptr, [](int64_t handle) { return SDK_StopUpgrade(handle); }, 0, nullptr});
}

}  // namespace
