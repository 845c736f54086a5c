// playback: plays a channel back between two times, with a progress bar, the data to a file with --out.
#include <optional>

#include "commands.h"
#include "media_sink.h"
#include "output_file.h"
#include "progress.h"
#include "simulated_device.h"
#include "times.h"

namespace host {

namespace {

constexpr int64_t kPlaybackId = 1;
// The simulated device plays any span in this much wall time at 1/1.
constexpr int32_t kSimulatedSpanMs = 12000;

struct Options {
  int64_t channel = 0;
  std::string from;
  std::string to;
  uint64_t speed = 1;
  OutputOptions out;
} g_options;

void Run(Session& session) {
  const auto start = Need(session.api.StartPlayBackByTimeEx, "SDK_StartPlayBackByTimeEx");
  const auto stop = Need(session.api.StopPlayBack, "SDK_StopPlayBack");
  const auto scale = Need(session.api.PlayBackScale, "SDK_PlayBackScale");
  const int32_t channel = ChannelArgument(session, g_options.channel);
  const HostTime from = *ParseDateTime(g_options.from);
  const HostTime to = *ParseDateTime(g_options.to);
  if (LocalEpoch(to) <= LocalEpoch(from)) Fail(kExitUsage, "--to must be after --from");
  std::optional<OutputFile> output;
  if (!g_options.out.path.empty()) output.emplace(g_options.out);
  MediaSink sink(output ? output->Stream() : nullptr);
  const int64_t handle =
      Check("SDK_StartPlayBackByTimeEx", start(kPlaybackId, session.loginId, channel, 0, &from, &to, nullptr,
                                               &MediaSink::OnMedia, &sink, &MediaSink::OnMedia, &sink));
  int64_t stopped = 0;
  {
    Finally stopPlayback([&] { stopped = stop(handle, kPlaybackId); });
    session.out.Say("playback of channel " + std::to_string(channel) + ", " + TimeText(from) + " to " + TimeText(to) +
                        " at " + std::to_string(g_options.speed) + "/1",
                    {{"type", "playback"},
                     {"channel", channel},
                     {"handle", handle},
                     {"from", IsoTime(from)},
                     {"to", IsoTime(to)},
                     {"speed", g_options.speed}});
    if (g_options.speed != 1) Check("SDK_PlayBackScale", scale(kPlaybackId, handle, g_options.speed, 1));
    SimulatePlayback(session.vendor, handle, kSimulatedSpanMs);
    FollowToEnd(session.out, "playback", [&] { return JobState{sink.Percent(), sink.Bytes()}; });
  }
  if (stopped != 0) Refused("SDK_StopPlayBack", stopped);
  sink.CheckWritten();
  if (output) output->Finish();
  session.out.Say("  end reached, " + ByteText(static_cast<double>(sink.Bytes())) + " received",
                  {{"type", "done"}, {"bytes", sink.Bytes()}});
}

void AddOptions(CLI::App& app) {
  app.add_option("--channel", g_options.channel, "Host channel index (from 0)")->required();
  app.add_option("--from", g_options.from, "Start time: local YYYY-MM-DD HH:MM[:SS], or ISO 8601 with Z or an offset")->required()->check(&CheckDateTime);
  app.add_option("--to", g_options.to, "Stop time, in the same forms as --from")->required()->check(&CheckDateTime);
  app.add_option("--speed", g_options.speed, "Playback speed, 1 to 8 times")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  AddOutputOptions(app, &g_options.out, "File for the played data");
}

const RegisterCommand kPlayback{{"playback", "Play a channel back between two times, with a progress bar",
                                 "nvr-host playback --channel 0 --from \"2024-05-01 08:00\" --to \"2024-05-01 08:10\" "
                                 "--speed 4 --out play.bin",
                                 &AddOptions, &Run}};

}  // namespace

}  // namespace host
