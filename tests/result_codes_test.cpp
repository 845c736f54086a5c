// The codes a host gets back for calls the plug-in refuses: each export answers with its own
// failure code where the host's table gives it one, and asks the device nothing. Refused too are
// the calls of a plug-in that is not running.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "host_records.h"
#include "plugin_fixture.h"

namespace {

using nvrtest::MakeHostTime;

// Two to the power of 32 has 32 zero low bits, so `loginId + kWide` cut to 32 bits gives the real
// login ID back, and `kWide` alone as a channel index is cut to 0, the first channel. A range
// check missing before such a cut would let these cases reach the device.
constexpr int64_t kWide = int64_t{1} << 32;

// What a call is given besides the argument it gets wrong.
struct Host {
  // Must stay the first member: `Host host{loginId_}` sets it by position and leaves the rest to
  // their defaults.
  int64_t loginId;
  HostTime start = MakeHostTime(2026, 3, 10);
  HostTime stop = MakeHostTime(2026, 3, 10, 23, 59, 59);
  RecordFileEntry records[2]{};
  int64_t recordCount = 0;
  VideoLossLogEntry losses[2]{};
  // No entry count is negative, so -7 still being there after a call shows that the count was not
  // written.
  int32_t lossCount = -7;
  LogEntry logEntries[1]{};
  // The page points at `logEntries` of this same object. A copied Host would hold a page that
  // leads to the original's entries, which is why the cases take it by reference.
  LogPage page{1, logEntries, -7};
  PatternListRecord patterns{};
};

// `call` is a plain function pointer, so a row's lambda can capture nothing and gets its changing
// values through `host`.
struct CodeCase {
  const char* what;
  int64_t (*call)(Host& host);
  int64_t expected;
};

int64_t QueryRecords(int64_t loginId, int64_t channelIndex, const HostTime* start, const HostTime* stop,
                     RecordFileEntry* entries, int64_t* count) {
  // The 2 is the room offered and must not exceed the length of `Host::records`.
  return SDK_QueryRecordFile(loginId, channelIndex, 0, 0, start, stop, 2, entries, count, 5000, 0, 0, nullptr);
}

int64_t QueryLosses(int64_t loginId, const HostTime* start, const HostTime* stop, VideoLossLogEntry* entries,
                    int32_t* count) {
  // Asks about channel index 0 with room for 2 entries, the length of `Host::losses`; the pointers
  // pass through unchecked so that a row can null one of them.
  return SDK_QueryChannelVideoLostLogs(loginId, 0, start, stop, entries, 2, count);
}

int64_t StartPlayback(Host& h, const HostTime* start, const HostTime* stop) {
  return SDK_StartPlayBackByTimeEx(5, h.loginId, 0, 0, start, stop, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// A row spoils one argument, so a wrong code points at the check of that argument. What the
// spoiled argument does not cover comes from the Host, whose times run from the start to the last
// second of one day.
const CodeCase kRefusedArguments[] = {
    {"SDK_Login without a login record", [](Host&) { return SDK_Login(1, nullptr, nullptr); }, NVR_ERR_LOGIN},
    {"SDK_QueryRecordFile without a start time",
     [](Host& h) { return QueryRecords(h.loginId, 0, nullptr, &h.stop, h.records, &h.recordCount); },
     NVR_ERR_SEARCH},
    {"SDK_QueryRecordFile without a stop time",
     [](Host& h) { return QueryRecords(h.loginId, 0, &h.start, nullptr, h.records, &h.recordCount); },
     NVR_ERR_SEARCH},
    {"SDK_QueryRecordFile without entries",
     [](Host& h) { return QueryRecords(h.loginId, 0, &h.start, &h.stop, nullptr, &h.recordCount); },
     NVR_ERR_SEARCH},
    {"SDK_QueryRecordFile without a count",
     [](Host& h) { return QueryRecords(h.loginId, 0, &h.start, &h.stop, h.records, nullptr); }, NVR_ERR_SEARCH},
    {"SDK_QueryRecordFile with a login ID past 32 bits",
     [](Host& h) { return QueryRecords(h.loginId + kWide, 0, &h.start, &h.stop, h.records, &h.recordCount); },
     NVR_ERR_SEARCH},
    {"SDK_QueryRecordFile with a channel index past 31 bits",
     [](Host& h) { return QueryRecords(h.loginId, kWide, &h.start, &h.stop, h.records, &h.recordCount); },
     NVR_ERR_SEARCH},
    {"SDK_QueryRecordFile with a negative channel index",
     [](Host& h) { return QueryRecords(h.loginId, -1, &h.start, &h.stop, h.records, &h.recordCount); },
     NVR_ERR_SEARCH},
    {"SDK_StartPlayBackByTimeEx without a start time", [](Host& h) { return StartPlayback(h, nullptr, &h.stop); },
     NVR_ERR_START_PLAYBACK},
    {"SDK_StartPlayBackByTimeEx without a stop time", [](Host& h) { return StartPlayback(h, &h.start, nullptr); },
     NVR_ERR_START_PLAYBACK},
    {"SDK_ApplyTalk without a format record", [](Host& h) { return SDK_ApplyTalk(h.loginId, 0, nullptr); },
     NVR_ERR_TALK_FORMAT},
    {"SDK_StartUpgrade without a firmware path",
     [](Host& h) { return SDK_StartUpgrade(h.loginId, 9, nullptr, nullptr, nullptr); }, NVR_ERR_START_UPGRADE},
    {"SDK_QueryChannelVideoLostLogs without entries",
     [](Host& h) { return QueryLosses(h.loginId, &h.start, &h.stop, nullptr, &h.lossCount); }, NVR_ERR_NO_ROOM},
    {"SDK_QueryChannelVideoLostLogs without a start time",
     [](Host& h) { return QueryLosses(h.loginId, nullptr, &h.stop, h.losses, &h.lossCount); }, NVR_ERR_NO_ROOM},
    {"SDK_QueryChannelVideoLostLogs without a stop time",
     [](Host& h) { return QueryLosses(h.loginId, &h.start, nullptr, h.losses, &h.lossCount); }, NVR_ERR_NO_ROOM},
    {"SDK_QueryChannelVideoLostLogs without a count",
     [](Host& h) { return QueryLosses(h.loginId, &h.start, &h.stop, h.losses, nullptr); }, NVR_ERR_NO_ROOM},
    // Such an ID names no session: answered as a search the device refuses, with the count untouched.
    {"SDK_QueryChannelVideoLostLogs with a login ID past 32 bits",
     [](Host& h) { return QueryLosses(h.loginId + kWide, &h.start, &h.stop, h.losses, &h.lossCount); }, 0},
    {"SDK_QueryChannelVideoLostLogs with the lowest login ID",
     [](Host& h) {
       // The lowest 64-bit number has 32 zero low bits: cut to 32 bits it would become login ID 0,
       // which a real session can have.
       return QueryLosses(std::numeric_limits<int64_t>::min(), &h.start, &h.stop, h.losses, &h.lossCount);
     },
     0},
};

class ResultCodesTest : public nvrtest::LoggedInTest {};

TEST_F(ResultCodesTest, RefusedArgumentsGetTheExportsOwnCodesWithoutAVendorCall) {
  for (const CodeCase& test : kRefusedArguments) {
    SCOPED_TRACE(test.what);
    // A new Host for each row, so that nothing one call writes can hide or cause a failure in the
    // next.
    Host host{loginId_};
    // The fixture's own login and the previous rows are in the journal too; without clearing it
    // the check for no vendor calls would fail on them.
    sim_journal_clear();
    EXPECT_EQ(test.call(host), test.expected);
    EXPECT_TRUE(simclient::Calls().empty());
    EXPECT_EQ(host.lossCount, -7);
  }
}

// Exports that need no device for their answer fail all the same while the plug-in is not running.
const CodeCase kWhileStopped[] = {
    {"SDK_QueryPatternInfo", [](Host& h) { return SDK_QueryPatternInfo(h.loginId, 0, &h.patterns); }, NVR_FAILED},
    {"SDK_QueryNextLog", [](Host& h) { return SDK_QueryNextLog(0, &h.page); }, NVR_FAILED},
    {"SDK_QueryRecordFile with room for no entry",
     [](Host& h) {
       // Host starts this count at 0, the very value checked afterwards. Starting from -7 makes
       // the check prove that the failing call itself wrote 0.
       h.recordCount = -7;
       return SDK_QueryRecordFile(h.loginId, 0, 0, 0, &h.start, &h.stop, 0, h.records, &h.recordCount, 5000, 0, 0,
                                  nullptr);
     },
     NVR_ERR_SEARCH},
    {"SDK_QueryChannelVideoLostLogs",
     [](Host& h) { return QueryLosses(h.loginId, &h.start, &h.stop, h.losses, &h.lossCount); }, NVR_ERR_NO_ROOM},
};

// Runs the whole table with one login ID and checks all the outputs after each row, also those the
// row never passes on. `when` goes into the trace because the same rows run twice.
void ExpectFailuresWhileStopped(const char* when, int64_t loginId) {
  for (const CodeCase& test : kWhileStopped) {
    SCOPED_TRACE(std::string(test.what) + " " + when);
    Host host{loginId};
    sim_journal_clear();
    EXPECT_EQ(test.call(host), test.expected);
    EXPECT_TRUE(simclient::Calls().empty());
    EXPECT_EQ(host.page.count, -7);
    EXPECT_EQ(host.lossCount, -7);
    // Holds for two reasons: the row that searches with no room has its -7 replaced by 0, and the
    // other rows leave Host's starting 0 alone.
    EXPECT_EQ(host.recordCount, 0);
    EXPECT_EQ(host.patterns.count, 0u);
    EXPECT_EQ(host.patterns.patterns[0].present, 0);
  }
}

TEST(ResultCodesStoppedTest, ExportsAnsweringWithoutADeviceFailBeforeStartUpAndAfterCleanUp) {
  sim_reset();
  sim_load_default_site();
  // The simulator has its site but SDK_Init has not been called, so no login can exist and 0 is
  // merely a number to pass.
  ExpectFailuresWhileStopped("before SDK_Init", 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(SDK_Init(nullptr, nullptr), 0);
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  const int64_t loginId = SDK_Login(1, &login, nullptr);
  // The session is not logged out first: the second pass then uses an ID that was valid until the
  // clean-up, not one that never existed.
  SDK_CleanUp();
  testing::internal::GetCapturedStdout();
  // Checked only here because a failed ASSERT leaves the test at once; by now the output capture
  // has ended and the plug-in is stopped again.
  ASSERT_GE(loginId, 0);
  ExpectFailuresWhileStopped("after SDK_CleanUp", loginId);
}

}  // namespace
