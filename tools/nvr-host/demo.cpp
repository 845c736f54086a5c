#include <atomic>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>

#include "commands.h"
#include "demo.h"
#include "host_platform.h"
#include "steps.h"

namespace host {

namespace {

constexpr int64_t kDemoHostDeviceId = 1;
constexpr uint32_t kDeviceException = 0x8002;

// What the plug-in's status callback last received; it is called on a vendor thread.
struct StatusReport {
  int calls = 0;
  intptr_t hostDeviceId = 0;
  MessageCallback messageCallback = nullptr;
  void* messageUser = nullptr;
};

std::mutex g_statusMutex;
StatusReport g_status;

int64_t RecordStatus(intptr_t hostDeviceId, MessageCallback messageCallback, void* messageUser) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  ++g_status.calls;
  g_status.hostDeviceId = hostDeviceId;
  g_status.messageCallback = messageCallback;
  g_status.messageUser = messageUser;
  return 0;
}

StatusReport TakeStatus() {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  StatusReport report = g_status;
  g_status = StatusReport{};
  return report;
}

std::atomic<int> g_messages{0};

int64_t CountMessage(int32_t /*messageType*/, void* /*record*/, void* /*user*/) {
  ++g_messages;
  return 0;
}

// Whatever identifies the demo's message subscription; only its address matters.
int g_messageUser = 0;

struct SimControl {
  decltype(&sim_default_device) defaultDevice = nullptr;
  decltype(&sim_raise_exception) raiseException = nullptr;

  bool Available() const { return defaultDevice != nullptr && raiseException != nullptr; }
};

SimControl FindSimControl(const Library& vendor) {
  SimControl sim;
  sim.defaultDevice = SimFunction<decltype(sim.defaultDevice)>(vendor, "sim_default_device");
  sim.raiseException = SimFunction<decltype(sim.raiseException)>(vendor, "sim_raise_exception");
  return sim;
}

template <size_t Width>
std::string_view FieldText(const char (&field)[Width]) {
  return std::string_view(field, strnlen(field, Width));
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

void PrintStatusReport(const StatusReport& report) {
  std::printf("  status callback called %d time(s)\n", report.calls);
  if (report.calls == 0) return;
  std::printf("  host device id    %" PRIdPTR " (the one given to SDK_Login: %s)\n", report.hostDeviceId,
              YesNo(report.hostDeviceId == kDemoHostDeviceId));
  std::printf("  message callback  %p (the one registered: %s)\n", reinterpret_cast<void*>(report.messageCallback),
              YesNo(report.messageCallback == &CountMessage));
  std::printf("  user value        %p (the one registered: %s)\n", report.messageUser,
              YesNo(report.messageUser == &g_messageUser));
}

bool StatusReportMatches(const StatusReport& report) {
  return report.calls == 1 && report.hostDeviceId == kDemoHostDeviceId && report.messageCallback == &CountMessage &&
         report.messageUser == &g_messageUser;
}

bool DemoDeviceException(const HostApi& api, const SimControl& sim, int64_t loginId) {
  PrintHeading("Device exception");
  if (api.SetMessCallback == nullptr) {
    std::printf("  (the plug-in does not export SDK_SetMessCallback yet)\n");
    return true;
  }
  const int64_t subscribed = api.SetMessCallback(loginId, &CountMessage, &g_messageUser);
  if (subscribed != 0) {
    std::printf("  SDK_SetMessCallback failed: %lld\n", static_cast<long long>(subscribed));
    return false;
  }
  std::printf("  message callback registered; the simulator raises exception 0x%X\n", kDeviceException);
  TakeStatus();
  if (sim.raiseException(static_cast<int32_t>(loginId), kDeviceException) != 0) {
    std::printf("  the plug-in has registered no exception callback with the vendor library\n");
    return false;
  }
  const StatusReport report = TakeStatus();
  PrintStatusReport(report);
  return StatusReportMatches(report);
}

// A step that throws fails alone: the later steps, logout and clean-up still run.
bool RunStep(bool (*step)(DemoSession&), DemoSession& session) {
  try {
    return step(session);
  } catch (const std::exception& error) {
    std::printf("  step failed: %s\n", error.what());
    return false;
  }
}

bool RunFeatureSteps(DemoSession& session) {
  bool ok = RunStep(&DemoLiveView, session);
  ok = RunStep(&DemoRecordSearch, session) && ok;
  ok = RunStep(&DemoPlayback, session) && ok;
  ok = RunStep(&DemoDownload, session) && ok;
  ok = RunStep(&DemoAlarms, session) && ok;
  ok = RunStep(&DemoPtz, session) && ok;
  ok = RunStep(&DemoDeviceSettings, session) && ok;
  ok = RunStep(&DemoDeviceStatus, session) && ok;
  ok = RunStep(&DemoDeviceLog, session) && ok;
  ok = RunStep(&DemoTalkAndUpgrade, session) && ok;
  ok = RunStep(&DemoCheck, session) && ok;
  return ok;
}

bool RunLoggedIn(const HostApi& api, const Library& vendor, const SimControl& sim, int64_t loginId,
                 const LoginResult& device) {
  PrintDevice(device);
  PrintChannelTable(device);
  bool ok = DemoDeviceException(api, sim, loginId);
  DemoSession session{api, vendor, loginId, device, StdoutIsTerminal()};
  ok = RunFeatureSteps(session) && ok;
  return LogOut(api, loginId) && ok;
}

bool LogInToDefaultDevice(const HostApi& api, const SimControl& sim, int64_t* loginId, LoginResult* device) {
  SimDevice recorder{};
  sim.defaultDevice(&recorder);
  LoginRecord record{};
  std::string error;
  const bool made = MakeLoginRecord(FieldText(recorder.address), recorder.port, FieldText(recorder.user),
                                    FieldText(recorder.password), &record, &error);
  WipeBytes(recorder.password, sizeof recorder.password);
  if (!made) {
    std::printf("  the simulator's default device cannot be used: %s\n", error.c_str());
    return false;
  }
  *loginId = LogIn(api, kDemoHostDeviceId, record, device);
  WipeLoginRecord(&record);
  return *loginId >= 0;
}

}  // namespace

int RunDemo(const HostApi& api, const Library& vendor) {
  const SimControl sim = FindSimControl(vendor);
  if (!sim.Available()) {
    std::printf("The demo needs the device simulator, but the vendor library in use is not the simulator.\n"
                "Use `nvr-host login` to log in to a real device.\n");
    return kExitUsage;
  }
  std::printf("Demo on the simulator's default site\n");
  bool ok = StartPlugin(api, &RecordStatus);
  if (ok) {
    int64_t loginId = -1;
    LoginResult device{};
    ok = LogInToDefaultDevice(api, sim, &loginId, &device) && RunLoggedIn(api, vendor, sim, loginId, device);
  }
  StopPlugin(api);
  std::printf("\nDemo %s\n", ok ? "finished" : "FAILED");
  return ok ? kExitOk : kExitFailure;
}

}  // namespace host
