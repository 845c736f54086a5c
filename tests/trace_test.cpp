// The plug-in's trace, switched on through the environment: what it records of a host's session,
// that it records no secret, and that it never stands in the plug-in's way.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "export_paths.h"
#include "hcnetsdk_sim_alarm.h"
#include "hcnetsdk_sim_config.h"
#include "hcnetsdk_sim_live.h"
#include "trace_support.h"

namespace {

using nlohmann::json;
using nvrtest::PathEnvironment;
using nvrtest::TraceRecords;
using nvrtest::TraceSwitch;

constexpr const char* kTracePath = "trace.jsonl";

// Without opening the file: on Windows an open file cannot be moved, and the trace moves it.
uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<uint64_t>(size);
}

std::string FirstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

std::map<std::string, int> JournalCounts() {
  std::map<std::string, int> counts;
  for (const std::string& name : simclient::Names()) ++counts[name];
  return counts;
}

struct VendorTrace {
  std::map<std::string, int> counts;
  int failures = 0;  // each one also read the vendor's error for the record
};

VendorTrace VendorCounts(const std::vector<json>& records) {
  VendorTrace trace;
  for (const json& record : nvrtest::RecordsOfType(records, "vendor")) {
    ++trace.counts[record.at("name").get<std::string>()];
    if (record.contains("error")) ++trace.failures;
  }
  return trace;
}

std::set<std::string> ExportNames(const std::vector<json>& records) {
  std::set<std::string> names;
  for (const json& record : nvrtest::RecordsOfType(records, "export")) names.insert(record.at("name").get<std::string>());
  return names;
}

// Every record carries its sequence number, UTC time to the microsecond and thread.
void ExpectCommonFields(const std::vector<json>& records) {
  for (const json& record : records) {
    ASSERT_TRUE(record.at("seq").is_number_unsigned()) << record;
    ASSERT_TRUE(record.at("thread").is_number_unsigned()) << record;
    const std::string time = record.at("time").get<std::string>();
    ASSERT_EQ(time.size(), 27u) << time;
    EXPECT_EQ(time[10], 'T');
    EXPECT_EQ(time[19], '.');
    EXPECT_EQ(time.back(), 'Z');
  }
}

// Each main path of the exports, run traced at level vendor: the trace holds every export the
// host called and the very vendor calls the simulator's journal shows, in the same numbers.
TEST(Trace, MainJobsAtLevelVendorShowEveryExportAndEveryVendorCall) {
  for (const nvrtest::ExportPath& path : nvrtest::ExportPaths()) {
    SCOPED_TRACE(path.name);
    std::map<std::string, int> journal;
    {
      const TraceSwitch trace(kTracePath, "vendor");
      PathEnvironment environment;
      nvrtest::PathState& state = environment.State();
      path.setup(state);
      const int64_t result = path.run(state);
      path.settle(state, result);
    }
    journal = JournalCounts();
    if (path.name == "SDK_CleanUp") {
      // The host's second clean-up finds the plug-in cleaned up already, and so untraced.
      --journal["NET_DVR_StopListen_V30"];
      --journal["NET_DVR_Cleanup"];
    }
    const std::vector<json> records = TraceRecords(kTracePath);
    ExpectCommonFields(records);
    const std::set<std::string> exports = ExportNames(records);
    for (const char* name : {"SDK_Init", "SDK_Login", "SDK_CleanUp"}) EXPECT_EQ(exports.count(name), 1u) << name;
    EXPECT_EQ(exports.count(FirstWord(path.name)), 1u);

    VendorTrace traced = VendorCounts(records);
    traced.counts["NET_DVR_GetLastError"] += traced.failures;
    if (traced.counts["NET_DVR_GetLastError"] == 0) traced.counts.erase("NET_DVR_GetLastError");
    EXPECT_EQ(traced.counts, journal);
    EXPECT_TRUE(nvrtest::RecordsOfType(records, "dropped").empty());
  }
}

// At level calls only the exports are recorded, with their arguments as the host gave them.
TEST(Trace, LevelCallsRecordsExportsWithTheirArguments) {
  {
    const TraceSwitch trace(kTracePath, "calls");
    PathEnvironment environment;
    EXPECT_EQ(SDK_StopRealPlay(INT64_MAX), NVR_ERR_STOP_REAL_PLAY);
  }
  const std::vector<json> records = TraceRecords(kTracePath);
  EXPECT_TRUE(nvrtest::RecordsOfType(records, "vendor").empty());
  bool found = false;
  for (const json& record : nvrtest::RecordsOfType(records, "export")) {
    if (record.at("name") == "SDK_Login") {
      EXPECT_EQ(record.at("args").at("hostDeviceId"), 1);
      EXPECT_EQ(record.at("args").at("login").at("user"), "admin");
      EXPECT_EQ(record.at("args").at("login").at("address"), "127.0.0.1");
      EXPECT_TRUE(record.at("args").at("result").is_null());
      EXPECT_GE(record.at("result").get<int64_t>(), 0);
      EXPECT_TRUE(record.at("duration_us").is_number());
    }
    if (record.at("name") != "SDK_StopRealPlay") continue;
    found = true;
    EXPECT_EQ(record.at("args").at("liveHandle"), INT64_MAX);
    EXPECT_EQ(record.at("result"), -9966);
  }
  EXPECT_TRUE(found);
}

