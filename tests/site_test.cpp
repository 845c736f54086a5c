// Site files (NVR_SIM_SITE): the sample sites as a host meets them through the exports, the
// field-faults timeline on the simulator's test clock, and broken files refused with their place.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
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

json ReadJson(const std::string& path) {
  std::ifstream file(path);
  return json::parse(file);
}

// Statuses the plug-in reported, by host device id.
struct StatusLog {
  static int64_t Callback(intptr_t hostDeviceId, MessageCallback, void*) {
    std::lock_guard<std::mutex> guard(Instance().lock);
    Instance().devices.push_back(hostDeviceId);
    return 0;
  }
  static StatusLog& Instance() {
    static StatusLog log;
    return log;
  }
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
    if (started_) {
      testing::internal::CaptureStdout();
      SDK_CleanUp();
      testing::internal::GetCapturedStdout();
    }
    SetEnvironment("NVR_SIM_SITE", "");
    sim_reset();
    sim_load_default_site();
  }

  // Starts the plug-in on a site file; the result of SDK_Init.
  int64_t Start(const std::string& path, bool testClock = false) {
    sim_reset();
    sim_site_test_clock(testClock ? 1 : 0);
    SetEnvironment("NVR_SIM_SITE", path.c_str());
    testing::internal::CaptureStdout();
    const int64_t result = SDK_Init(&StatusLog::Callback, nullptr);
    testing::internal::GetCapturedStdout();
    started_ = result == 0;
    StatusLog::Instance().Take();
    return result;
  }

  static LoginRecord LoginOf(const json& device, size_t user = 0) {
    SimDevice simDevice{};
    const std::string address = device["address"];
    const std::string name = device["users"][user]["user"];
    const std::string password = device["users"][user]["password"];
    std::strncpy(simDevice.address, address.c_str(), sizeof simDevice.address - 1);
    simDevice.port = static_cast<uint16_t>(device.value("port", 8000));
    std::strncpy(simDevice.user, name.c_str(), sizeof simDevice.user - 1);
    std::strncpy(simDevice.password, password.c_str(), sizeof simDevice.password - 1);
    return nvrtest::MakeLogin(simDevice);
  }

  bool started_ = false;
};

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
    for (size_t user = 0; user < device["users"].size(); ++user) {
      const LoginRecord login = LoginOf(device, user);
      LoginResult result{};
      const int64_t loginId = SDK_Login(7, &login, &result);
      ASSERT_GE(loginId, 0);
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
  EXPECT_EQ(simclient::Calls("NET_DVR_PlayBackByTime_V40").size(), 2u);
  const int64_t playback = StartPlayback(northId);
  ASSERT_GE(playback, 0);
  EXPECT_EQ(SDK_StopPlayBack(playback, 1), 0);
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
      std::ofstream file("broken.json", std::ios::binary | std::ios::trunc);
      file << broken.text;
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(Start("broken.json"), -1);
    const std::string written = testing::internal::GetCapturedStderr();
    const std::string expected = std::string("broken.json") + broken.message;
    char error[512] = {};
    sim_site_error(error, sizeof error);
    EXPECT_EQ(std::string(error).rfind(expected, 0), 0u) << error;
    EXPECT_NE(written.find("device simulator: site refused: " + expected), std::string::npos) << written;
    EXPECT_EQ(sim_initialised(), 0);
  }
}

TEST_F(SiteTest, AMissingFileIsRefused) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Start("no-such-site.json"), -1);
  testing::internal::GetCapturedStderr();
  char error[256] = {};
  sim_site_error(error, sizeof error);
  EXPECT_STREQ(error, "no-such-site.json: cannot be read");
}

}  // namespace
