/*
 * Runs two steps against the plug-in: it opens and closes a voice talk session, then upgrades the
 * device with a generated firmware file. During the upgrade the plug-in calls OnUpgrade, which
 * stores each report in a shared UpgradeReports under its mutex and wakes the console's thread.
 * That thread reads the stored values, draws the progress bar and decides when the state is final.
 * The reports object lives on DemoUpgrade's stack, so the upgrade has to be stopped before that
 * function returns.
 */
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "demo.h"
#include "hcnetsdk_sim_talk_upgrade.h"
#include "progress_bar.h"
#include "steps.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kChannelIndex = 0;
constexpr int64_t kUpgradeId = 1;
// Compared with the reported state, not with the progress.
constexpr int64_t kFailed = -2;
constexpr uint64_t kDone = 100;
// Has to stay well below kStepLimit, or the simulated upgrade would run out of time before its
// final state.
constexpr int32_t kUpgradeWallMilliseconds = 5000;
constexpr size_t kFirmwareSize = 256 * 1024;
constexpr auto kStepLimit = std::chrono::seconds(60);
// Longest wait between two looks at the reports, so the deadline is checked even when no report
// arrives.
constexpr auto kRefresh = std::chrono::milliseconds(40);

// Negative means the value was not given, while zero is a real value: 8000 with " Hz" becomes
// "8000 Hz", -1 becomes "unknown".
std::string Known(int64_t value, const char* unit) {
  return value < 0 ? std::string("unknown") : std::to_string(value) + unit;
}

// Missing exports count as success, so a plug-in without talk support does not fail the demo. A
// session that opens is closed again at once, and its close decides the result.
bool DemoTalk(const DemoSession& session) {
  PrintHeading("Voice talk");
  const HostApi& api = session.api;
  if (api.ApplyTalk == nullptr || api.StartTalk == nullptr || api.StopTalk == nullptr) {
    DemoPrint("  (the plug-in does not export the talk functions)\n");
    return true;
  }
  TalkAudioFormat format{};
  const int64_t encoding = api.ApplyTalk(session.loginId, 0, &format);
  // Only a negative encoding is a failure; 0 goes on to StartTalk.
  if (encoding < 0) {
    DemoPrint("  SDK_ApplyTalk failed: %lld\n", static_cast<long long>(encoding));
    return false;
  }
  DemoPrint("  talk format (SDK_ApplyTalk): device encoding %lld, host codec %s, %s, %s\n",
              static_cast<long long>(encoding), Known(format.codec, "").c_str(),
              Known(format.samplingRateHz, " Hz").c_str(), Known(format.bitRateKbps, " kbit/s").c_str());
  // Its address serves as the user pointer of the talk session, which is closed before this local
  // goes out of scope.
  int talkUser = 0;
  const int64_t handle = api.StartTalk(0, session.loginId, static_cast<int32_t>(kChannelIndex), 0, &talkUser);
  // Handle 0 is accepted here, unlike in DemoUpgrade, where a handle must be above 0.
  if (handle < 0) {
    DemoPrint("  SDK_StartTalk failed: %lld\n", static_cast<long long>(handle));
    return false;
  }
  DemoPrint("  talk session opened on channel %lld (SDK_StartTalk): voice handle %lld\n",
              static_cast<long long>(kChannelIndex), static_cast<long long>(handle));
  const int64_t stopped = api.StopTalk(handle);
  DemoPrint("  talk session closed (SDK_StopTalk): %s\n", stopped == 0 ? "ok" : std::to_string(stopped).c_str());
  return stopped == 0;
}

// What the plug-in reported, on its upgrade worker thread.
struct UpgradeReports {
  std::mutex lock;
  std::condition_variable changed;
  // Counts upgrade messages of every kind, so it also grows when progress and state stay the same.
  uint64_t reports = 0;
  int64_t progress = 0;
  // 0 until a state is reported; Final relies on that.
  int64_t state = 0;
};

