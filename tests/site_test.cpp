// Site files (NVR_SIM_SITE): the sample sites as a host meets them through the exports, the
// field-faults timeline on the simulator's test clock, and broken files refused with their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "hcnetsdk_sim_live.h"
#include "hcnetsdk_sim_site.h"
#include "plugin_fixture.h"
#include "sim_client.hpp"

namespace {

using nlohmann::json;
using nvrtest::SetEnvironment;
using nvrtest::WaitUntil;

constexpr int32_t kPtzUp = 1;

std::string SitePath(const std::string& name) { return std::string(NVR_SITES_DIR) + "/" + name; }

// A missing or malformed file makes json::parse throw, which ends the test as failed and not with
// an empty site.
json ReadJson(const std::string& path) {
  std::ifstream file(path);
  return json::parse(file);
}

// Statuses the plug-in reported, by host device id.
struct StatusLog {
  static int64_t Callback(intptr_t hostDeviceId, MessageCallback, void*) {
    // Takes the lock because reports and the test's Take may run on different threads. The log is
    // found through Instance(), as Start gives SDK_Init a null user value.
    std::lock_guard<std::mutex> guard(Instance().lock);
    Instance().devices.push_back(hostDeviceId);
    return 0;
  }
  static StatusLog& Instance() {
    // One log for the whole process, so it also carries reports over from one test to the next;
    // Start empties it for that reason.
    static StatusLog log;
    return log;
  }
  // Empties the log while copying it, so each call returns only what was reported since the one
  // before. The checks on the timeline build on this.
  std::vector<intptr_t> Take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<intptr_t> taken;
    taken.swap(devices);
    return taken;
  }
  std::mutex lock;
  std::vector<intptr_t> devices;
};

// Live data as a host receives it, with the blocks that came after the host's stop had returned.
struct LiveCounter {
  static int64_t Callback(int32_t, void*, void* user) {
    auto* counter = static_cast<LiveCounter*>(user);
    counter->blocks.fetch_add(1);
    // `late` can only grow once the test has set `stopped`, which it does after SDK_StopRealPlay
    // has returned. A block counted here therefore arrived when the host no longer expected any.
    if (counter->stopped.load()) counter->late.fetch_add(1);
    return 0;
  }
  std::atomic<int64_t> blocks{0};
  std::atomic<bool> stopped{false};
  std::atomic<int64_t> late{0};
};

class SiteTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // SDK_Init refuses a broken site, and then there is nothing to clean up.
    if (started_) {
      testing::internal::CaptureStdout();
      SDK_CleanUp();
      testing::internal::GetCapturedStdout();
    }
    SetEnvironment("NVR_SIM_SITE", "");
    // Puts the built-in site back, so that tests running later in the same process do not find
    // themselves on a site file.
    sim_reset();
    sim_load_default_site();
  }

  // Starts the plug-in on a site file; the result of SDK_Init.
  int64_t Start(const std::string& path, bool testClock = false) {
    sim_reset();
    // The clock and the variable have to be set before SDK_Init, during which the site file is
    // loaded; a broken one makes that call fail.
    sim_site_test_clock(testClock ? 1 : 0);
    SetEnvironment("NVR_SIM_SITE", path.c_str());
    testing::internal::CaptureStdout();
    const int64_t result = SDK_Init(&StatusLog::Callback, nullptr);
    testing::internal::GetCapturedStdout();
    started_ = result == 0;
    // Throws away reports left from earlier tests, so that the first Take in a test shows only its
    // own.
    StatusLog::Instance().Take();
    return result;
  }

  static LoginRecord LoginOf(const json& device, size_t user = 0) {
    // Zeroed first, and each strncpy below stops one byte short of its field, so the texts end in
    // a terminator even when the file's value is too long.
    SimDevice simDevice{};
    const std::string address = device["address"];
    const std::string name = device["users"][user]["user"];
    const std::string password = device["users"][user]["password"];
    std::strncpy(simDevice.address, address.c_str(), sizeof simDevice.address - 1);
    // The port may be left out of the file and is then 8000.
    simDevice.port = static_cast<uint16_t>(device.value("port", 8000));
    std::strncpy(simDevice.user, name.c_str(), sizeof simDevice.user - 1);
    std::strncpy(simDevice.password, password.c_str(), sizeof simDevice.password - 1);
    return nvrtest::MakeLogin(simDevice);
  }

  bool started_ = false;
};

