// Downloads by time and by file, their position reports, pause and stop with the scratch clean-up,
// driven through the exports against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hcnetsdk_sim_download.h"
#include "media_support.h"
#include "plugin_fixture.h"
#include "stop_waits.h"

namespace {

namespace fs = std::filesystem;
using nvrtest::WaitUntil;

constexpr int32_t kChannel = 1;  // device channel of host index 0
// 300 KiB, so the expected total in the position reports is 300, and the name the record search
// returns ends in _size_300.
constexpr uint32_t kRecordingBytes = 300 * 1024;
// The error injected wherever a test makes the vendor refuse a call.
constexpr uint32_t kRefused = SIM_ERROR_NETWORK;

#if defined(_WIN32)
// Written as escaped bytes, so the comparison with the printed text does not depend on the
// character set the compiler assumes. The expected bytes differ between Windows and other
// platforms.
const std::string kSizeLabel = "\xCA\xB5\xCA\xB1\xD7\xDC\xB4\xF3\xD0\xA1: ";  // code page 936
#else
const std::string kSizeLabel = "\xE5\xAE\x9E\xE6\x97\xB6\xE6\x80\xBB\xE5\xA4\xA7\xE5\xB0\x8F: ";
#endif

// Builds a time on one fixed day. The unused field gets a non-zero value, so code that read it by
// mistake would produce a visibly wrong time.
HostTime MakeTime(int64_t hour, int64_t minute, int64_t second) {
  HostTime time{};
  time.unused = 0x5555;
  time.year = 2020;
  time.month = 1;
  time.day = 2;
  time.hour = hour;
  time.minute = minute;
  time.second = second;
  return time;
}

const HostTime kStart = MakeTime(10, 0, 0);
const HostTime kStop = MakeTime(10, 4, 59);

using DataBlock = nvrtest::DataBlock;
using HostSink = nvrtest::MediaSink<DownloadPosRecord, NVR_MEDIA_DOWNLOAD_DATA, NVR_MEDIA_DOWNLOAD_POSITION>;

// The path is relative, so it follows the current working directory. The tests that change
// directory rely on this to look into the scratch folder they have just moved to.
std::string ScratchFile(const std::string& name) { return (fs::path("temp_download") / name).string(); }

// Creates a one-byte file. The scratch folder must already exist: ofstream does not create folders
// and reports nothing here when it fails.
void Touch(const std::string& name) { std::ofstream(ScratchFile(name), std::ios::binary) << "x"; }

bool Exists(const std::string& name) { return fs::exists(ScratchFile(name)); }

// Asks the simulator for its view of a transfer. If it does not know the handle, the EXPECT fails
// and the caller gets an all-zero state.
SimDownloadState StateOf(int64_t handle) {
  SimDownloadState state{};
  EXPECT_EQ(sim_download_state(static_cast<int32_t>(handle), &state), 0);
  return state;
}

// The control calls made for one handle with one code since the journal was last cleared. In these
// tests code 1 goes out once at the start, 3 pauses, 4 resumes, 13 asks for the position and 27
// for the total. The position worker keeps adding calls, so counts for 13 can grow between two
// looks.
std::vector<simclient::Call> ControlCalls(int64_t handle, int code) {
  std::vector<simclient::Call> calls;
  for (auto& call : simclient::Calls("NET_DVR_PlayBackControl_V40"))
    if (call.Int("handle") == handle && call.Int("code") == code) calls.push_back(call);
  return calls;
}

// Fixture with one login and one recording on the first channel. Transfers stand still by default,
// so a test moves them with sim_download_deliver or sim_download_hold, or sets a rate to let them
// run.
class DownloadTest : public nvrtest::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    sim_download_set_rate(0);  // transfers move only by hand unless a test lets them run
    loginId_ = LoginDefault();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can take the login as
    // valid.
    ASSERT_GE(loginId_, 0);
    AddRecording("ch01_20200102100000", kStart, kStop, kRecordingBytes);
    // The log-in is not part of what the tests count.
    sim_journal_clear();
  }

  static void AddRecording(const char* name, const HostTime& start, const HostTime& stop, uint32_t bytes) {
    SimRecording recording{};
    // Bounds the name to its field and ends it with a zero byte, cutting a name that is too long.
    std::snprintf(recording.name, sizeof recording.name, "%s", name);
    auto simTime = [](const HostTime& time) {
      return SimTime{uint32_t(time.year), uint32_t(time.month), uint32_t(time.day),
                     uint32_t(time.hour), uint32_t(time.minute), uint32_t(time.second)};
    };
    recording.start = simTime(start);
    recording.stop = simTime(stop);
    recording.sizeBytes = bytes;
    const SimDevice device = nvrtest::DefaultDevice();
    ASSERT_EQ(sim_add_recording(device.address, device.port, kChannel, &recording), 0);
  }

  // Starts a download of the fixed range from kStart to kStop. One sink is the user pointer of
  // both callbacks, so a test sees positions and data in the same object.
  int64_t DownByTime(int64_t downloadId, HostSink& sink, int64_t channelIndex = 0) {
    return SDK_DownByWithCallback(downloadId, loginId_, channelIndex, 0, &kStart, &kStop, &HostSink::OnPosition, &sink,
                                  &HostSink::OnData, &sink);
  }

  // Starts a download of a found recording into a file the host names, with the same pairing of
  // sink and callbacks as DownByTime.
  int64_t DownByFile(int64_t downloadId, const RecordFileEntry& entry, const std::string& path, HostSink& sink) {
    return SDK_DownByFile(downloadId, loginId_, &entry, path.c_str(), &HostSink::OnPosition, &sink, &HostSink::OnData,
                          &sink);
  }

  // The recording as the host's record search returns it.
  RecordFileEntry FoundEntry() {
    // Room for eight entries, of which the first is returned. The vector starts out
    // value-initialised, so a failed search gives a blank entry along with the failed
    // expectations.
    std::vector<RecordFileEntry> entries(8);
    int64_t count = 0;
    EXPECT_EQ(SDK_QueryRecordFile(loginId_, 0, 0, 0, &kStart, &kStop, entries.size(), entries.data(), &count, 5000, 0,
                                  0, nullptr),
              0);
    EXPECT_GE(count, 1);
    return entries[0];
  }

  int64_t loginId_ = -1;
};

