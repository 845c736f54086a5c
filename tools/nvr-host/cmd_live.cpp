// live: a channel's live stream to a file, with blocks, bytes and bit rate as it runs.
#include <optional>

#include "commands.h"
#include "media_sink.h"
#include "output_file.h"
#include "progress.h"
#include "simulated_device.h"

namespace host {

namespace {

// Streams one channel live for a set number of seconds, counts what arrives and, when a path is
// given, writes it to a file. Parsing fills g_options, Run opens the stream with a MediaSink as
// the callback's context, and Watch polls that sink's counters until the time is up. Results are
// judged after the stream has stopped: first the stop code, then the sink's writes, then the file
// is finished.
constexpr int64_t kStreamTag = 1;

struct Options {
  int64_t channel = 0;
  int64_t seconds = 10;
  int32_t stream = 0;
  OutputOptions out;
} g_options;

void Watch(Session& session, const MediaSink& sink) {
  Meter meter(session.out, "live");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(g_options.seconds);
  // Rest returns false when the wait is cut short by an interrupt. That ends the watch early, but
  // the normal stop, file finish and summary still follow.
  while (std::chrono::steady_clock::now() < until && Rest(std::chrono::milliseconds(50)))
    meter.Update(sink.Blocks(), sink.Bytes());
  // Picks up blocks that arrived after the loop's last update, so the meter ends on the latest
  // figures.
  meter.Update(sink.Blocks(), sink.Bytes());
  meter.Finish();
}

void Run(Session& session) {
  const auto start = Need(session.api.StartRealPlay, "SDK_StartRealPlay");
  const auto stop = Need(session.api.StopRealPlay, "SDK_StopRealPlay");
  const int32_t channel = ChannelArgument(session, g_options.channel);
  std::optional<OutputFile> output;
  if (!g_options.out.path.empty()) output.emplace(g_options.out);
  MediaSink sink(output ? output->Stream() : nullptr);
  const int64_t handle = Check("SDK_StartRealPlay", start(session.loginId, kStreamTag, channel, g_options.stream, &sink,
                                                          nullptr, &MediaSink::OnMedia));
  // Lives outside the block so the guard's result can still be read after the block has closed the
  // stream.
  int64_t stopped = 0;
  {
    // Declared after output and sink, in a block of its own, so the stream stops while both still
    // exist and before they are checked, also when something in the block throws.
    Finally closeStream([&] { stopped = stop(handle); });
    session.out.Say("live view of channel " + std::to_string(channel) + " for " + std::to_string(g_options.seconds) +
                        " s" + (g_options.out.path.empty() ? "" : " to " + g_options.out.path),
                    {{"type", "live"}, {"channel", channel}, {"handle", handle}, {"seconds", g_options.seconds}});
    SimulateLiveStream(session.vendor, handle, g_options.seconds);
    Watch(session, sink);
  }
  if (stopped != 0) Refused("SDK_StopRealPlay", stopped);
  sink.CheckWritten();
  if (output) output->Finish();
  session.out.Say("  " + std::to_string(sink.Blocks()) + " blocks, " + std::to_string(sink.Bytes()) + " bytes",
                  {{"type", "done"}, {"blocks", sink.Blocks()}, {"bytes", sink.Bytes()}});
}

void AddOptions(CLI::App& app) {
  app.add_option("--channel", g_options.channel, "Host channel index (from 0)")->required();
  app.add_option("--seconds", g_options.seconds, "How long to watch")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  app.add_option("--stream", g_options.stream, "0 main stream, 1 sub stream")
      ->check(CLI::Range(0, 2))
      ->capture_default_str();
  AddOutputOptions(app, &g_options.out, "File for the stream data (H.264 elementary stream)");
}

const RegisterCommand kLive{{"live", "Stream a channel live, to a file with --out",
                             "nvr-host live --channel 0 --seconds 5 --out channel0.h264", &AddOptions, &Run}};

}  // namespace

}  // namespace host