int64_t CountBlocks(int32_t, void*, void* user) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
  return 0;
}
int64_t IgnoreMessage(int32_t, void*, void*) { return 0; }
int64_t IgnoreStatus(intptr_t, MessageCallback, void*) { return 0; }

// At level all, a stream's traffic is summed up, and alarm messages and status reports recorded
// with what they passed to the host.
TEST(Trace, LevelAllSumsUpTrafficAlarmsAndStatusReports) {
  {
    const TraceSwitch trace(kTracePath, "all");
    sim_reset();
    sim_load_default_site();
    ASSERT_EQ(nvrtest::Quietly([] { return SDK_Init(&IgnoreStatus, nullptr); }), 0);
    const int64_t loginId = nvrtest::LoginDefaultRecorder(7);
    ASSERT_GE(loginId, 0);
    std::atomic<int> blocks{0};
    const int64_t live = SDK_StartRealPlay(loginId, 0, 0, 0, &blocks, nullptr, &CountBlocks);
    ASSERT_GE(live, 0);
    const uint8_t data[100] = {};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(sim_live_deliver(static_cast<int32_t>(live), 2, data, sizeof data), 1);
    EXPECT_EQ(blocks.load(), 5);
    EXPECT_EQ(SDK_StopRealPlay(live), 0);

    ASSERT_EQ(SDK_SetMessCallback(loginId, &IgnoreMessage, nullptr), 0);
    const IvaListenParams params{0, 0};
    const int64_t channel = SDK_StartIvaListen(loginId, &params);
    ASSERT_GE(channel, 0);
    uint8_t message[SIM_ALARM_MAX_SIZE] = {};
    const int32_t length = sim_alarm_build_input(SIM_ALARM_STATE, 3, message, sizeof message);
    ASSERT_GT(length, 0);
    EXPECT_EQ(sim_alarm_send(SIM_ALARM_FROM_CHANNEL, SIM_ALARM_STATE, static_cast<int32_t>(loginId), message,
                             static_cast<uint32_t>(length)), 1);
    EXPECT_EQ(sim_raise_exception(static_cast<int32_t>(loginId), 0x8000), 0);
    EXPECT_EQ(SDK_StopListen(0, channel), 0);
    EXPECT_EQ(SDK_Logout(loginId), 0);
    nvrtest::Quietly([] { return SDK_CleanUp(); });
  }
  const std::vector<json> records = TraceRecords(kTracePath);
  const std::vector<json> traffic = nvrtest::RecordsOfType(records, "traffic");
  ASSERT_FALSE(traffic.empty());
  const json& last = traffic.back();
  EXPECT_EQ(last.at("name"), "live");
  EXPECT_TRUE(last.value("closed", false));
  uint64_t counted = 0;
  uint64_t bytes = 0;
  for (const json& summary : traffic) {
    counted += summary.at("blocks").get<uint64_t>();
    bytes += summary.at("bytes").get<uint64_t>();
  }
  EXPECT_EQ(counted, 5u);
  EXPECT_EQ(bytes, 500u);

  const std::vector<json> alarms = nvrtest::RecordsOfType(records, "alarm");
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].at("command"), SIM_ALARM_STATE);
  EXPECT_EQ(alarms[0].at("kind"), SIM_KIND_INPUT);
  ASSERT_FALSE(alarms[0].at("dispatched").empty());
  EXPECT_EQ(alarms[0].at("dispatched")[0].at("messageType"), NVR_MESSAGE_ALARM_STATE);

  const std::vector<json> reports = nvrtest::RecordsOfType(records, "status");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("exception"), 0x8000);
  EXPECT_EQ(reports[0].at("reported"), true);
}

// Neither the login's password nor the attached cameras' ever reach the file, whatever the level.
TEST(Trace, NoPasswordReachesTheTrace) {
  const std::string cameraPassword = "Cam0Secret";
  const nvrtest::ExportPath* cameras = nullptr;
  const std::vector<nvrtest::ExportPath> paths = nvrtest::ExportPaths();
  for (const nvrtest::ExportPath& path : paths) {
    if (path.name == "SDK_SVR_GetRemoteDeviceInfo") cameras = &path;
  }
  ASSERT_NE(cameras, nullptr);
  {
    const TraceSwitch trace(kTracePath, "all");
    PathEnvironment environment;
    const SimDevice device = nvrtest::DefaultDevice();
    SimIpDevice camera{};
    ASSERT_EQ(sim_get_ip_device(device.address, device.port, 0, &camera), 0);
    std::snprintf(camera.password, sizeof camera.password, "%s", cameraPassword.c_str());
    ASSERT_EQ(sim_set_ip_device(device.address, device.port, 0, &camera), 0);
    EXPECT_EQ(cameras->run(environment.State()), 0);
    LoginRecord wrong = nvrtest::MakeLogin(device);
    std::snprintf(wrong.password, sizeof wrong.password, "%s", "NotThe1Password");
    EXPECT_EQ(SDK_Login(2, &wrong, nullptr), NVR_ERR_WRONG_PASSWORD);
  }
  const std::string bytes = nvrtest::FileBytes(kTracePath);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(nvrtest::DefaultDevice().password), std::string::npos);
  EXPECT_EQ(bytes.find(cameraPassword), std::string::npos);
  EXPECT_EQ(bytes.find("NotThe1Password"), std::string::npos);
  EXPECT_NE(bytes.find("\"password\":\"given\""), std::string::npos);
}