TEST_F(DownloadTest, ByTimeOpensTheScratchFileAndSetsUpTheTransferInOrder) {
  HostSink sink;
  const int64_t handle = DownByTime(42, sink, 4);
  ASSERT_GE(handle, 0);
  std::vector<std::string> names;  // without the worker's polls
  // The position worker runs alongside and may already be polling between these calls. Just
  // control calls with code 1 are kept, so the polls cannot disturb the order compared below.
  for (const simclient::Call& call : simclient::Calls())
    if (call.name != "NET_DVR_PlayBackControl_V40" || call.Int("code") == 1) names.push_back(call.name);
  const std::vector<std::string> expected{"NET_DVR_GetFileByTime_V40", "NET_DVR_PlayBackControl_V40",
                                          "NET_DVR_SetPlayDataCallBack_V40"};
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), expected);

  const simclient::Call open = simclient::Calls("NET_DVR_GetFileByTime_V40").at(0);
  ASSERT_EQ(open.record.size(), 116u);
  EXPECT_EQ(open.U32At(0), 33u);  // host index 4: the first IP channel
  const uint32_t start[] = {2020, 1, 2, 10, 0, 0};
  const uint32_t stop[] = {2020, 1, 2, 10, 4, 59};
  // Two runs of six 32-bit words, from year to second: the start time at bytes 4 to 27 and the
  // stop time at bytes 28 to 51. For i = 5 the words are at offsets 24 and 48.
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(open.U32At(4 + 4 * i), start[i]) << i;
    EXPECT_EQ(open.U32At(28 + 4 * i), stop[i]) << i;
  }
  EXPECT_EQ(open.record[53], 0);
  EXPECT_EQ(open.record[87], 1);
  const std::string file = open.Arg("file");
  // Compares the end of the path alone, because the part before it depends on the working
  // directory. The file is named after the download ID.
  EXPECT_EQ(file.substr(file.size() - std::string("temp_download/42.dat").size()), "temp_download/42.dat");
  EXPECT_TRUE(Exists("42.dat"));

  EXPECT_EQ(ControlCalls(handle, 1).size(), 1u);
  const simclient::Call callback = simclient::Calls("NET_DVR_SetPlayDataCallBack_V40").at(0);
  EXPECT_EQ(callback.Int("handle"), handle);
  // The user value given to the vendor is the download ID itself: 42 is 0x2a.
  EXPECT_EQ(callback.Arg("user"), "0x2a");
  EXPECT_EQ(SDK_StopDownload(handle, 42), 0);
}

