// talk-format, talk and upgrade: the audio format a device talks in, a voice-talk session held for a
// while, and a firmware upgrade, each long one with a progress bar.
#include <algorithm>
#include <atomic>
#include <filesystem>

#include "commands.h"
#include "host_platform.h"
#include "progress.h"
#include "times.h"

namespace host {

namespace {

constexpr int64_t kUpgradeId = 1;
// The value of a state report that UpgradeWatch::State treats as failure; every other state counts
// as good.
constexpr int64_t kStateFailed = -2;
// A failed state read shows as a failure too: only one that lasts ends the upgrade.
constexpr auto kFailureLasts = std::chrono::seconds(2);

// HoldTalk looks at the time and for an interrupt once per step, so this sets how finely the end
// of the session is met.
constexpr auto kTalkStep = std::chrono::milliseconds(50);

struct Options {
  std::string firmware;
  int64_t talkChannel = 0;
  double talkSeconds = 5;
} g_options;

// Negative values stand for a figure the device did not give: -1 becomes "unknown", while 64 with
// " kbit/s" becomes "64 kbit/s". Zero is printed as a number.
std::string Known(int64_t value, const char* unit) {
  return value < 0 ? std::string("unknown") : std::to_string(value) + unit;
}

void RunTalkFormat(Session& session) {
  const auto apply = Need(session.api.ApplyTalk, "SDK_ApplyTalk");
  TalkAudioFormat format{};
  // The return value of the call carries the device's encoding, while the details land in format.
  const int64_t encoding = Check("SDK_ApplyTalk", apply(session.loginId, 0, &format));
  Card card("talkFormat");
  card.Add("device encoding", "deviceEncoding", Number(encoding));
  // The text may say "unknown", but the raw number goes along with it in the cell.
  card.Add("codec", "codec", {Known(format.codec, ""), format.codec});
  card.Add("bit rate", "bitRateKbps", {Known(format.bitRateKbps, " kbit/s"), format.bitRateKbps});
  card.Add("sampling rate", "samplingRateHz", {Known(format.samplingRateHz, " Hz"), format.samplingRateHz});
  card.Print(session.out);
}

// Update returns true once the time is up, which ends the loop normally. Rest returns false when
// interrupted; the bar is then finished first, so that it is closed before EndInterrupted takes
// over.
void HoldTalk(Session& session) {
  TimedProgress progress(session.out, "talk", g_options.talkSeconds);
  while (!progress.Update()) {
    if (!Rest(kTalkStep)) {
      progress.Finish();
      EndInterrupted();
    }
  }
  progress.Finish();
}

void RunTalk(Session& session) {
  const auto apply = Need(session.api.ApplyTalk, "SDK_ApplyTalk");
  const auto start = Need(session.api.StartTalk, "SDK_StartTalk");
  // Looked up before the session opens, so that a missing stop function is noticed while there is
  // nothing to close yet.
  const auto stop = Need(session.api.StopTalk, "SDK_StopTalk");
  const int32_t channel = ChannelArgument(session, g_options.talkChannel);
  TalkAudioFormat format{};
  const int64_t encoding = Check("SDK_ApplyTalk", apply(session.loginId, 0, &format));
  const int64_t handle = Check("SDK_StartTalk", start(0, session.loginId, channel, 0, nullptr));
  // Declared outside the block because the guard writes it as the block ends and the check comes
  // after that.
  int64_t stopped = 0;
  {
    // Closes the session however the block is left, also by an exception. The result is only
    // stored here; checking it after the block keeps error reporting out of the cleanup.
    Finally stopTalk([&] { stopped = stop(handle); });
    session.out.Say("talk on channel " + std::to_string(channel) + " (device encoding " + std::to_string(encoding) +
                        ") for " + DurationText(g_options.talkSeconds),
                    {{"type", "talk"},
                     {"channel", channel},
                     {"handle", handle},
                     {"deviceEncoding", encoding},
                     {"seconds", g_options.talkSeconds}});
    HoldTalk(session);
  }
  Check("SDK_StopTalk", stopped);
  session.out.Say("  talk closed", {{"type", "done"}});
}

void AddTalkOptions(CLI::App& app) {
  app.add_option("--channel", g_options.talkChannel, "Host channel index (from 0)")->required();
  app.add_option("--seconds", g_options.talkSeconds, "How long the session stays open")
      ->check(SecondsBetween(0.1, 3600))
      ->capture_default_str();
}

// The reports arrive on the plug-in's upgrade worker.
class UpgradeWatch {
 public:
  // Progress and state arrive as separate reports and go into separate atomics, so this thread and
  // the one drawing the bar need no lock. user must point to the UpgradeWatch given to
  // SDK_StartUpgrade.
  static int64_t OnReport(int32_t messageType, const UpgradeReport* report, void* user) {
    if (messageType != NVR_UPGRADE_MESSAGE || report == nullptr || user == nullptr) return 0;
    auto* watch = static_cast<UpgradeWatch*>(user);
    if (report->kind == NVR_UPGRADE_PROGRESS) watch->progress_.store(report->value);
    if (report->kind == NVR_UPGRADE_STATE) watch->state_.store(report->value);
    return 0;
  }