// Keeps just the latest progress and state, and ignores other message types and null reports. The
// user pointer must be the UpgradeReports given to StartUpgrade.
int64_t OnUpgrade(int32_t messageType, const UpgradeReport* report, void* user) {
  if (messageType != NVR_UPGRADE_MESSAGE || report == nullptr) return 0;
  auto* reports = static_cast<UpgradeReports*>(user);
  {
    std::lock_guard<std::mutex> guard(reports->lock);
    ++reports->reports;
    if (report->kind == NVR_UPGRADE_PROGRESS) reports->progress = report->value;
    if (report->kind == NVR_UPGRADE_STATE) reports->state = report->value;
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  reports->changed.notify_all();
  return 0;
}

// The device has finished once it reports full progress, or has failed once it reports so.
bool Final(const UpgradeReports& reports) {
  // The caller holds the lock. Progress and state come in separate reports, so progress 100 with
  // state 0 is not final yet, while a state of -2 is final at any progress.
  return reports.state == kFailed || (reports.progress >= static_cast<int64_t>(kDone) && reports.state != 0);
}

// Shows the progress until the final state; false when it does not come within the limit.
bool FollowUpgrade(UpgradeReports& reports, ProgressBar& bar) {
  const auto deadline = Clock::now() + kStepLimit;
  std::unique_lock<std::mutex> guard(reports.lock);
  while (!Final(reports)) {
    // Checked after Final, so a final state already stored still counts when the time has just run
    // out.
    if (Clock::now() > deadline) return false;
    const auto shown = static_cast<uint64_t>(reports.progress);
    // Drawing happens without the lock, so a slow terminal does not hold up the plug-in's worker
    // thread.
    guard.unlock();
    bar.Show(shown, "upgrading");
    guard.lock();
    // A notification sent while the bar was being drawn is missed, but the wait ends after 40 ms
    // and the loop tests the state again.
    reports.changed.wait_for(guard, kRefresh);
  }
  // Both values are copied under one lock, so the last bar shows a matching pair.
  const auto reached = static_cast<uint64_t>(reports.progress);
  const bool failed = reports.state == kFailed;
  guard.unlock();
  bar.Show(reached, failed ? "failed" : "done");
  bar.Break();
  return true;
}

uint64_t ReportCount(UpgradeReports& reports) {
  std::lock_guard<std::mutex> guard(reports.lock);
  return reports.reports;
}

bool WriteFirmware(const std::filesystem::path& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  // Fills the file with a repeating pattern: bytes 0, 1 and 2 are 7, 38 and 69, and the values
  // wrap at 256. The loop ends early once a write fails.
  for (size_t i = 0; i < kFirmwareSize && file; ++i) file.put(static_cast<char>(i * 31 + 7));
  return static_cast<bool>(file);
}

void PlanUpgrade(const DemoSession& session) {
  // Called before StartUpgrade, so the plan is in place when the upgrade begins.
  const auto plan = SimFunction<decltype(&sim_upgrade_set_plan)>(session.vendor, "sim_upgrade_set_plan");
  if (plan == nullptr) return;  // a real device takes its own time
  const SimUpgradePlan upgrade{kUpgradeWallMilliseconds, SIM_UPGRADE_SUCCEEDED, static_cast<int32_t>(kDone)};
  plan(&upgrade);
  DemoPrint("  (the simulated recorder takes %d s to upgrade)\n", kUpgradeWallMilliseconds / 1000);
}

// Follows a started upgrade to its final state, shows that it is reported on, and stops it.
bool FollowAndStop(const DemoSession& session, int64_t handle, UpgradeReports& reports) {
  ProgressBar bar(session.terminal);
  const bool finished = FollowUpgrade(reports, bar);
  if (!finished) {
    // FollowUpgrade calls Break only when it reaches a final state, so the timeout path does it
    // here.
    bar.Break();
    DemoPrint("  no final state within %lld s\n", static_cast<long long>(kStepLimit.count()));
  }
  // Only the difference between two counts matters: 50 before and 54 after the pause print as 4
  // reports.
  const uint64_t before = ReportCount(reports);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DemoPrint("  the final state is reported until the host stops the upgrade: %llu reports in 0.2 s\n",
              static_cast<unsigned long long>(ReportCount(reports) - before));
  // Stopped after a timeout too, because the plug-in still holds the pointer to the reports.
  const int64_t stopped = session.api.StopUpgrade(handle);
  // Taken once the stop has returned, so reports that came in during the stop are not counted as
  // late.
  const uint64_t atStop = ReportCount(reports);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t late = ReportCount(reports) - atStop;
  DemoPrint("  stop (SDK_StopUpgrade): %s; reports after the stop: %llu\n",
              stopped == 0 ? "ok" : std::to_string(stopped).c_str(), static_cast<unsigned long long>(late));
  // A single report after the stop fails the step, even if the upgrade itself went through.
  return finished && stopped == 0 && late == 0;
}

bool DemoUpgrade(const DemoSession& session) {
  PrintHeading("Firmware upgrade");
  const HostApi& api = session.api;
  if (api.StartUpgrade == nullptr || api.StopUpgrade == nullptr) {
    DemoPrint("  (the plug-in does not export the upgrade functions)\n");
    return true;
  }
  std::error_code error;
  const std::filesystem::path firmware = std::filesystem::absolute(demo_files::kFirmware, error);
  // The path error is tested first, so nothing is written when no absolute path could be formed.
  if (error || !WriteFirmware(firmware)) {
    DemoPrint("  cannot write a firmware file at %s\n", firmware.string().c_str());
    return false;
  }
  DemoPrint("  firmware file %s (%zu KiB)\n", firmware.string().c_str(), kFirmwareSize / 1024);
  PlanUpgrade(session);
  UpgradeReports reports;
  const int64_t handle = api.StartUpgrade(session.loginId, kUpgradeId, firmware.string().c_str(), &reports, &OnUpgrade);
  bool ok = handle > 0;
  if (ok) {
    DemoPrint("  SDK_StartUpgrade: handle %lld\n", static_cast<long long>(handle));
    ok = FollowAndStop(session, handle, reports);
  } else {
    DemoPrint("  SDK_StartUpgrade failed: %lld\n", static_cast<long long>(handle));
  }
  // Runs whether or not the upgrade started; a failed removal does not change the result.
  std::filesystem::remove(firmware, error);
  return ok;
}

}  // namespace

bool DemoTalkAndUpgrade(DemoSession& session) {
  // Kept in a variable so that the upgrade runs even after a failed talk; with the operands
  // swapped, && would skip it.
  const bool talked = DemoTalk(session);
  return DemoUpgrade(session) && talked;
}

}  // namespace host