TEST_F(DownloadTest, HeaderAndDataReachTheHostAsDataTypeTwoAndOtherTypesNever) {
  HostSink sink;
  // Needs more than 32 bits: the low half is 7, which is what vendorUser must show, while the
  // record's handle field must carry the whole ID.
  const int64_t downloadId = 0x1'0000'0007;  // the record carries the low 32 bits
  const int64_t handle = DownByTime(downloadId, sink);
  ASSERT_GE(handle, 0);
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  struct Case {
    uint32_t vendorType;
    bool forwarded;
  };
  const Case cases[] = {{1, true}, {2, true}, {3, false}, {9, false}};
  for (const Case& c : cases) {
    // The simulator returns 1 for the types the host does not get as well: the vendor's callback
    // ran each time, and the plug-in did the filtering.
    EXPECT_EQ(sim_download_deliver(static_cast<int32_t>(handle), c.vendorType, bytes, sizeof bytes), 1);
  }
  const auto data = sink.Data();
  // Vendor types 1 and 2 got through, and both must arrive as data type 2. Types 3 and 9 were
  // dropped.
  ASSERT_EQ(data.size(), 2u);
  for (const DataBlock& block : data) {
    EXPECT_EQ(block.record.handle, downloadId);
    EXPECT_EQ(block.record.dataType, 2u);
    EXPECT_EQ(block.record.vendorUser, 7u);
    EXPECT_EQ(block.record.reserved, 0u);
    EXPECT_EQ(block.bytes, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  }
  EXPECT_EQ(sink.WrongKinds(), 0);
  EXPECT_EQ(SDK_StopDownload(handle, downloadId), 0);
}

TEST_F(DownloadTest, EveryBlockPrintsItsSizeInMebibytes) {
  HostSink sink;
  const int64_t handle = DownByTime(3, sink);
  ASSERT_GE(handle, 0);
  // The size is printed in whole mebibytes, rounded down: 1.5 MiB gives 1, and one byte less than
  // 1 MiB gives 0.
  const std::vector<uint8_t> big(3 * 1024 * 1024 / 2);  // 1.5 MiB
  const std::vector<uint8_t> small(1024 * 1024 - 1);
  testing::internal::CaptureStdout();
  sim_download_deliver(static_cast<int32_t>(handle), 2, big.data(), static_cast<uint32_t>(big.size()));
  // Type 3 is not forwarded to the host, but its size is printed all the same. That is why two
  // lines are expected below with just one data block.
  sim_download_deliver(static_cast<int32_t>(handle), 3, small.data(), static_cast<uint32_t>(small.size()));
  EXPECT_EQ(SDK_StopDownload(handle, 3), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, kSizeLabel + "1MB\n" + kSizeLabel + "0MB\n");
  EXPECT_EQ(sink.Data().size(), 1u);
}

TEST_F(DownloadTest, PositionReportsCarryThePercentAndTheTotalInKibibytes) {
  HostSink sink;
  const int64_t handle = DownByTime(5, sink);
  ASSERT_GE(handle, 0);
  // Keeps the transfer at 40 percent, so the reports settle on a value the test can wait for.
  ASSERT_EQ(sim_download_hold(static_cast<int32_t>(handle), 40), 0);
  // The count is tested first, because back() on an empty vector is undefined.
  ASSERT_TRUE(WaitUntil([&] { return sink.PositionCount() > 0 && sink.Positions().back().percent == 40; }));
  DownloadPosRecord last = sink.Positions().back();
  EXPECT_EQ(last.downloadId, 5);
  EXPECT_EQ(last.fullScale, 100u);
  EXPECT_EQ(last.percent, 40u);
  // 307200 >> 10 = 300.
  EXPECT_EQ(last.totalKiB, kRecordingBytes >> 10);

  // Without an answer to the total, the reports go on with 0.
  sim_fail("NET_DVR_PlayBackControl_V40:27", -1, kRefused);
  // Taken after the fault is set. The wait then needs at least three more reports, the latest with
  // a total of 0, which shows that reporting goes on.
  const size_t before = sink.PositionCount();
  ASSERT_TRUE(WaitUntil([&] { return sink.PositionCount() > before + 2 && sink.Positions().back().totalKiB == 0; }));
  EXPECT_EQ(sink.Positions().back().percent, 40u);

  // Without an answer to the position, nothing is reported, but the download stays polled.
  sim_fail("NET_DVR_PlayBackControl_V40:13", -1, kRefused);
  // The polls are counted in the vendor's journal, because the sink cannot show that the worker is
  // still asking once the reports stop.
  const size_t polled = ControlCalls(handle, 13).size();
  ASSERT_TRUE(WaitUntil([&] { return ControlCalls(handle, 13).size() > polled + 3; }));
  // Taken after at least four failed polls, when earlier reports have had time to arrive. Three
  // more polls must then bring at most the one that was on its way.
  const size_t quiet = sink.PositionCount();
  ASSERT_TRUE(WaitUntil([&] { return ControlCalls(handle, 13).size() > polled + 6; }));
  EXPECT_LE(sink.PositionCount(), quiet + 1);  // one report may have been on its way
  // The faults were set with a count of -1 and stay until cleared.
  sim_clear_faults();
  EXPECT_EQ(SDK_StopDownload(handle, 5), 0);
  EXPECT_EQ(sink.WrongKinds(), 0);
}

TEST_F(DownloadTest, AFinishedDownloadKeepsReportingUntilStopped) {
  // Lets the transfer run by itself, unlike the default of the fixture.
  sim_download_set_rate(64 * 1024 * 1024);
  HostSink sink;
  const int64_t handle = DownByTime(6, sink);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(sim_download_wait_finished(static_cast<int32_t>(handle), 10000), 1);
  ASSERT_TRUE(WaitUntil([&] {
    const auto positions = sink.Positions();
    // Several reports at 100 percent show that reaching the end does not take the download off the
    // worker's list; the stop below does.
    return std::count_if(positions.begin(), positions.end(), [](const auto& p) { return p.percent == 100; }) >= 5;
  }));
  EXPECT_EQ(SDK_StopDownload(handle, 6), 0);
  // From here on the sink counts each further host call as late.
  sink.MarkStopped();
  const size_t polls = ControlCalls(handle, 13).size();
  // Gives the worker time for more passes, so that a download still being watched would show up in
  // the counts.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(sink.LateCalls(), 0);
  EXPECT_LE(ControlCalls(handle, 13).size(), polls + 1);  // a pass may have been under way

  // Everything the transfer wrote reached the host, in order.
  const SimDownloadState state = StateOf(handle);
  EXPECT_EQ(state.writtenBytes, kRecordingBytes);
  // A 64-bit FNV-1a hash over the bytes the host received, to be compared with the simulator's
  // own. Each step depends on the one before, so a lost, repeated or swapped block changes the
  // result even if the byte count is right.
  uint64_t hash = 14695981039346656037ull;
  for (const DataBlock& block : sink.Data())
    for (uint8_t byte : block.bytes) hash = (hash ^ byte) * 1099511628211ull;
  EXPECT_EQ(hash, state.streamChecksum);
  EXPECT_FALSE(Exists("6.dat"));
}

TEST_F(DownloadTest, ASecondStartUnderARegisteredIdKeepsTheFirstCallbacksAndWatchesTheNewHandle) {
  HostSink first;
  HostSink second;
  const int64_t firstHandle = DownByTime(8, first);
  const int64_t secondHandle = DownByTime(8, second);
  ASSERT_GE(firstHandle, 0);
  ASSERT_GE(secondHandle, 0);
  ASSERT_NE(firstHandle, secondHandle);
  // Different percentages tell the two transfers apart in the reports: 10 would come from the
  // first handle and 70 from the second.
  ASSERT_EQ(sim_download_hold(static_cast<int32_t>(firstHandle), 10), 0);
  ASSERT_EQ(sim_download_hold(static_cast<int32_t>(secondHandle), 70), 0);
  ASSERT_TRUE(WaitUntil([&] { return first.PositionCount() > 0 && first.Positions().back().percent == 70; }));
  const size_t seen = first.PositionCount();  // a pass may have snapshot the list before the second start
  // Three reports beyond those already seen. From index seen on, each must be the second
  // transfer's 70.
  ASSERT_TRUE(first.WaitPositions(seen + 3));
  const auto positions = first.Positions();
  for (size_t i = seen; i < positions.size(); ++i) EXPECT_EQ(positions[i].percent, 70u);
  const uint8_t byte = 1;
  EXPECT_EQ(sim_download_deliver(static_cast<int32_t>(secondHandle), 2, &byte, 1), 1);
  // The block came from the second transfer, but it goes to the sink registered first, because the
  // ID still has the first start's callbacks.
  EXPECT_EQ(first.Data().size(), 1u);
  EXPECT_EQ(second.PositionCount() + second.Data().size(), 0u);

  // The stop by the ID reaches both transfers.
  sim_journal_clear();
  // Just the first handle is passed in. The second transfer is found through the shared ID.
  EXPECT_EQ(SDK_StopDownload(firstHandle, 8), 0);
  const auto stops = simclient::Calls("NET_DVR_StopGetFile");
  ASSERT_EQ(stops.size(), 2u);
  EXPECT_EQ(stops[0].Int("handle"), firstHandle);
  EXPECT_EQ(stops[1].Int("handle"), secondHandle);
  // Called without a buffer, this gives the number of transfers still open.
  EXPECT_EQ(sim_download_handles(nullptr, 0), 0);
}

TEST_F(DownloadTest, StopDeletesTheScratchFilesUpToTheFirstGap) {
  struct Case {
    int64_t downloadId;
    std::vector<std::string> present;
    std::vector<std::string> left;
  };
  // The stop deletes ID.dat, then ID_1.dat, ID_2.dat and so on, and ends at the first name that is
  // missing. For 42 there is no 42_1.dat, so 42_2.dat stays; for 43 there is no 43.dat, so nothing
  // is deleted. Negative IDs and the 64-bit limits appear in the names in full decimal form.
  const Case cases[] = {
      {7, {"7.dat", "7_1.dat", "7_2.dat"}, {}},
      {42, {"42.dat", "42_2.dat"}, {"42_2.dat"}},
      {43, {"43_1.dat", "43_2.dat"}, {"43_1.dat", "43_2.dat"}},
      {-5, {"-5.dat", "-5_1.dat"}, {}},
      {std::numeric_limits<int64_t>::min(), {"-9223372036854775808.dat"}, {}},
      {std::numeric_limits<int64_t>::max(), {"9223372036854775807.dat", "9223372036854775807_1.dat"}, {}},
  };
  // Has to survive the case for -5 as well, whose names differ from it by the sign alone.
  Touch("5.dat");  // another ID's file stays
  for (const Case& c : cases) {
    for (const std::string& name : c.present) Touch(name);
    sim_journal_clear();
    EXPECT_EQ(SDK_StopDownload(0, c.downloadId), NVR_FAILED) << c.downloadId;  // unknown ID
    const auto stops = simclient::Calls("NET_DVR_StopGetFile");
    ASSERT_EQ(stops.size(), 1u);
    // No transfer is known under the ID, so the vendor is asked to stop handle -1 and not the 0
    // passed in. The refusal becomes the result, but the files are deleted even so.
    EXPECT_EQ(stops[0].Int("handle"), -1);
    for (const std::string& name : c.present) {
      const bool kept = std::find(c.left.begin(), c.left.end(), name) != c.left.end();
      EXPECT_EQ(Exists(name), kept) << name;
    }
  }
  EXPECT_TRUE(Exists("5.dat"));
}

// Started under a working directory of Chinese name, the plug-in still finds and deletes a
// download's scratch files when it stops.
TEST_F(DownloadTest, StopDeletesTheScratchFilesUnderAChineseWorkingDirectory) {
  const fs::path original = fs::current_path();
  const fs::path folder = original / fs::u8path(u8"下载测试");
  fs::create_directories(folder);
  // The plug-in is shut down, the directory changed, and the plug-in started again, in this order,
  // because the test is about a start-up that happens inside the new folder.
  TearDown();
  fs::current_path(folder);
  SetUp();

  HostSink sink;
  const int64_t handle = DownByTime(9, sink);
  ASSERT_GE(handle, 0);
  EXPECT_TRUE(Exists("9.dat"));
  // A second part, placed by hand, checks that the walk over the numbered parts works under this
  // path too.
  Touch("9_1.dat");
  EXPECT_EQ(SDK_StopDownload(handle, 9), 0);
  EXPECT_FALSE(Exists("9.dat"));
  EXPECT_FALSE(Exists("9_1.dat"));

  // The plug-in is shut down and the directory left before the folder is deleted. The last SetUp
  // gives the TearDown that gtest runs after the test something to shut down.
  TearDown();
  fs::current_path(original);
  fs::remove_all(folder);
  SetUp();
}

// On Windows "dâta" comes out of code page 936 as "data", a folder of its own beside it: a
// start-up in the first must neither empty the second's scratch folder nor let the device write
// there, nor go on with the folder of the start-up before.
TEST_F(DownloadTest, AWorkingDirectoryTheCodePageCannotNameLeavesOtherFoldersAlone) {
#if defined(_WIN32)
  constexpr bool kNameFitsTheCodePage = false;
#else
  constexpr bool kNameFitsTheCodePage = true;
#endif
  const fs::path original = fs::current_path();
  // Beside the test's folder and named as the code page would render it, so a wrongly converted
  // path would lead here.
  const fs::path lookAlike = original / "data";
  const fs::path folder = original / fs::u8path(u8"dâta");
  fs::create_directories(lookAlike / "temp_download");
  fs::create_directories(folder);
  // Stands for another program's data: a start-up that emptied this scratch folder would delete
  // it.
  std::ofstream(lookAlike / "temp_download" / "keep.dat", std::ios::binary) << "x";
  TearDown();
  fs::current_path(folder);
  SetUp();

  HostSink sink;
  const int64_t handle = DownByTime(9, sink);
  if (kNameFitsTheCodePage) {
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(Exists("9.dat"));
    EXPECT_EQ(SDK_StopDownload(handle, 9), 0);
  } else {
    EXPECT_EQ(handle, NVR_FAILED);
    // Where the name does not fit, the download is refused before the vendor is given a path.
    EXPECT_TRUE(simclient::Calls("NET_DVR_GetFileByTime_V40").empty());
  }
  // Three places are checked: the look-alike must keep its file and gain none, and the folder of
  // the start-up before must not receive the download either.
  EXPECT_TRUE(fs::exists(lookAlike / "temp_download" / "keep.dat"));
  EXPECT_FALSE(fs::exists(lookAlike / "temp_download" / "9.dat"));
  EXPECT_FALSE(fs::exists(original / "temp_download" / "9.dat"));

  TearDown();
  fs::current_path(original);
  fs::remove_all(folder);
  fs::remove_all(lookAlike);
  SetUp();
}

TEST_F(DownloadTest, ATransferRollingOverLeavesNoPartAfterItsStop) {
  // With a limit of 1000 bytes, two blocks of 600 do not fit in one part, so three blocks give
  // three parts.
  sim_download_set_part_limit(1000);
  HostSink sink;
  const int64_t handle = DownByTime(7, sink);
  ASSERT_GE(handle, 0);
  const std::vector<uint8_t> block(600, 0x11);
  for (int i = 0; i < 3; ++i)
    sim_download_deliver(static_cast<int32_t>(handle), 2, block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_EQ(StateOf(handle).parts, 3);
  for (const char* name : {"7.dat", "7_1.dat", "7_2.dat"}) EXPECT_TRUE(Exists(name)) << name;
  EXPECT_EQ(SDK_StopDownload(handle, 7), 0);
  for (const char* name : {"7.dat", "7_1.dat", "7_2.dat"}) EXPECT_FALSE(Exists(name)) << name;

  // Stopping twice: the vendor is asked with -1 and refuses; nothing is left to delete.
  Touch("7_1.dat");
  sim_journal_clear();
  // The first stop removed the ID, so this one is treated like an unknown download although the
  // handle is the old one.
  EXPECT_EQ(SDK_StopDownload(handle, 7), NVR_FAILED);
  EXPECT_EQ(simclient::Calls("NET_DVR_StopGetFile").at(0).Int("handle"), -1);
  // 7.dat is already gone, so the walk over the parts ends before it gets to this file.
  EXPECT_TRUE(Exists("7_1.dat"));
}

TEST_F(DownloadTest, ARefusedStopForgetsTheDownloadAndItsFilesAllTheSame) {
  HostSink sink;
  const int64_t handle = DownByTime(9, sink);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(sim_download_hold(static_cast<int32_t>(handle), 50), 0);
  // Waits until the worker has reported this download at least once, so the stop has to take it
  // away from a worker that is already using it.
  ASSERT_TRUE(sink.WaitPositions(1));
  // The refusal lasts for one call. The transfer therefore stays open at the vendor while the
  // plug-in forgets it.
  sim_fail("NET_DVR_StopGetFile", 1, kRefused);
  EXPECT_EQ(SDK_StopDownload(handle, 9), NVR_FAILED);
  sink.MarkStopped();
  EXPECT_FALSE(Exists("9.dat"));
  const uint8_t byte = 1;
  // The 1 shows that the vendor's callback was still called. The ID is no longer registered, so
  // the block goes no further, as the empty sink below confirms.
  EXPECT_EQ(sim_download_deliver(static_cast<int32_t>(handle), 2, &byte, 1), 1);  // the vendor still sends
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink.LateCalls(), 0);
  EXPECT_EQ(sink.Data().size(), 0u);
}

TEST_F(DownloadTest, ByFileWritesTheHostsFileAndIsStoppedThroughItsHandle) {
  sim_download_set_rate(64 * 1024 * 1024);
  const RecordFileEntry entry = FoundEntry();
  HostSink sink;
  const std::string path = (fs::current_path() / "by_file.bin").string();
  fs::remove(path);
  // The search above has left its own calls in the journal.
  sim_journal_clear();
  const int64_t handle = DownByFile(11, entry, path, sink);
  // Greater than 0, not just non-negative: a download by file treats a handle of 0 as a failure.
  ASSERT_GT(handle, 0);
  const simclient::Call open = simclient::Calls("NET_DVR_GetFileByName").at(0);
  EXPECT_EQ(open.Arg("name"), "ch01_20200102100000_size_300");
  EXPECT_EQ(open.Arg("file"), path);
  EXPECT_EQ(ControlCalls(handle, 1).size(), 1u);
  // The plug-in sets no data callback for a download by file, so the sink passed in gets neither
  // data nor positions. The vendor writes the host's file directly.
  EXPECT_TRUE(simclient::Calls("NET_DVR_SetPlayDataCallBack_V40").empty());
  ASSERT_EQ(sim_download_wait_finished(static_cast<int32_t>(handle), 10000), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(ControlCalls(handle, 13).empty());  // never watched
  EXPECT_EQ(sink.PositionCount() + sink.Data().size(), 0u);

  sim_journal_clear();
  EXPECT_EQ(SDK_StopDownload(handle, 11), 0);
  // The stop passes on the handle the host gave, and not the -1 used for an unknown download by
  // time.
  EXPECT_EQ(simclient::Calls("NET_DVR_StopGetFile").at(0).Int("handle"), handle);
  EXPECT_EQ(StateOf(handle).open, 0);
  // The recording's data, past the header block and the audio blocks.
  const auto size = fs::file_size(path);
  EXPECT_EQ(size, kRecordingBytes + SIM_DOWNLOAD_HEADER_SIZE);
  fs::remove(path);
}

TEST_F(DownloadTest, AVendorHandleOfZeroFailsADownloadByFileOnly) {
  const RecordFileEntry entry = FoundEntry();
  HostSink sink;
  // Makes the next transfer the simulator opens get the handle 0.
  sim_download_force_next_handle(0);
  sim_journal_clear();
  EXPECT_EQ(DownByFile(12, entry, (fs::current_path() / "zero.bin").string(), sink), NVR_FAILED);
  // The transfer the vendor opened does not run on unstoppable.
  const auto stops = simclient::Calls("NET_DVR_StopGetFile");
  ASSERT_EQ(stops.size(), 1u);
  // The transfer was opened before its handle was judged, so it is closed again with that same
  // handle; the host got a failure and could not stop it.
  EXPECT_EQ(stops[0].Int("handle"), 0);
  EXPECT_EQ(sim_download_handles(nullptr, 0), 0);

  sim_download_force_next_handle(0);
  // For a download by time 0 is a usable handle, and the stop below works with it.
  EXPECT_EQ(DownByTime(12, sink), 0);
  EXPECT_EQ(SDK_StopDownload(0, 12), 0);
}

TEST_F(DownloadTest, RefusedOrMissingArgumentsRegisterNothing) {
  HostSink sink;
  const RecordFileEntry entry = FoundEntry();
  const std::string path = (fs::current_path() / "never.bin").string();
  sim_journal_clear();
  // Each of these calls has one bad argument: a missing time, entry or path, a login ID or handle
  // that does not fit, or a negative channel. None may reach the vendor.
  EXPECT_EQ(SDK_DownByWithCallback(1, loginId_, 0, 0, nullptr, &kStop, nullptr, nullptr, nullptr, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_DownByWithCallback(1, loginId_, 0, 0, &kStart, nullptr, nullptr, nullptr, nullptr, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_DownByWithCallback(1, int64_t{1} << 32, 0, 0, &kStart, &kStop, nullptr, nullptr, nullptr, nullptr),
            NVR_FAILED);
  EXPECT_EQ(SDK_DownByWithCallback(1, loginId_, -1, 0, &kStart, &kStop, nullptr, nullptr, nullptr, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_DownByFile(1, loginId_, nullptr, path.c_str(), nullptr, nullptr, nullptr, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_DownByFile(1, loginId_, &entry, nullptr, nullptr, nullptr, nullptr, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_DownByFile(1, INT64_MIN, &entry, path.c_str(), nullptr, nullptr, nullptr, nullptr), NVR_FAILED);
  EXPECT_EQ(SDK_PauseDownload(int64_t{1} << 32, true), NVR_FAILED);
  EXPECT_EQ(sim_journal_size(), 0);

  // The second half: good arguments, but the vendor refuses to open the transfer.
  sim_fail("NET_DVR_GetFileByTime_V40", 1, kRefused);
  EXPECT_EQ(DownByTime(1, sink), NVR_FAILED);
  sim_fail("NET_DVR_GetFileByName", 1, kRefused);
  EXPECT_EQ(DownByFile(1, entry, path, sink), NVR_FAILED);
  // Nothing registered: a later download under the ID gets its own callbacks.
  HostSink later;
  // Uses ID 1 again on purpose. A registered ID keeps its first callbacks, so an entry left behind
  // by the failed starts would send the reports to sink and not to later.
  const int64_t handle = DownByTime(1, later);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(sim_download_hold(static_cast<int32_t>(handle), 1), 0);
  ASSERT_TRUE(later.WaitPositions(1));
  EXPECT_EQ(sink.PositionCount(), 0u);
  EXPECT_EQ(SDK_StopDownload(handle, 1), 0);
}

TEST_F(DownloadTest, PauseAndResumeSendCodesThreeAndFour) {
  HostSink sink;
  const int64_t handle = DownByTime(13, sink);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(SDK_PauseDownload(handle, true), 0);
  EXPECT_EQ(StateOf(handle).paused, 1);
  EXPECT_EQ(SDK_PauseDownload(handle, false), 0);
  EXPECT_EQ(StateOf(handle).paused, 0);
  EXPECT_EQ(ControlCalls(handle, 3).size(), 1u);
  EXPECT_EQ(ControlCalls(handle, 4).size(), 1u);
  // Fails the pause code alone, so the refusal comes from the vendor and not from the handle
  // check.
  sim_fail("NET_DVR_PlayBackControl_V40:3", 1, kRefused);
  EXPECT_EQ(SDK_PauseDownload(handle, true), NVR_FAILED);
  // A handle of valid range that belongs to no transfer.
  EXPECT_EQ(SDK_PauseDownload(handle + 1000, true), NVR_FAILED);
  EXPECT_EQ(SDK_StopDownload(handle, 13), 0);
}

// A host may stop a download from its data callback, its position callback, both at once, or from
// outside while data are in flight; every stop returns and nothing reaches the host afterwards.
// Each case has a download ID of its own and moves on only once every stop its callbacks made has
// returned: a stop still under way would otherwise reach the next case's download, which may get
// the same ID and the same (lowest free) vendor handle.
TEST_F(DownloadTest, StopsFromInsideTheCallbacksAndRacingDataReturn) {
  sim_download_set_rate(256 * 1024 * 1024);
  struct Case {
    const char* name;
    int64_t downloadId;
    bool fromData;
    bool fromPosition;
  };
  const Case cases[] = {
      {"data", 20, true, false}, {"position", 21, false, true}, {"both", 22, true, true}, {"outside", 23, false, false}};
  // Outlive their case: a callback admitted before its download's stop may still be finishing.
  std::deque<HostSink> sinks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Large enough that data are still in flight when the stops come. It is added anew for each
    // case because the recordings are cleared at the end of the loop.
    AddRecording("ch01_big", MakeTime(11, 0, 0), MakeTime(11, 59, 59), 64u * 1024 * 1024);
    const HostTime start = MakeTime(11, 0, 0);
    const HostTime stop = MakeTime(11, 59, 59);
    // A deque does not move its elements when it grows at the end, so the reference here and the
    // pointer given to the callbacks stay valid in later rounds.
    HostSink& sink = sinks.emplace_back();
    std::atomic<int> stops{0};
    std::atomic<int> hooksRunning{0};
    std::atomic<bool> caseOver{false};
    // Atomic because a callback may run on another thread before the start has returned the
    // handle; it then passes -1 and relies on the download ID.
    std::atomic<int64_t> handle{-1};
    auto stopFromCallback = [&, downloadId = c.downloadId] {
      // Counted before caseOver is read. The other way round, a hook could find the case still
      // open and make its stop without the wait below knowing of it.
      hooksRunning.fetch_add(1);
      // Allows at most two stops per case. This leaves room for the data and the position callback
      // to stop at the same time, and keeps later callbacks from stopping again and again.
      if (!caseOver.load() && stops.fetch_add(1) < 2) SDK_StopDownload(handle.load(), downloadId);
      hooksRunning.fetch_sub(1);
    };
    if (c.fromData) sink.dataHook_ = stopFromCallback;
    if (c.fromPosition) sink.positionHook_ = stopFromCallback;
    handle = SDK_DownByWithCallback(c.downloadId, loginId_, 0, 0, &start, &stop, &HostSink::OnPosition, &sink,
                                    &HostSink::OnData, &sink);
    ASSERT_GE(handle.load(), 0);
    // Either some traffic has reached the host or a hook has already made a stop. Where a hook
    // stops at the first call, three calls may never come.
    ASSERT_TRUE(WaitUntil([&] { return sink.Data().size() + sink.PositionCount() >= 3 || stops.load() > 0; }));
    if (!c.fromData && !c.fromPosition) {
      EXPECT_EQ(SDK_StopDownload(handle.load(), c.downloadId), 0);
      sink.MarkStopped();
    } else {
      ASSERT_TRUE(WaitUntil([&] { return StateOf(handle.load()).open == 0; }));
      // A hook that has not yet seen the case end is counted as running before it looks.
      caseOver.store(true);
      // Waits out the stops still under way, since they use this round's local variables and its
      // download ID.
      ASSERT_TRUE(WaitUntil([&] { return hooksRunning.load() == 0; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink.LateCalls(), 0);
    EXPECT_EQ(sim_download_handles(nullptr, 0), 0);
    sim_clear_recordings();
  }
}

// An idle position worker waits for work: it calls nothing while no download by time runs, and
// the first one wakes it.
TEST_F(DownloadTest, AnIdleWorkerIsWokenByTheFirstDownload) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Checked at the start of each round. In rounds 1 and 2 this shows that the worker went back
    // to waiting after the previous download was stopped.
    EXPECT_TRUE(nvrtest::FallsQuiet("NET_DVR_PlayBackControl_V40"));
    HostSink sink;
    const int64_t handle = DownByTime(round, sink);
    ASSERT_GE(handle, 0);
    // A position query for this handle proves that the worker woke up, although the transfer
    // itself does not move.
    EXPECT_TRUE(WaitUntil([&] { return !ControlCalls(handle, 13).empty(); }, nvrtest::kWorkerWaitLimit));
    ASSERT_EQ(SDK_StopDownload(handle, round), 0);
  }
}

// The device refuses the stop while the position worker is with the host: the stop waits for it.
TEST_F(DownloadTest, ARefusedStopWaitsForTheHostCallInFlight) {
  constexpr int64_t kDownloadId = 77;
  nvrtest::ExpectTheStopWaitsForTheHostCallInFlight({
      [&](nvrtest::HeldHostCall& held) {
        // The same held call serves as position and data callback, so it can catch whichever
        // reaches the host first.
        return SDK_DownByWithCallback(kDownloadId, loginId_, 0, 0, &kStart, &kStop, &nvrtest::HeldHostCall::Media,
                                      &held, &nvrtest::HeldHostCall::Media, &held);
      },
      nullptr, "NET_DVR_StopGetFile", [](int64_t handle) { return SDK_StopDownload(handle, kDownloadId); },
      NVR_FAILED, [](int64_t handle) { EXPECT_EQ(SDK_StopDownload(handle, kDownloadId), 0); }});
}

// A second stop while the first waits for the position worker waits for it too.
TEST_F(DownloadTest, ASecondStopWaitsForTheHostCallInFlightToo) {
  constexpr int64_t kDownloadId = 78;
  // Unlike the test before, no vendor call is named to be refused here, and the expected result of
  // the stop is 0.
  nvrtest::ExpectASecondStopWaitsToo({
      [&](nvrtest::HeldHostCall& held) {
        return SDK_DownByWithCallback(kDownloadId, loginId_, 0, 0, &kStart, &kStop, &nvrtest::HeldHostCall::Media,
                                      &held, &nvrtest::HeldHostCall::Media, &held);
      },
      nullptr, nullptr, [](int64_t handle) { return SDK_StopDownload(handle, kDownloadId); }, 0, nullptr});
}

// The data callback stops the download while a position report is with the host on the worker: a
// stop from outside that comes afterwards waits for that report.
TEST_F(DownloadTest, AnOutsideStopAfterOneFromInsideWaitsForTheReportStillRunning) {
  constexpr int64_t kDownloadId = 79;
  nvrtest::ExpectAnOutsideStopAfterAnInsideOneWaits(
      {[&](nvrtest::HeldHostCall& held) {
         return SDK_DownByWithCallback(kDownloadId, loginId_, 0, 0, &kStart, &kStop, &nvrtest::HeldHostCall::Media,
                                       &held, &nvrtest::HeldHostCall::Media, &held);
       },
       nullptr, nullptr, [](int64_t handle) { return SDK_StopDownload(handle, kDownloadId); }, 0, nullptr},
      [](int64_t handle) {
        // The transfer rate is 0, so data flow just when this block is delivered. That lets the
        // data callback make its stop while the worker's position report is being held.
        const uint8_t block[] = {1, 2, 3};
        // Type 2 is one of the types passed on to the host; type 3, for example, would not get to
        // the callback that makes the stop.
        sim_download_deliver(static_cast<int32_t>(handle), 2, block, sizeof block);
      });
}

}  // namespace
