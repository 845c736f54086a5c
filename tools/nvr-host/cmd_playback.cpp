// playback: plays a channel back between two times, with a progress bar, the data to a file with --out;
// once it plays, changes its speed, moves it to a time and pauses it for a while.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "media_sink.h"
#include "output_file.h"
#include "progress.h"
#include "simulated_device.h"
#include "times.h"

namespace host {

namespace {

// Plays a recorded span of one channel and follows it to the end, optionally writing the data to a
// file. Run checks the times before it starts anything, then applies speed, seek and pause in that
// order to the running playback, because those calls need its handle. A MediaSink receives the
// callbacks, and its percentage and byte count drive the progress display. Stopping, checking the
// writes and finishing the file follow in that order.
constexpr int64_t kPlaybackId = 1;
// The simulated device plays any span in this much wall time at 1/1.
constexpr int32_t kSimulatedSpanMs = 12000;

struct Options {
  int64_t channel = 0;
  std::string from;
  std::string to;
  uint64_t speed = 1;
  std::string seek;
  double pauseSeconds = 0;
  OutputOptions out;
} g_options;

// One decimal, so 2 shows as 2.0. cmd_ptz.cpp has its own copy in its unnamed namespace, and a
// change here does not reach it.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

// The SDK takes the target as seconds from LocalEpoch, not as a HostTime. Run has already made
// sure that it lies within the played span.
void Seek(Session& session, int64_t handle, const HostTime& time) {
  const auto seek = Need(session.api.SeekPlayBack, "SDK_SeekPlayBack");
  Check("SDK_SeekPlayBack", seek(kPlaybackId, handle, LocalEpoch(time), 0));
  session.out.Say("  moved to " + TimeText(time), {{"type", "seek"}, {"time", IsoTime(time)}});
}

void PauseForAWhile(Session& session, int64_t handle) {
  const auto pause = Need(session.api.PausePlayBack, "SDK_PausePlayBack");
  Check("SDK_PausePlayBack", pause(handle, true));
  session.out.Say("  paused for " + Seconds(g_options.pauseSeconds) + " s",
                  {{"type", "pause"}, {"seconds", g_options.pauseSeconds}});
  // Fractions work down to a millisecond: 1.5 becomes 1500 ms.
  const bool rested = Rest(std::chrono::milliseconds(static_cast<int64_t>(g_options.pauseSeconds * 1000)));
  // Resumes before looking at the interrupt, so that an interrupted wait does not leave the
  // playback paused when the command ends.
  Check("SDK_PausePlayBack", pause(handle, false));
  if (!rested) EndInterrupted();
  session.out.Say("  resumed", {{"type", "resume"}});
}

void Run(Session& session) {
  const auto start = Need(session.api.StartPlayBackByTimeEx, "SDK_StartPlayBackByTimeEx");
  const auto stop = Need(session.api.StopPlayBack, "SDK_StopPlayBack");
  const auto scale = Need(session.api.PlayBackScale, "SDK_PlayBackScale");
  const int32_t channel = ChannelArgument(session, g_options.channel);
  const HostTime from = *ParseDateTime(g_options.from);
  const HostTime to = *ParseDateTime(g_options.to);
  // Equal times are refused here, unlike in the logs command, as they leave nothing to play.
  if (LocalEpoch(to) <= LocalEpoch(from)) Fail(kExitUsage, "--to must be after --from");
  std::optional<HostTime> seekTo;
  // Stays empty without --seek, and that is what later decides whether Seek is called.
  if (!g_options.seek.empty()) seekTo = *ParseDateTime(g_options.seek);
  // Both ends of the span are allowed as targets.
  if (seekTo && (LocalEpoch(*seekTo) < LocalEpoch(from) || LocalEpoch(*seekTo) > LocalEpoch(to)))
    Fail(kExitUsage, "--seek must lie between --from and --to");
  std::optional<OutputFile> output;
  if (!g_options.out.path.empty()) output.emplace(g_options.out);
  MediaSink sink(output ? output->Stream() : nullptr);
  // Both callback slots get the same function and the same sink, so whatever arrives through
  // either ends up in one set of counters.
  const int64_t handle =
      Check("SDK_StartPlayBackByTimeEx", start(kPlaybackId, session.loginId, channel, 0, &from, &to, nullptr,
                                               &MediaSink::OnMedia, &sink, &MediaSink::OnMedia, &sink));
  int64_t stopped = 0;
  {
    // Stops the playback before sink and output go away, also when a seek, a pause or an interrupt
    // leaves the block early. The SDK wants the handle first here, whereas scale and seek take the
    // playback id first.
    Finally stopPlayback([&] { stopped = stop(handle, kPlaybackId); });
    session.out.Say("playback of channel " + std::to_string(channel) + ", " + TimeText(from) + " to " + TimeText(to) +
                        " at " + std::to_string(g_options.speed) + "/1",
                    {{"type", "playback"},
                     {"channel", channel},
                     {"handle", handle},
                     {"from", IsoTime(from)},
                     {"to", IsoTime(to)},
                     {"speed", g_options.speed}});
    // The speed is passed as a fraction, so 4 means 4/1. At 1 the call is skipped.
    if (g_options.speed != 1) Check("SDK_PlayBackScale", scale(kPlaybackId, handle, g_options.speed, 1));
    SimulatePlayback(session.vendor, handle, kSimulatedSpanMs);
    if (seekTo) Seek(session, handle, *seekTo);
    if (g_options.pauseSeconds > 0) PauseForAWhile(session, handle);
    // The lambda is asked again for fresh figures as the playback runs; it refers to sink, which
    // outlives the block.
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
  // The parse check matters beyond the error message: Run dereferences the parsed time without
  // testing it.
  app.add_option("--from", g_options.from, "Start time: local YYYY-MM-DD HH:MM[:SS], or ISO 8601 with Z or an offset")->required()->check(&CheckDateTime);
  app.add_option("--to", g_options.to, "Stop time, in the same forms as --from")->required()->check(&CheckDateTime);
  app.add_option("--speed", g_options.speed, "Playback speed, 1 to 8 times")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  app.add_option("--seek", g_options.seek, "Once it plays, move to this time (between --from and --to)")
      ->check(&CheckDateTime);
  app.add_option("--pause", g_options.pauseSeconds, "Once it plays, pause for this many seconds, then resume")
      ->check(SecondsBetween(0, 3600));
  AddOutputOptions(app, &g_options.out, "File for the played data");
}

const RegisterCommand kPlayback{{"playback", "Play a channel back between two times, with a progress bar",
                                 "nvr-host playback --channel 0 --from \"2024-05-01 08:00\" --to \"2024-05-01 08:10\" "
                                 "--speed 4 --out play.bin",
                                 &AddOptions, &Run}};

}  // namespace

}  // namespace host