// The file may give either a list or a plain number: a list of three disks and the number 3 both
// count as 3, and a missing key counts as 0. With `inner`, that key must exist, because nlohmann's
// const operator[] does not check for it.
uint64_t CountOf(const json& device, const char* key, const char* inner = nullptr) {
  if (!device.contains(key)) return 0;
  const json& value = inner == nullptr ? device[key] : device[key][inner];
  return value.is_array() ? value.size() : value.get<uint64_t>();
}

// ---- the sample sites -----------------------------------------------------------------------------

class SampleSiteTest : public SiteTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SampleSiteTest, EveryDeviceLogsInWithTheCountsOfTheFile) {
  const std::string path = SitePath(GetParam());
  ASSERT_EQ(Start(path), 0);
  const json site = ReadJson(path);
  for (const json& device : site["devices"]) {
    SCOPED_TRACE(device.value("name", std::string(device["address"])));
    // A device may list several users, and each of them must be able to log in and get the same
    // counts.
    for (size_t user = 0; user < device["users"].size(); ++user) {
      const LoginRecord login = LoginOf(device, user);
      LoginResult result{};
      const int64_t loginId = SDK_Login(7, &login, &result);
      ASSERT_GE(loginId, 0);
      // Reads up to the field's size, since a serial number that fills the field has no terminator
      // after it.
      EXPECT_EQ(std::string(result.serialNumber, strnlen(result.serialNumber, sizeof result.serialNumber)),
                device.value("serialNumber", std::string()));
      EXPECT_EQ(result.alarmInputCount, CountOf(device, "alarmInputs"));
      EXPECT_EQ(result.alarmOutputCount, CountOf(device, "alarmOutputs"));
      EXPECT_EQ(result.diskCount, CountOf(device, "disks"));
      EXPECT_EQ(result.deviceType, CountOf(device, "deviceClass"));
      EXPECT_EQ(result.analogChannelCount, CountOf(device, "analogChannels", "count"));
      EXPECT_EQ(result.ipChannelCount, CountOf(device, "ipChannels", "count"));
      EXPECT_EQ(SDK_Logout(loginId), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, SampleSiteTest, ::testing::Values("default.json", "lab.json", "field-faults.json"));

TEST_F(SiteTest, ChannelsWithoutPtzRefuseItAndTheOthersMove) {
  ASSERT_EQ(Start(SitePath("lab.json")), 0);
  const json site = ReadJson(SitePath("lab.json"));
  const LoginRecord lobby = LoginOf(site["devices"][0]);  // PTZ on channel 1 only
  const LoginRecord store = LoginOf(site["devices"][2]);  // no PTZ
  const int64_t lobbyId = SDK_Login(1, &lobby, nullptr);
  const int64_t storeId = SDK_Login(2, &store, nullptr);
  ASSERT_GE(lobbyId, 0);
  ASSERT_GE(storeId, 0);
  EXPECT_EQ(SDK_PtzControl(lobbyId, 0, kPtzUp, 0, 0, 4, 0, nullptr), 0);
  EXPECT_EQ(SDK_PtzControl(lobbyId, 0, kPtzUp, 1, 0, 4, 0, nullptr), 0);
  // Index 0 is channel 1, the one with PTZ, so index 1 falls on a channel without it. The device
  // is the same, which shows that the refusal goes by channel.
  EXPECT_EQ(SDK_PtzControl(lobbyId, 1, kPtzUp, 0, 0, 4, 0, nullptr), NVR_ERR_PTZ);
  EXPECT_EQ(SDK_PtzControl(storeId, 0, kPtzUp, 0, 0, 4, 0, nullptr), NVR_ERR_PTZ);
}

TEST_F(SiteTest, ChannelNamesComeFromTheFile) {
  ASSERT_EQ(Start(SitePath("lab.json")), 0);
  const json site = ReadJson(SitePath("lab.json"));
  const LoginRecord yard = LoginOf(site["devices"][1]);  // IP channels only, from 33
  const int64_t loginId = SDK_Login(1, &yard, nullptr);
  ASSERT_GE(loginId, 0);
  ChannelNameRecord record{};
  // The device has IP channels only, starting at 33, so index 1 is channel 34 and its name is the
  // file's entry "34".
  ASSERT_EQ(SDK_GetChannelName(loginId, 1, &record), 0);
  EXPECT_EQ(std::string(record.entries[0].name, strnlen(record.entries[0].name, NVR_CHANNEL_NAME_LEN)),
            site["devices"][1]["channelNames"]["34"].get<std::string>());
}

int64_t NoMedia(int32_t, void*, void*) { return 0; }

int64_t StartPlayback(int64_t loginId) {
  const HostTime start{0, 2026, 12, 22, 8, 0, 0};
  const HostTime stop{0, 2026, 12, 22, 8, 5, 0};
  return SDK_StartPlayBackByTimeEx(1, loginId, 0, 0, &start, &stop, nullptr, &NoMedia, nullptr, &NoMedia, nullptr);
}

TEST_F(SiteTest, ARefusedOperationFailsOnItsDeviceOnly) {
  // On the test clock the site stays at its start until it is advanced, so the north device, which
  // goes offline at 10 s, is still up however long the test takes.
  ASSERT_EQ(Start(SitePath("field-faults.json"), true), 0);
  const json site = ReadJson(SitePath("field-faults.json"));
  const LoginRecord north = LoginOf(site["devices"][0]);
  const LoginRecord south = LoginOf(site["devices"][1]);  // its playbacks are refused
  const int64_t northId = SDK_Login(1, &north, nullptr);
  const int64_t southId = SDK_Login(2, &south, nullptr);
  ASSERT_GE(northId, 0);
  ASSERT_GE(southId, 0);
  sim_journal_clear();
  EXPECT_EQ(StartPlayback(southId), NVR_ERR_START_PLAYBACK);
  EXPECT_EQ(StartPlayback(southId), NVR_ERR_START_PLAYBACK);
  // Two refused attempts and two vendor calls: the plug-in asks the device again each time and
  // does not remember the first refusal.
  EXPECT_EQ(simclient::Calls("NET_DVR_PlayBackByTime_V40").size(), 2u);
  const int64_t playback = StartPlayback(northId);
  ASSERT_GE(playback, 0);
  EXPECT_EQ(SDK_StopPlayBack(playback, 1), 0);
}

// Gives the number of files found or, when the search fails, the failure code. Callers take 0 or
// more as a count.
int64_t SearchCount(int64_t loginId) {
  const HostTime start{0, 2000, 1, 1, 0, 0, 0};
  const HostTime stop{0, 2100, 1, 1, 0, 0, 0};
  std::vector<RecordFileEntry> entries(4);
  int64_t count = 0;
  const int64_t result = SDK_QueryRecordFile(loginId, 0, 0, 0, &start, &stop, entries.size(), entries.data(), &count,
                                             10000, 0, 0, nullptr);
  return result == 0 ? count : result;
}

// Gives -1 when the device does not answer, so that a failure cannot be mistaken for a time.
int64_t DeviceTime(int64_t loginId) {
  int64_t time = 0;
  return SDK_GetDeviceTime(loginId, &time) == 0 ? time : -1;
}

// ---- the default site as a file --------------------------------------------------------------------

int64_t NoMessages(int32_t, void*, void*) { return 0; }

struct JournalLine {
  std::string name;
  std::string args;
  // Compares the arguments as text too, so a call that differs only in a handle or a channel makes
  // two journals unequal.
  bool operator==(const JournalLine& other) const { return name == other.name && args == other.args; }
};

// What the vendor side saw of the demo's main jobs, in the calls of this thread on the default recorder: log in, live view,
// record search, playback, the video-loss log, cruise routes, channel names, disks, alarms.
std::vector<JournalLine> MainJobsJournal() {
  testing::internal::CaptureStdout();
  EXPECT_EQ(SDK_Init(nullptr, nullptr), 0);
  testing::internal::GetCapturedStdout();
  const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
  const int64_t loginId = SDK_Login(1, &login, nullptr);
  EXPECT_GE(loginId, 0);
  // Static, so that a block arriving late would not write to a stack frame that is gone. The
  // counts carry over from the first run to the second, which does no harm as nothing reads them.
  static LiveCounter live;
  const int64_t liveHandle = SDK_StartRealPlay(loginId, 1, 0, 0, &live, nullptr, &LiveCounter::Callback);
  EXPECT_EQ(SDK_StopRealPlay(liveHandle), 0);
  EXPECT_GT(SearchCount(loginId), 0);
  const int64_t playback = StartPlayback(loginId);
  EXPECT_EQ(SDK_StopPlayBack(playback, 1), 0);
  const HostTime from{0, 2000, 1, 1, 0, 0, 0};
  const HostTime to{0, 2100, 1, 1, 0, 0, 0};
  std::vector<VideoLossLogEntry> losses(64);
  int32_t lossCount = 0;
  EXPECT_EQ(SDK_QueryChannelVideoLostLogs(loginId, 0, &from, &to, losses.data(), 64, &lossCount), 0);
  EXPECT_GT(lossCount, 0);
  static CruiseListRecord routes;
  EXPECT_EQ(SDK_QueryLoopInfo(loginId, 0, &routes), 0);
  static ChannelNameRecord names[12];
  // -1 takes the place of a channel index and goes with twelve records, one for each channel of
  // the default recorder.
  EXPECT_EQ(SDK_GetChannelName(loginId, -1, names), 0);
  static DiskStatusRecord disks;
  EXPECT_EQ(SDK_GetDiskStatus(loginId, &disks), 0);
  EXPECT_EQ(SDK_SetMessCallback(loginId, &NoMessages, nullptr), 0);
  EXPECT_EQ(SDK_Logout(loginId), 0);
  testing::internal::CaptureStdout();
  SDK_CleanUp();
  testing::internal::GetCapturedStdout();
  // The plug-in's workers poll on their own time: only the calls the jobs made count.
  std::vector<JournalLine> journal;
  for (int32_t i = 0; i < sim_journal_size(); ++i) {
    if (sim_journal_by_this_thread(i) != 1) continue;
    const simclient::Call call = simclient::Entry(i);
    journal.push_back(JournalLine{call.name, call.argsText});
  }
  return journal;
}

// gtest finds this by argument type, so it must stay in the namespace of JournalLine. Without it a
// mismatch would be printed as raw bytes.
void PrintTo(const JournalLine& line, std::ostream* out) { *out << line.name << " " << line.args; }

TEST_F(SiteTest, TheDefaultSiteFileActsAsTheBuiltInSite) {
  sim_reset();
  sim_load_default_site();
  const std::vector<JournalLine> builtIn = MainJobsJournal();
  // The second run has to start from the same state as the first: the journal's arguments hold
  // login IDs and handles, and numbering that went on from the first run would make them differ.
  sim_reset();
  SetEnvironment("NVR_SIM_SITE", SitePath("default.json").c_str());
  const std::vector<JournalLine> fromFile = MainJobsJournal();
  // Two empty journals would be equal as well; the minimum makes sure there was something to
  // compare.
  EXPECT_GT(builtIn.size(), 20u);
  EXPECT_EQ(fromFile, builtIn);
}

// ---- the field-faults timeline --------------------------------------------------------------------

int64_t CountMessages(int32_t, void*, void* user) {
  // `user` has to point to an atomic counter, as the elements of `messages_` do: messages may
  // arrive on a thread other than the one reading the count.
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
  return 0;
}

// True once a 50 ms window passes without a new block (a block in flight may still land first).
bool FallsQuiet(const LiveCounter& live) {
  return WaitUntil([&] {
    const int64_t before = live.blocks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return live.blocks.load() == before;
  });
}

bool Flows(const LiveCounter& live) {
  const int64_t before = live.blocks.load();
  // Asks for more than ten new blocks, so that a few still in flight when a stream stops are not
  // taken for a running one.
  return WaitUntil([&] { return live.blocks.load() > before + 10; });
}

class FieldFaultsTest : public SiteTest {
 protected:
  static constexpr intptr_t kNorth = 11, kSouth = 12, kMast = 13;

  void SetUp() override {
    ASSERT_EQ(Start(SitePath("field-faults.json"), true), 0);
    const json site = ReadJson(SitePath("field-faults.json"));
    north_ = LoginOf(site["devices"][0]);
    south_ = LoginOf(site["devices"][1]);
    mast_ = LoginOf(site["devices"][2]);
    northId_ = SDK_Login(kNorth, &north_, nullptr);
    southId_ = SDK_Login(kSouth, &south_, nullptr);
    mastId_ = SDK_Login(kMast, &mast_, nullptr);
    ASSERT_GE(northId_, 0);
    ASSERT_GE(southId_, 0);
    ASSERT_GE(mastId_, 0);
    const IvaListenParams listen{0, 0};
    const int64_t logins[] = {northId_, southId_, mastId_};
    for (size_t i = 0; i < 3; ++i) {
      // Each device gets its own counter, in the order north, south, mast camera, so the timeline
      // can tell whose alarms arrive and whose stay away.
      ASSERT_EQ(SDK_SetMessCallback(logins[i], &CountMessages, &messages_[i]), 0);
      ASSERT_GE(SDK_StartIvaListen(logins[i], &listen), 0);
    }
  }

  // Moves the site's clock to `seconds` after the start.
  void At(int64_t seconds) { ASSERT_EQ(sim_site_advance(seconds * 1000 - sim_site_time()), 0); }

  // Opens a session besides the fixture's and closes it again, so the number of sessions reported
  // when a device goes offline is not changed by it.
  bool LogsInAndOut(const LoginRecord& login) {
    const int64_t loginId = SDK_Login(1, &login, nullptr);
    return loginId >= 0 && SDK_Logout(loginId) == 0;
  }

  LoginRecord north_{}, south_{}, mast_{};
  int64_t northId_ = -1, southId_ = -1, mastId_ = -1;
  std::atomic<int> messages_[3] = {};  // north, south, mast camera
};

TEST_F(FieldFaultsTest, EachFaultShowsWhereTheHostSeesItAndNothingElse) {
  LiveCounter live;
  const int64_t liveHandle = SDK_StartRealPlay(northId_, 1, 0, 0, &live, nullptr, &LiveCounter::Callback);
  ASSERT_GE(liveHandle, 0);
  int32_t vendorHandle = -1;
  // The simulator feeds streams by the vendor's handle, which the plug-in does not hand out. With
  // one live view open, the single handle listed is the right one.
  ASSERT_EQ(sim_live_handles(&vendorHandle, 1), 1);
  ASSERT_EQ(sim_live_feed(vendorHandle, SIM_LIVE_DATA, 64, 1), 0);
  ASSERT_TRUE(Flows(live));
  const int64_t mastClock = DeviceTime(mastId_);
  ASSERT_GE(mastClock, 0);

  At(5);  // north's alarms flow; no fault yet
  EXPECT_GT(messages_[0].load(), 0);
  EXPECT_TRUE(StatusLog::Instance().Take().empty());

  At(10);  // north goes offline: its session and its stream are reported, logins fail, the stream stops
  const std::vector<intptr_t> offline = StatusLog::Instance().Take();
  EXPECT_FALSE(offline.empty());
  // How many reports an outage brings is left open, but every one of them must name the north
  // device.
  EXPECT_EQ(std::count(offline.begin(), offline.end(), kNorth), static_cast<long>(offline.size()));
  EXPECT_EQ(SDK_Login(kNorth, &north_, nullptr), NVR_ERR_LOGIN);
  EXPECT_EQ(DeviceTime(northId_), -1);
  ASSERT_TRUE(FallsQuiet(live));
  const int64_t stoppedAt = live.blocks.load();
  const int northMessages = messages_[0].load();
  At(20);  // south turns slow; north's alarms stay away while it is offline, the mast camera's come
  EXPECT_EQ(messages_[0].load(), northMessages);
  EXPECT_GT(messages_[2].load(), 0);
  EXPECT_EQ(live.blocks.load(), stoppedAt);

  std::atomic<bool> answered{false};
  int64_t slowTime = -1;
  // Needs a thread of its own: the call returns only once the site's clock has moved on, and it is
  // this thread that moves it.
  std::thread slowCall([&] {
    slowTime = DeviceTime(southId_);
    answered = true;
  });
  // Waits until the call hangs in the simulator before the clock moves. If the clock moved first,
  // the call's delay would start later and At(22) would not end it.
  ASSERT_TRUE(WaitUntil([] { return sim_site_waiting_calls() == 1; }));
  EXPECT_FALSE(answered.load());
  At(22);  // the delay of 2 s has passed on the site's clock
  // Kept in a variable and checked only after the join, because leaving the test here would
  // destroy a running thread, which ends the process.
  const bool answeredAfterTheDelay = WaitUntil([&] { return answered.load(); });
  if (!answeredAfterTheDelay) At(50);  // the slow window ends: the call cannot stay behind
  slowCall.join();
  EXPECT_TRUE(answeredAfterTheDelay);
  EXPECT_GE(slowTime, 0);

  At(30);  // north is back: the stream goes on, logins work, alarms come, nothing is reported
  // The same live handle as before the outage: the host did not have to open the view again.
  EXPECT_TRUE(Flows(live));
  EXPECT_GT(messages_[0].load(), northMessages);
  EXPECT_TRUE(LogsInAndOut(north_));
  EXPECT_GE(DeviceTime(northId_), 0);

  At(40);  // north's channel 1 stalls; the device itself answers
  ASSERT_TRUE(FallsQuiet(live));
  EXPECT_TRUE(LogsInAndOut(north_));
  At(55);
  EXPECT_TRUE(Flows(live));

  At(60);  // north refuses its second record search in the window
  EXPECT_GE(SearchCount(northId_), 0);
  EXPECT_EQ(SearchCount(northId_), NVR_ERR_SEARCH);
  EXPECT_GE(SearchCount(northId_), 0);

  At(70);  // the mast camera refuses every other login
  // The refusals follow the count of logins in this window: the first and third pass, the second
  // and fourth fail. One more login added between these lines would turn the pattern round.
  EXPECT_TRUE(LogsInAndOut(mast_));
  EXPECT_EQ(SDK_Login(1, &mast_, nullptr), NVR_ERR_LOGIN);
  EXPECT_TRUE(LogsInAndOut(mast_));
  EXPECT_EQ(SDK_Login(1, &mast_, nullptr), NVR_ERR_LOGIN);

  At(90);  // the mast camera's clock jumps an hour ahead, and back at 110
  // Exactly 3600 more, although the site's clock has moved on by 90 s since `mastClock` was read:
  // on the test clock the device's time stands still apart from the jump.
  EXPECT_EQ(DeviceTime(mastId_), mastClock + 3600);
  At(110);
  EXPECT_EQ(DeviceTime(mastId_), mastClock);

  At(112);  // the mast camera goes offline: its one session is reported, then it comes back
  // The log was last emptied at 10 s, so this single entry also proves that the slow answers, the
  // stall, the refusals and the clock jump in between were not reported to the host.
  EXPECT_EQ(StatusLog::Instance().Take(), std::vector<intptr_t>{kMast});
  EXPECT_EQ(SDK_Login(1, &mast_, nullptr), NVR_ERR_LOGIN);
  At(118);
  EXPECT_TRUE(LogsInAndOut(mast_));
  EXPECT_TRUE(LogsInAndOut(south_));

  EXPECT_EQ(SDK_StopRealPlay(liveHandle), 0);
  // Set only after the stop has returned. Waiting for quiet next gives a stray block time to
  // arrive and be counted before `late` is checked.
  live.stopped = true;
  ASSERT_TRUE(FallsQuiet(live));
  EXPECT_EQ(live.late.load(), 0);
  EXPECT_TRUE(StatusLog::Instance().Take().empty());
  EXPECT_EQ(messages_[1].load(), 0);  // south raises no alarms
}

// ---- broken files -----------------------------------------------------------------------------

struct BrokenSite {
  const char* what;
  const char* text;
  const char* message;  // what standard error and sim_site_error say, after the file name
};

const BrokenSite kBrokenSites[] = {
    {"bad JSON", "{\n  \"devices\": [\n    {\"address\": \"127.0.0.1\",, \"users\": []}\n  ]\n}\n",
     ":3:29: not JSON: "},
    {"an unknown key",
     "{\n  \"devices\": [\n    {\n      \"address\": \"127.0.0.1\",\n"
     "      \"users\": [{\"user\": \"admin\", \"password\": \"x\"}],\n      \"colour\": \"red\"\n    }\n  ]\n}\n",
     ":6:7: devices[0].colour: unknown key \"colour\""},
    {"a channel count out of range",
     "{\n  \"devices\": [\n    {\n      \"address\": \"127.0.0.1\",\n"
     "      \"users\": [{\"user\": \"admin\", \"password\": \"x\"}],\n      \"analogChannels\": {\"count\": 300}\n"
     "    }\n  ]\n}\n",
     ":6:35: devices[0].analogChannels.count: 300 is out of range (0 to 255)"},
    {"a fault on an unknown device",
     "{\n  \"devices\": [{\"address\": \"127.0.0.1\", \"users\": [{\"user\": \"admin\", \"password\": \"x\"}]}],\n"
     "  \"faults\": [{\"kind\": \"offline\", \"device\": \"nowhere\", \"start\": 1}]\n}\n",
     ":3:44: faults[0].device: no device is called \"nowhere\""},
    {"PTZ on a channel the device lacks",
     "{\"devices\": [{\"address\": \"127.0.0.1\", \"users\": [{\"user\": \"a\", \"password\": \"x\"}],\n"
     "  \"ptz\": [1]}]}\n",
     ":2:11: devices[0].ptz[0]: the device has no channel 1"},
    {"a refusal of an operation the vendor has not",
     "{\"devices\": [],\n \"faults\": [{\"kind\": \"refuse\", \"operation\": \"NET_DVR_Fly\"}]}\n",
     ":2:45: faults[0].operation: \"NET_DVR_Fly\" is no vendor operation"},
};

TEST_F(SiteTest, BrokenFilesAreRefusedWithTheirPlace) {
  for (const BrokenSite& broken : kBrokenSites) {
    SCOPED_TRACE(broken.what);
    {
      // Binary mode keeps the line ends as written, so the places match on any platform. The inner
      // block closes the file before Start has it read.
      std::ofstream file("broken.json", std::ios::binary | std::ios::trunc);
      file << broken.text;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(Start("broken.json"), -1);
    const std::string written = testing::internal::GetCapturedStderr();
    const std::string expected = std::string("broken.json") + broken.message;
    char error[512] = {};
    sim_site_error(error, sizeof error);
    // rfind at position 0 asks whether the error begins with the expected text. What follows is
    // left open, as the bad JSON case goes on with further words after "not JSON: ".
    EXPECT_EQ(std::string(error).rfind(expected, 0), 0u) << error;
    EXPECT_NE(written.find("device simulator: site refused: " + expected), std::string::npos) << written;
    // A refused site must not leave the vendor library half started.
    EXPECT_EQ(sim_initialised(), 0);
  }
}

TEST_F(SiteTest, AMissingFileIsRefused) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Start("no-such-site.json"), -1);
  testing::internal::GetCapturedStderr();
  char error[256] = {};
  sim_site_error(error, sizeof error);
  // Compared in full, and without a line or column, since nothing was read that a place could
  // point into.
  EXPECT_STREQ(error, "no-such-site.json: cannot be read");
}

}  // namespace
