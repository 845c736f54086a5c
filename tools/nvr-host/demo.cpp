/*
 * Runs the demo from end to end: prepares the output folder, loads the plug-in, logs in to a
 * simulated device, runs the feature steps and logs out. RunDemo, RunOnSimulator, RunOnDevice and
 * RunLoggedIn are nested stages, each undoing what it started before it returns its result. A
 * failed feature step does not stop the later ones; it only turns the final result into a failure.
 * The device exception step is handled here, through a status callback that leaves its arguments
 * in a mutex-guarded global for the step to collect.
 */
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "commands.h"
#include "demo.h"
#include "host_platform.h"
#include "session.h"
#include "steps.h"
#include "work_folder.h"

namespace host {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kDemoHostDeviceId = 1;
constexpr const char* kDemoFolderPrefix = "nvr-host-demo-";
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

// Keeps the count and the arguments of the latest call only, which is enough because the check
// accepts exactly one call.
int64_t RecordStatus(intptr_t hostDeviceId, MessageCallback messageCallback, void* messageUser) {
  std::lock_guard<std::mutex> lock(g_statusMutex);
  ++g_status.calls;
  g_status.hostDeviceId = hostDeviceId;
  g_status.messageCallback = messageCallback;
  g_status.messageUser = messageUser;
  return 0;
}

// Reads and resets under one lock, so a report covers the calls since the previous take and none
// is lost in between.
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
  decltype(&sim_device_at) deviceAt = nullptr;  // missing in older simulators
  decltype(&sim_raise_exception) raiseException = nullptr;

  // `deviceAt` is left out on purpose: MakeDemoLogin falls back to `defaultDevice` without it.
  bool Available() const { return defaultDevice != nullptr && raiseException != nullptr; }
};

// The pointer types come from the simulator's own declarations through decltype, so a changed
// signature shows up at compile time where the function is called.
SimControl FindSimControl(const Library& vendor) {
  SimControl sim;
  sim.defaultDevice = SimFunction<decltype(sim.defaultDevice)>(vendor, "sim_default_device");
  sim.deviceAt = SimFunction<decltype(sim.deviceAt)>(vendor, "sim_device_at");
  sim.raiseException = SimFunction<decltype(sim.raiseException)>(vendor, "sim_raise_exception");
  return sim;
}