// A record search reads neither the host's entries, which it only writes (here with room for none),
// nor a card number whose flag is not set: neither does its trace.
TEST(Trace, ARecordSearchTracesNoHostBytesItDoesNotRead) {
  RecordFileEntry stale{};
  std::snprintf(stale.name, sizeof stale.name, "%s", "StaleHostEntry");
  const char unusedCard[] = "UnusedCard";
  const char usedCard[] = "UsedCard";
  {
    const TraceSwitch trace(kTracePath, "calls");
    PathEnvironment environment;
    const HostTime start{0, 2026, 3, 10, 0, 0, 0};
    const HostTime stop{0, 2026, 3, 10, 23, 59, 59};
    int64_t count = -1;
    EXPECT_EQ(SDK_QueryRecordFile(environment.State().loginId, 0, 0, 0, &start, &stop, 0, &stale, &count, 5000, 0, 0,
                                  unusedCard),
              0);
    EXPECT_EQ(SDK_QueryRecordFile(environment.State().loginId, 0, 0, 0, &start, &stop, 0, &stale, &count, 5000, 0, 1,
                                  usedCard),
              0);
  }
  const std::string bytes = nvrtest::FileBytes(kTracePath);
  EXPECT_EQ(bytes.find("StaleHostEntry"), std::string::npos);
  EXPECT_EQ(bytes.find(unusedCard), std::string::npos);
  EXPECT_NE(bytes.find(usedCard), std::string::npos);
  int searches = 0;
  for (const json& record : nvrtest::RecordsOfType(TraceRecords(kTracePath), "export")) {
    if (record.at("name") != "SDK_QueryRecordFile") continue;
    ++searches;
    EXPECT_EQ(record.at("args").at("entries"), "set");
  }
  EXPECT_EQ(searches, 2);
}

// A trace file that cannot be opened is reported once, and the plug-in works untraced.
TEST(Trace, AnUnopenablePathLeavesThePluginWorking) {
  const TraceSwitch trace("no-such-folder/trace.jsonl", "all");
  for (int round = 0; round < 2; ++round) {
    sim_reset();
    sim_load_default_site();
    testing::internal::CaptureStdout();
    EXPECT_EQ(SDK_Init(nullptr, nullptr), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    const LoginRecord login = nvrtest::MakeLogin(nvrtest::DefaultDevice());
    const int64_t loginId = SDK_Login(1, &login, nullptr);
    EXPECT_GE(loginId, 0);
    EXPECT_EQ(SDK_Logout(loginId), 0);
    nvrtest::Quietly([] { return SDK_CleanUp(); });
    const size_t reported = printed.find("Trace not written");
    if (round == 0) {
      EXPECT_NE(reported, std::string::npos) << printed;
    } else {
      EXPECT_EQ(reported, std::string::npos) << "reported again: " << printed;
    }
  }
}

// A full file moves to .1 and a new one begins; neither outgrows the cap, and no line is cut.
TEST(Trace, TheFileIsCappedAndRotatedOnce) {
  constexpr uint64_t kCap = 1 << 20;
  const std::string path = "capped.jsonl";
  {
    const TraceSwitch trace(path, "calls", "1");
    PathEnvironment environment;
    // Enough records for one file and half of the next.
    const std::string longPath(900, 'p');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (FileSize(path + ".1") + FileSize(path) < kCap * 3 / 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the trace stopped growing";
      for (int i = 0; i < 500; ++i) SDK_CapturePicture(INT64_MAX, longPath.c_str());
    }
  }
  const std::vector<json> rotated = TraceRecords(path + ".1");
  const std::vector<json> current = TraceRecords(path);
  ASSERT_FALSE(rotated.empty());
  ASSERT_FALSE(current.empty());
  EXPECT_LE(nvrtest::FileBytes(path).size(), kCap);
  EXPECT_LE(nvrtest::FileBytes(path + ".1").size(), kCap);
  EXPECT_LT(rotated.back().at("seq").get<uint64_t>(), current.front().at("seq").get<uint64_t>());
  EXPECT_EQ(current.back().at("name"), "SDK_CleanUp");
}

}  // namespace
