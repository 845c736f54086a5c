// Every allocation of every export's main path fails in turn, until a run completes without
// reaching the fault: the export returns its failure code, undoes what the vendor had opened for
// it, leaks nothing, and the next run succeeds. The workers survive a time in which every
// allocation of theirs fails.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "allocation_faults.h"
#include "export_paths.h"

namespace {

using nvrtest::ExportPath;
using nvrtest::PathEnvironment;
using nvrtest::PathState;

// No main path comes near this many allocations; the sweep of one that does stops here.
constexpr int64_t kAllocationLimit = 2000;

// Start-up reports what it could not prepare (a worker, the scratch folder) and goes on; only the
// context itself is essential to it. Clean-up cannot fail.
bool AcceptedResult(const ExportPath& path, int64_t result) {
  if (path.name == "SDK_Init") return result == 0 || result == NVR_ERR_NO_MEMORY;
  if (path.name == "SDK_CleanUp") return result == 0;
  // Out of memory for the scratch file names, the stop leaves its files to the next start-up's
  // emptying of the folder; the result stays the vendor's.
  if (path.name == "SDK_StopDownload") return result == 0 || result == path.failure;
  return result == path.failure;
}

// Returns how many allocations failed in turn.
int64_t SweepOne(const ExportPath& path) {
  SCOPED_TRACE(path.name);
  PathEnvironment environment;
  PathState& state = environment.State();
  const nvrtest::VendorHoldings baseline = nvrtest::Holdings();
  int64_t n = 1;
  for (; n <= kAllocationLimit; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    path.setup(state);
    allocfault::FailNthOnThisThread(n);
    const int64_t result = path.run(state);
    allocfault::Disarm();
    const bool hit = allocfault::Hit();
    if (!hit) {
      EXPECT_GE(result, 0);
      path.settle(state, result);
      EXPECT_EQ(nvrtest::Holdings(), baseline);
      break;
    }
    EXPECT_TRUE(AcceptedResult(path, result)) << result;
    nvrtest::ExpectCleanAfterFault(path, state, result, baseline);
  }
  EXPECT_LE(n, kAllocationLimit);
  return n - 1;
}

TEST(AllocationSweep, EveryAllocationOfEveryExportFailsInTurn) {
  int exports = 0;
  int64_t failed = 0;
  int64_t loginAllocations = 0;
  for (const ExportPath& path : nvrtest::ExportPaths()) {
    const int64_t allocations = SweepOne(path);
    if (path.name == "SDK_Login") loginAllocations = allocations;
    failed += allocations;
    ++exports;
  }
  // The replacement must reach the plug-in, or the sweep proves nothing: a login allocates the
  // device's record at least.
  EXPECT_GT(loginAllocations, 0);
  std::printf("%d exports, %lld allocations failed in turn\n", exports, static_cast<long long>(failed));
}

}  // namespace

namespace {

std::atomic<int> g_downloadReports{0};

int64_t RecordPosition(int32_t, void* record, void* user) {
  static_cast<std::atomic<uint64_t>*>(user)->store(static_cast<const PlaybackPosRecord*>(record)->percent);
  return 0;
}

int64_t CountDownloadReport(int32_t, void*, void*) {
  ++g_downloadReports;
  return 0;
}

// The position workers copy their watch lists on every pass; while they cannot, they skip passes
// instead of letting the exception end the host process, and report again once they can.
TEST(AllocationSweep, TheWorkersOutliveAllocationFailures) {
  PathEnvironment environment;
  const int64_t loginId = environment.State().loginId;
  const HostTime& start = nvrtest::paths::PlaybackStart();
  const HostTime& stop = nvrtest::paths::PlaybackStop();
  std::atomic<uint64_t> percent{0};

  allocfault::FailAllOnOtherThreads();
  // Started on this thread, which allocates as usual; the workers' copies of their lists must grow.
  const int64_t playback = SDK_StartPlayBackByTimeEx(1, loginId, 0, 0, &start, &stop, nullptr, &RecordPosition,
                                                     &percent, nullptr, nullptr);
  ASSERT_GE(playback, 0);
  const HostTime downloadStart = nvrtest::paths::Yesterday(10);
  const HostTime downloadStop = nvrtest::paths::Yesterday(11);
  const int64_t download = SDK_DownByWithCallback(2, loginId, 0, 0, &downloadStart, &downloadStop,
                                                  &CountDownloadReport, nullptr, nullptr, nullptr);
  ASSERT_GE(download, 0);
  EXPECT_TRUE(nvrtest::WaitUntil([] { return allocfault::Counted() >= 10; }));
  allocfault::Disarm();
  g_downloadReports = 0;

  ASSERT_EQ(sim_playback_set_position(static_cast<int32_t>(playback), 42), 0);
  EXPECT_TRUE(nvrtest::WaitUntil([&] { return percent.load() == 42; }));
  EXPECT_TRUE(nvrtest::WaitUntil([] { return g_downloadReports.load() > 0; }));
  EXPECT_EQ(SDK_StopDownload(download, 2), 0);
  EXPECT_EQ(SDK_StopPlayBack(playback, 1), 0);
}

}  // namespace

namespace {

// Reports per upgrade ID (1 and 2).
std::atomic<int> g_upgradeReports[3];

int64_t CountUpgradeReport(int32_t, const UpgradeReport* report, void*) {
  ++g_upgradeReports[report->upgradeId];
  return 0;
}

// Once its list is steady, the upgrade worker's passes allocate nothing: they go on reporting
// while every allocation on the other threads would fail.
TEST(AllocationSweep, TheUpgradeWorkerReportsWithoutAllocating) {
  for (std::atomic<int>& reports : g_upgradeReports) reports = 0;
  PathEnvironment environment;
  const int64_t loginId = environment.State().loginId;
  nvrtest::paths::WriteFirmware(environment.State());
  const int64_t first = SDK_StartUpgrade(loginId, 1, nvrtest::paths::kFirmwareFile, nullptr, &CountUpgradeReport);
  const int64_t second = SDK_StartUpgrade(loginId, 2, nvrtest::paths::kFirmwareFile, nullptr, &CountUpgradeReport);
  ASSERT_GE(first, 1);
  ASSERT_GE(second, 1);
  // A report of the second upgrade comes from a pass over both.
  EXPECT_TRUE(nvrtest::WaitUntil([] { return g_upgradeReports[2].load() > 0; }));

  allocfault::FailAllOnOtherThreads();
  const int from = g_upgradeReports[1].load();
  EXPECT_TRUE(nvrtest::WaitUntil([&] { return g_upgradeReports[1].load() >= from + 100; }));
  EXPECT_EQ(allocfault::Counted(), 0);
  allocfault::Disarm();
  EXPECT_EQ(SDK_StopUpgrade(first), 0);
  EXPECT_EQ(SDK_StopUpgrade(second), 0);
}

}  // namespace
