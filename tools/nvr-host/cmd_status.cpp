// snapshot, io and reboot: a picture, the alarm outputs and a restart.
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "commands.h"
#include "output_file.h"

namespace host {

namespace {

// output is filled only by --set, which takes exactly two values, so RunIo reads its elements only
// after setOutput->count() has shown that the option was given.
struct Options {
  int64_t channel = 0;
  OutputOptions out;
  std::vector<int64_t> output;  // output number and state
  CLI::Option* setOutput = nullptr;
} g_options;

// The plug-in hands the picture to the message callback before SDK_ManualSnap returns.
struct Picture {
  // Guards received and jpeg, which the callback writes and RunSnapshot reads.
  std::mutex lock;
  // Separate from jpeg, so that a message with an empty picture differs from no message at all.
  bool received = false;
  std::vector<uint8_t> jpeg;

  // Static, so that it can serve as a plain callback; the Picture to fill travels through user.
  // Other message types are ignored, and a later snapshot replaces an earlier one.
  static int64_t OnMessage(int32_t messageType, void* record, void* user) {
    if (messageType != NVR_MESSAGE_SNAPSHOT || record == nullptr || user == nullptr) return 0;
    const auto* message = static_cast<const SnapshotMessage*>(record);
    auto* picture = static_cast<Picture*>(user);
    std::lock_guard<std::mutex> guard(picture->lock);
    picture->received = true;
    // The bytes are copied because RunSnapshot uses them after this callback has returned, when
    // the message may no longer exist.
    picture->jpeg.assign(message->jpeg, message->jpeg + message->length);
    return 0;
  }
};

void Save(const OutputOptions& options, const std::vector<uint8_t>& bytes) {
  OutputFile file(options);
  // With an item size of 1, fwrite returns a number of bytes, so any short write shows as a
  // difference. Finish is reached only after a complete write.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size())
    Fail(kExitFailure, "cannot write " + file.PartPath());
  file.Finish();
}

void RunSnapshot(Session& session) {
  const auto subscribe = Need(session.api.SetMessCallback, "SDK_SetMessCallback");
  const auto snap = Need(session.api.ManualSnap, "SDK_ManualSnap");
  const int32_t channel = ChannelArgument(session, g_options.channel);
  // Static: the subscription lasts until the logout, past this function.
  static Picture picture;
  // Must come before the snap: a picture delivered during SDK_ManualSnap would otherwise find no
  // subscriber.
  Check("SDK_SetMessCallback", subscribe(session.loginId, &Picture::OnMessage, &picture));
  SnapshotRequest request{};
  request.channelIndex = channel;
  Check("SDK_ManualSnap", snap(session.loginId, &request));
  // Held until the function ends, so a further message cannot change jpeg while it is written and
  // its size reported.
  std::lock_guard<std::mutex> guard(picture.lock);
  // Success of SDK_ManualSnap alone does not prove that a picture came, so the flag decides.
  if (!picture.received) Fail(kExitRefused, "SDK_ManualSnap: no picture reached the message callback");
  Save(g_options.out, picture.jpeg);
  session.out.Say(
      "channel " + std::to_string(channel) + ": " + std::to_string(picture.jpeg.size()) + " bytes of JPEG saved as " +
          g_options.out.path,
      {{"type", "snapshot"}, {"channel", channel}, {"bytes", picture.jpeg.size()}, {"file", g_options.out.path}});
}

void RunIo(Session& session) {
  const auto read = Need(session.api.GetIOStateData, "SDK_GetIOStateData");
  if (g_options.setOutput->count() > 0) {
    const auto set = Need(session.api.ControlIOData, "SDK_ControlIOData");
    const uint64_t outputs = session.device.alarmOutputCount;
    // Outputs count from 0: with four of them 0 to 3 pass and 4 is refused, and a device without
    // outputs refuses every number. The test precedes the SDK call, so a wrong number never
    // reaches the device.
    if (static_cast<uint64_t>(g_options.output[0]) >= outputs)
      Fail(kExitUsage, "output " + std::to_string(g_options.output[0]) + " is not one of the device's " +
                           std::to_string(outputs) + " alarm outputs (from 0)");
    Check("SDK_ControlIOData", set(session.loginId, g_options.output[0], g_options.output[1]));
  }
  // Element 0 holds the number of outputs and the states follow, hence the extra element.
  std::vector<int64_t> states(NVR_MAX_ALARM_OUTPUTS + 1, 0);
  Check("SDK_GetIOStateData", read(session.loginId, states.data()));
  Table table("output", {{"output", "output", Align::kRight}, {"state", "state"}});
  // Output i is found at i + 1: {2, 1, 0} prints output 0 as on and output 1 as off. The second
  // bound keeps the index inside the buffer should the reported count be larger.
  for (int64_t i = 0; i < states[0] && i < NVR_MAX_ALARM_OUTPUTS; ++i) {
    const int64_t state = states[static_cast<size_t>(i) + 1];
    table.Add({Number(i), {state != 0 ? "on" : "off", state}});
  }
  table.Print(session.out);
}

void RunReboot(Session& session) {
  const auto reboot = Need(session.api.RebootDev, "SDK_RebootDev");
  Check("SDK_RebootDev", reboot(session.loginId));
  session.out.Say("the device restarts", {{"type", "reboot"}});
}

void AddChannel(CLI::App& app) {
  app.add_option("--channel", g_options.channel, "Host channel index (from 0)")->required();
}

void AddSnapshotOptions(CLI::App& app) {
  AddChannel(app);
  AddOutputOptions(app, &g_options.out, "File for the JPEG picture")->required();
}

void AddIoOptions(CLI::App& app) {
  // expected(2) guarantees both elements that RunIo indexes: "--set 0 1" stores output 0 and state
  // 1.
  g_options.setOutput =
      app.add_option("--set", g_options.output, "Set output OUTPUT (from 0) to STATE (0 off, 1 on) first")
          ->expected(2)
          ->check(CLI::NonNegativeNumber)
          ->type_name("OUTPUT STATE");
}

const RegisterCommand kSnapshot{{"snapshot", "Take a picture of a channel",
                                 "nvr-host snapshot --channel 0 --out picture.jpg", &AddSnapshotOptions, &RunSnapshot}};
const RegisterCommand kIo{
    {"io", "The alarm outputs, one set first with --set", "nvr-host io --set 0 1", &AddIoOptions, &RunIo}};
// RunReboot itself does not ask. The last function supplies the text that names the action for the
// confirmation.
const RegisterCommand kReboot{{"reboot", "Restart the device (asks first; --yes where there is no terminal)",
                                "nvr-host reboot --yes", [](CLI::App&) {}, &RunReboot,
                                [] { return std::string("Restart the device"); }}};

}  // namespace

}  // namespace host
