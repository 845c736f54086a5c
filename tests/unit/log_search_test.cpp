// How long the device-log searches wait for a device that answers "still searching", with the
// plug-in's code linked in so that its steady clock can be set: every vendor call the test thread
// makes takes one second on that clock, as on a device that needs a second for each answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "hcnetsdk_sim_log.h"
#include "host_records.h"
#include "plugin_fixture.h"

namespace {

using nvrtest::CallCount;
using nvrtest::MakeHostTime;
using nvrtest::UntouchedEntries;

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr uint32_t kVideoLossStarted = 11;
constexpr uint32_t kVideoLossEnded = 13;
constexpr uint32_t kDeviceChannelOfIndex0 = 1;
// The bound of the searches: a device may go this long without a record.
constexpr size_t kBoundSeconds = 60;

// A second for each vendor call this thread has made: the log searches run on the caller's thread.
int64_t SecondPerVendorCall() { return sim_call_count() * kNanosecondsPerSecond; }

SimLogRecord VideoLoss(uint32_t minorType, uint32_t hour) {
  SimLogRecord record{};
  record.time = SimTime{2026, 3, 10, hour, 30, 15};
  record.majorType = 1;
  record.minorType = minorType;
  std::memcpy(record.user, "admin", 5);
  record.channel = kDeviceChannelOfIndex0;
  record.info = "";
  return record;
}

class LogSearchTest : public nvrtest::LoggedInTest {
 protected:
  void SetUp() override {
    core::SetSteadyClock(&SecondPerVendorCall);
    LoggedInTest::SetUp();
    sim_clear_logs();
    const SimDevice device = nvrtest::DefaultDevice();
    const uint32_t minorTypes[] = {kVideoLossStarted, kVideoLossEnded, kVideoLossStarted};
    for (uint32_t hour = 0; hour < 3; ++hour) {
      const SimLogRecord record = VideoLoss(minorTypes[hour], hour + 1);
      ASSERT_EQ(sim_add_log(device.address, device.port, &record), 0);
    }
    sim_journal_clear();
  }
  void TearDown() override {
    LoggedInTest::TearDown();
    core::SetSteadyClock(nullptr);
  }

  struct Page {
    int64_t result;
    int64_t count;
  };

  // One page of room for 8 of a search of the whole day; count is -7 when the plug-in did not write it.
  Page ReadPage() {
    LogQuery query{0, MakeHostTime(2026, 3, 10), MakeHostTime(2026, 3, 10, 23, 59, 59)};
    const int64_t handle = SDK_StartQueryLog(loginId_, &query);
    EXPECT_GE(handle, 0);
    std::vector<LogEntry> entries = UntouchedEntries<LogEntry>(8);
    LogPage page{8, entries.data(), -7};
    const int64_t result = SDK_QueryNextLog(handle, &page);
    EXPECT_EQ(SDK_StopQueryLog(handle), 0);
    return {result, page.count};
  }

  struct Losses {
    int64_t result;
    int32_t count;
    std::vector<VideoLossLogEntry> entries;
  };

  Losses QueryLosses() {
    const HostTime start = MakeHostTime(2026, 3, 10);
    const HostTime stop = MakeHostTime(2026, 3, 10, 23, 59, 59);
    Losses out{0, -7, UntouchedEntries<VideoLossLogEntry>(8)};
    out.result = SDK_QueryChannelVideoLostLogs(loginId_, 0, &start, &stop, out.entries.data(), 8, &out.count);
    return out;
  }
};

// 45 s of "still searching" before each record: the first record comes long after 10 s, and the
// whole search takes longer than the bound, which runs from the last record.
TEST_F(LogSearchTest, ADeviceSlowerThanTenSecondsToEachRecordStillGivesEveryRecord) {
  sim_log_search_busy(45);
  const Page page = ReadPage();
  EXPECT_EQ(page.result, 0);
  EXPECT_EQ(page.count, 3);

  sim_journal_clear();
  const Losses losses = QueryLosses();
  EXPECT_EQ(losses.result, 0);
  ASSERT_EQ(losses.count, 3);
  EXPECT_EQ(losses.entries[1].time.hour, 2);
  EXPECT_EQ(losses.entries[1].started, 0);
  EXPECT_GT(CallCount("NET_DVR_FindNextLog_V30"), 3 * 45u);
  EXPECT_EQ(sim_log_search_open_count(), 0);
}

// The device is given the whole bound, and not much more.
TEST_F(LogSearchTest, ADeviceThatNeverFindsARecordEndsTheSearchesAfterTheBound) {
  sim_log_search_busy(-1);
  const Page page = ReadPage();
  EXPECT_EQ(page.result, -1);
  EXPECT_EQ(page.count, -7);
  const size_t pageAnswers = CallCount("NET_DVR_FindNextLog_V30");
  EXPECT_GE(pageAnswers, kBoundSeconds);
  EXPECT_LE(pageAnswers, kBoundSeconds + 5);

  sim_journal_clear();
  const Losses losses = QueryLosses();
  EXPECT_EQ(losses.result, NVR_ERR_NO_ROOM);
  EXPECT_EQ(losses.count, 0);
  const size_t lossAnswers = CallCount("NET_DVR_FindNextLog_V30");
  EXPECT_GE(lossAnswers, kBoundSeconds);
  EXPECT_LE(lossAnswers, kBoundSeconds + 5);
  EXPECT_EQ(sim_log_search_open_count(), 0);
}

// Cut off after two records, the query fails, and leaves those two written and counted.
TEST_F(LogSearchTest, AVideoLossQueryCutOffFailsWithTheEntriesFoundSoFar) {
  sim_log_search_fail_after(2, SIM_LOG_SEARCHING);
  const Losses losses = QueryLosses();
  EXPECT_EQ(losses.result, NVR_ERR_NO_ROOM);
  ASSERT_EQ(losses.count, 2);
  EXPECT_EQ(losses.entries[0].started, 1);
  EXPECT_EQ(losses.entries[1].started, 0);
  EXPECT_TRUE(nvrtest::IsUntouched(&losses.entries[2], sizeof losses.entries[2]));
  EXPECT_EQ(sim_log_search_open_count(), 0);

  const Page page = ReadPage();
  EXPECT_EQ(page.result, -1);
  EXPECT_EQ(page.count, -7);
}

}  // namespace