// A field filled to its full width has no terminating NUL, so the search for one stops at Width.
// The view points into the field and must not outlive it or be read after it is wiped.
template <size_t Width>
std::string_view FieldText(const char (&field)[Width]) {
  return std::string_view(field, strnlen(field, Width));
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

void PrintStatusReport(const StatusReport& report) {
  DemoPrint("  status callback called %d time(s)\n", report.calls);
  // With no call, the other members are still at their initial values and would say nothing.
  if (report.calls == 0) return;
  DemoPrint("  host device id    %" PRIdPTR " (the one given to SDK_Login: %s)\n", report.hostDeviceId,
              YesNo(report.hostDeviceId == kDemoHostDeviceId));
  DemoPrint("  message callback  %p (the one registered: %s)\n", reinterpret_cast<void*>(report.messageCallback),
              YesNo(report.messageCallback == &CountMessage));
  DemoPrint("  user value        %p (the one registered: %s)\n", report.messageUser,
              YesNo(report.messageUser == &g_messageUser));
}

// Exactly one call is required, and it must carry the same id, callback and user pointer that were
// handed in; a repeated report fails as well.
bool StatusReportMatches(const StatusReport& report) {
  return report.calls == 1 && report.hostDeviceId == kDemoHostDeviceId && report.messageCallback == &CountMessage &&
         report.messageUser == &g_messageUser;
}

// A plug-in without SDK_SetMessCallback skips this step and counts as a success, while a refused
// registration is a failure.
bool DemoDeviceException(const HostApi& api, const SimControl& sim, int64_t loginId) {
  PrintHeading("Device exception");
  if (api.SetMessCallback == nullptr) {
    DemoPrint("  (the plug-in does not export SDK_SetMessCallback yet)\n");
    return true;
  }
  const int64_t subscribed = api.SetMessCallback(loginId, &CountMessage, &g_messageUser);
  if (subscribed != 0) {
    DemoPrint("  SDK_SetMessCallback failed: %lld\n", static_cast<long long>(subscribed));
    return false;
  }
  DemoPrint("  message callback registered; the simulator raises exception 0x%X\n", kDeviceException);
  // Discards reports from before this point, so that the count below belongs to the raised
  // exception alone.
  TakeStatus();
  if (sim.raiseException(static_cast<int32_t>(loginId), kDeviceException) != 0) {
    DemoPrint("  the plug-in has registered no exception callback with the vendor library\n");
    return false;
  }
  // Taken as soon as the raise returns, with no wait: a callback arriving later would not be
  // counted.
  const StatusReport report = TakeStatus();
  PrintStatusReport(report);
  return StatusReportMatches(report);
}

// A step that throws fails alone: the later steps, logout and clean-up still run.
bool RunStep(bool (*step)(DemoSession&), DemoSession& session) {
  try {
    return step(session);
  } catch (const std::exception& error) {
    DemoPrint("  step failed: %s\n", error.what());
    return false;
  }
}

bool RunFeatureSteps(DemoSession& session) {
  bool ok = RunStep(&DemoLiveView, session);
  // The step stands left of && so that it runs even after an earlier failure; `ok && RunStep(...)`
  // would skip it.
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
                 const LoginResult& device, bool terminal) {
  PrintDevice(device);
  PrintChannelTable(device);
  bool ok = DemoDeviceException(api, sim, loginId);
  DemoSession session{api, vendor, loginId, device, terminal};
  ok = RunFeatureSteps(session) && ok;
  // LogOut comes first in the expression for the same reason: the session is closed whatever the
  // steps returned.
  return LogOut(api, loginId) && ok;
}

// The first device of the site the simulator runs (NVR_SIM_SITE's once the plug-in has initialised
// the vendor library, else the built-in recorder), or what the options and the environment name
// instead.
bool MakeDemoLogin(const SimControl& sim, const ConnectionRequest& request, LoginRecord* record, std::string* error) {
  SimDevice recorder{};
  // Device 0 is the site's first. When the lookup is missing or returns non-zero, the built-in
  // default fills the record instead.
  if (sim.deviceAt == nullptr || sim.deviceAt(0, &recorder) != 0) sim.defaultDevice(&recorder);
  // The simulator's values take the place of the usual defaults, so options and environment
  // variables still override each of them.
  const ConnectionOptions defaults{std::string(FieldText(recorder.address)), recorder.port,
                                   std::string(FieldText(recorder.user))};
  std::optional<std::string> password = PasswordFromEnvironment();
  if (!password) password = std::string(FieldText(recorder.password));
  // The password has been copied by now if it was needed, so the device record's copy is cleared
  // before anything can fail.
  WipeBytes(recorder.password, sizeof recorder.password);
  ConnectionOptions connection;
  const bool made = ResolveConnection(request, defaults, &connection, error) &&
                    MakeLoginRecord(connection.address, connection.port, connection.user, *password, record, error);
  // Runs on success and failure alike, as `made` holds the result already; the login record has
  // its own wipe in RunOnDevice.
  WipeText(&*password);
  return made;
}

// The folder the demo writes into: made when missing; refused when a file the demo writes is
// there already (exit 2), since the demo never replaces a file it did not create.
int PrepareOutputFolder(const std::string& outDir, fs::path* folder) {
  std::string error;
  // A fresh folder needs no check for existing files, so this path returns early.
  if (outDir.empty()) {
    if (MakeFreshFolder(kDemoFolderPrefix, folder, &error)) return kExitOk;
    PrintError(kExitFailure, error);
    return kExitFailure;
  }
  // The error_code overloads report failures here instead of throwing. The path is made absolute
  // because RunDemo later changes the current folder, after which a relative one would point
  // elsewhere.
  std::error_code failure;
  *folder = fs::absolute(fs::u8path(outDir), failure);
  if (!failure) fs::create_directories(*folder, failure);
  if (failure) {
    PrintError(kExitFailure, "cannot make " + outDir + ": " + failure.message());
    return kExitFailure;
  }
  // All names are checked before the plug-in is loaded, so a refusal leaves the existing files as
  // they were.
  for (const char* name : demo_files::kAll) {
    if (fs::exists(*folder / name, failure)) {
      PrintError(kExitUsage, outDir + " holds " + name + " already; choose another --out-dir");
      return kExitUsage;
    }
  }
  return kExitOk;
}

int RunOnDevice(const HostApi& api, const Library& vendor, const SimControl& sim, const ConnectionRequest& request,
                bool terminal) {
  LoginRecord record{};
  std::string error;
  if (!MakeDemoLogin(sim, request, &record, &error)) {
    // A failed MakeDemoLogin may have filled part of the record, so it is wiped on this path too.
    WipeLoginRecord(&record);
    PrintError(kExitUsage, error);
    return kExitUsage;
  }
  LoginResult device{};
  const int64_t loginId = LogIn(api, kDemoHostDeviceId, record, &device);
  // The record is needed for the login only and is wiped before its result is looked at, which
  // covers the refused case.
  WipeLoginRecord(&record);
  // No session exists after a negative id, so there is nothing to log out of; RunLoggedIn does
  // that for the others.
  if (loginId < 0) return kExitLoginRefused;
  return RunLoggedIn(api, vendor, sim, loginId, device, terminal) ? kExitOk : kExitFailure;
}

int RunOnSimulator(const HostApi& api, const Library& vendor, const ConnectionRequest& request, bool terminal) {
  const SimControl sim = FindSimControl(vendor);
  if (!sim.Available()) {
    PrintError(kExitUsage, "the demo needs the device simulator, but the vendor library in use is not the "
                           "simulator; `nvr-host info` logs in to a real device");
    return kExitUsage;
  }
  if (const char* site = SiteFile()) DemoPrint("Demo on the first device of the site in %s (%s)\n", site, kSiteVariable);
  else DemoPrint("Demo on the simulator's built-in site\n");
  // The plug-in must be started before RunOnDevice asks the simulator for its first device, since
  // starting it is what loads the site. StopPlugin follows even when the start failed.
  int exitCode = StartPlugin(api, &RecordStatus) ? kExitOk : kExitFailure;
  if (exitCode == kExitOk) exitCode = RunOnDevice(api, vendor, sim, request, terminal);
  StopPlugin(api);
  return exitCode;
}

}  // namespace

int RunDemo(const ToolOptions& options, const std::string& outDir) {
  fs::path folder;
  // The folder comes first, so that an unusable --out-dir ends the run before the plug-in is
  // loaded.
  const int prepared = PrepareOutputFolder(outDir, &folder);
  if (prepared != kExitOk) return prepared;
  LoadedPlugin loaded(options);
  if (loaded.stream == nullptr) return kExitFailure;
  SetDemoStream(loaded.stream);
  std::error_code failure;
  // Called while the current folder is still the one the program started in; the steps then write
  // bare file names, which land in `folder` because of the change below.
  KeepStartFilesFound(&failure);
  if (!failure) fs::current_path(folder, failure);
  int exitCode = kExitFailure;
  if (failure) PrintError(kExitFailure, "cannot work in " + folder.u8string() + ": " + failure.message());
  else exitCode = RunOnSimulator(loaded.api, loaded.vendor, options.connection, loaded.terminal);
  DemoPrint("\nDemo %s; its files are in %s\n", exitCode == kExitOk ? "finished" : "FAILED", folder.string().c_str());
  // The stream came from `loaded`, which is destroyed on return, so later demo output is pointed
  // back at stdout first.
  SetDemoStream(stdout);
  return exitCode;
}

}  // namespace host