  // What the bar shows: the device's progress, and the share of the file it stands for.
  JobState State(uint64_t fileSize) {
    const int64_t progress = std::clamp<int64_t>(progress_.load(), 0, 100);
    const auto now = std::chrono::steady_clock::now();
    // Each good state moves the mark forward; during a failure it stands still, so the last field
    // of JobState turns true after two seconds without a good state. A recovery in between starts
    // the count anew.
    if (state_.load() != kStateFailed) lastGood_ = now;
    // Multiplied before dividing, as progress / 100 would be 0 in integers below 100. A file of
    // 50000000 bytes at 40 gives 20000000.
    return JobState{static_cast<uint64_t>(progress), fileSize * static_cast<uint64_t>(progress) / 100,
                    now - lastGood_ >= kFailureLasts};
  }

 private:
  std::atomic<int64_t> progress_{0};
  std::atomic<int64_t> state_{0};
  // Not atomic, unlike the two above, because only State touches it and the callback does not.
  // Starting at construction gives an early failure its time to pass as well.
  std::chrono::steady_clock::time_point lastGood_ = std::chrono::steady_clock::now();
};

// Ctrl-C stops the device's upgrade only once the user says so on the terminal; without one to ask
// on (and on SIGTERM) it stops at once.
bool StopAsked() {
  if (InterruptExitCode() == kExitTerminated || !StdinIsTerminal()) return true;
  // Forgets the Ctrl-C that led here, so that Interrupted() after the question reports only a new
  // one.
  ClearInterrupt();
  const bool stop = AskYes("Abort the device's upgrade?") || Interrupted();  // Ctrl-C again: yes
  // Cleared again, so that after a "no" the upgrade is followed on without an old interrupt still
  // pending.
  ClearInterrupt();
  return stop;
}

void RunUpgrade(Session& session) {
  const auto start = Need(session.api.StartUpgrade, "SDK_StartUpgrade");
  const auto stop = Need(session.api.StopUpgrade, "SDK_StopUpgrade");
  std::error_code error;
  // The overload with an error code does not throw. The error is tested before the size is used,
  // since a failed call returns the largest possible value. ExistingFile has checked the path at
  // parsing, but the file can vanish or be unreadable by now.
  const auto fileSize = static_cast<uint64_t>(std::filesystem::file_size(g_options.firmware, error));
  if (error) Fail(kExitUsage, g_options.firmware + ": " + error.message());
  const std::string path = Utf8ToDeviceText(g_options.firmware);
  // Static: a report may still be on its way when the stop has been refused.
  static UpgradeWatch watch;
  // The watch is handed over with the callback and may be written to from this call on, by another
  // thread.
  const int64_t handle =
      Check("SDK_StartUpgrade", start(session.loginId, kUpgradeId, path.c_str(), &watch, &UpgradeWatch::OnReport));
  int64_t stopped = 0;
  {
    // The stop runs after a finished upgrade as well as after an aborted one, so the handle is
    // released on either path.
    Finally stopUpgrade([&] { stopped = stop(handle); });
    session.out.Say("upgrade with " + g_options.firmware + " (" + ByteText(static_cast<double>(fileSize)) + ")",
                    {{"type", "upgrade"}, {"handle", handle}, {"file", g_options.firmware}, {"bytes", fileSize}});
    // The first function is polled for the state of the bar; StopAsked decides whether an
    // interrupt ends the wait or lets it go on.
    FollowToEnd(session.out, "upgrade", [&] { return watch.State(fileSize); }, &StopAsked);
  }
  // Any result but 0 counts as a refusal, and the closing message is meant for an accepted stop
  // only.
  if (stopped != 0) Refused("SDK_StopUpgrade", stopped);
  session.out.Say("  upgrade done; the device may restart", {{"type", "done"}});
}

void AddUpgradeOptions(CLI::App& app) { app.add_option("file", g_options.firmware, "The firmware file")->required()->check(CLI::ExistingFile); }

const RegisterCommand kTalkFormat{
    {"talk-format", "The audio format the device talks in", "nvr-host talk-format", [](CLI::App&) {}, &RunTalkFormat}};
const RegisterCommand kTalk{{"talk", "Hold a voice-talk session on a channel for a while, with a progress bar",
                             "nvr-host talk --channel 0 --seconds 10", &AddTalkOptions, &RunTalk}};
// The last function reads the firmware name when it is called. At registration, during static
// initialisation, the option is still empty.
const RegisterCommand kUpgrade{{"upgrade", "Upgrade the device's firmware, with a progress bar (asks first)",
                                "nvr-host upgrade firmware.dav", &AddUpgradeOptions, &RunUpgrade,
                                [] { return "Upgrade the firmware with " + g_options.firmware + " on the device"; }}};

}  // namespace

}  // namespace host
