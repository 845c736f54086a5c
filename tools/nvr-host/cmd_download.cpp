// download: the recordings of a channel between two times, or one recording by name, into a file,
// with a progress bar. The file is written as <out>.part and renamed into place once complete; an
// interrupted or failed download is stopped (the plug-in then deletes its scratch files) and its
// .part removed.
#include <filesystem>

#include "commands.h"
#include "host_platform.h"
#include "media_sink.h"
#include "output_file.h"
#include "progress.h"
#include "times.h"

namespace host {

namespace {

// Downloads in one of two ways that follow the same course: set up the output, start the job,
// follow it to its end, stop it, check the result and only then finish the file. ByTime receives
// the data through MediaSink callbacks that write to the output's stream, while ByName hands over
// a path and judges progress by the file's growth. Run picks ByName when --name was given. Both
// need the output to outlive the running job.
constexpr int64_t kDownloadId = 1;
// The percentage of a complete job. FileGrowth stays one below it until the file has settled.
constexpr uint64_t kEnd = 100;
constexpr const char* kSizeMark = "_size_";

struct Options {
  int64_t channel = 0;
  std::string from;
  std::string to;
  std::string name;
  OutputOptions out;
  // Set in AddOptions and kept so that Run and the parser callback can ask whether --name was
  // given, whatever its text.
  CLI::Option* byName = nullptr;
} g_options;

void ByTime(Session& session) {
  const auto start = Need(session.api.DownByWithCallback, "SDK_DownByWithCallback");
  const auto stop = Need(session.api.StopDownload, "SDK_StopDownload");
  const int32_t channel = ChannelArgument(session, g_options.channel);
  // Dereferenced without a test: CheckDateTime has looked at both texts during parsing, and the
  // parser callback has made sure they were given.
  const HostTime from = *ParseDateTime(g_options.from);
  const HostTime to = *ParseDateTime(g_options.to);
  // Equal times are refused as well as reversed ones, since the span would be empty.
  if (LocalEpoch(to) <= LocalEpoch(from)) Fail(kExitUsage, "--to must be after --from");
  // Declared before the sink and the job, so the stream is still there when the job is stopped on
  // the way out.
  OutputFile output(g_options.out);
  MediaSink sink(output.Stream());
  const int64_t handle = Check("SDK_DownByWithCallback", start(kDownloadId, session.loginId, channel, 0, &from, &to,
                                                               &MediaSink::OnMedia, &sink, &MediaSink::OnMedia, &sink));
  // Lives outside the block because the Finally sets it when the block ends and the result is
  // tested after that.
  int64_t stopped = 0;
  {
    // Runs when the block is left, also by an exception from FollowToEnd, while the sink and the
    // output that the callbacks use still exist.
    Finally stopDownload([&] { stopped = stop(handle, kDownloadId); });
    session.out.Say("download of channel " + std::to_string(channel) + ", " + TimeText(from) + " to " + TimeText(to) +
                        " into " + output.Path(),
                    {{"type", "download"},
                     {"channel", channel},
                     {"handle", handle},
                     {"from", IsoTime(from)},
                     {"to", IsoTime(to)},
                     {"file", output.Path()}});
    FollowToEnd(session.out, "download", [&] { return JobState{sink.Percent(), sink.Bytes()}; });
  }
  if (stopped != 0) Refused("SDK_StopDownload", stopped);
  // Comes before Finish, so that a write failure raised here keeps an incomplete file from getting
  // its final name.
  sink.CheckWritten();
  output.Finish();
  session.out.Say(
      "  done: " + std::to_string(sink.Bytes()) + " bytes (" + std::to_string(sink.TotalKiB()) + " KiB in the span)",
      {{"type", "done"}, {"bytes", sink.Bytes()}, {"totalKiB", sink.TotalKiB()}, {"file", output.Path()}});
}

// The size a recording's name carries after "_size_", in KiB; 0 without one.
uint64_t SizeInName(const std::string& name) {
  // The last mark counts, so "a_size_1_size_2048" gives 2048.
  const size_t mark = name.rfind(kSizeMark);
  if (mark == std::string::npos) return 0;
  try {
    // stoull stops at the first character that is no digit, so "a_size_2048.dat" gives 2048. No
    // digits, or a number too large, makes it throw, and the answer is 0.
    return std::stoull(name.substr(mark + std::char_traits<char>::length(kSizeMark)));
  } catch (const std::exception&) {
    return 0;
  }
}

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(std::filesystem::u8path(path), error);
  // A file that does not exist yet counts as 0 bytes, so progress can be asked for before the
  // device has created it.
  return error ? 0 : static_cast<uint64_t>(size);
}

// The device writes the file itself and reports nothing: its growth against the size in the name
// is the progress. The file holds the device's stream headers and audio besides the recording, so
// it is complete only once it has reached that size and then stopped growing for a while.
class FileGrowth {
 public:
  // The total is in bytes and must not be 0, because State divides by it; ByName rejects such
  // names beforehand.
  FileGrowth(std::string path, uint64_t total) : path_(std::move(path)), total_(total) {}

  JobState State() {
    const uint64_t size = FileSize(path_);
    const auto now = std::chrono::steady_clock::now();
    // Any change of size, not just growth, starts the settling time again.
    if (size != lastSize_) {
      lastSize_ = size;
      lastGrowth_ = now;
    }
    const bool settled = size >= total_ && now - lastGrowth_ >= kSettleTime;
    // With a total of 2048000 bytes, 1024000 gives 50. At 2048000 the quotient is 100 but is held
    // at 99 until the size has stayed the same for one second; then 100 is returned.
    return JobState{settled ? kEnd : std::min<uint64_t>(size * kEnd / total_, kEnd - 1), size};
  }

 private:
  static constexpr auto kSettleTime = std::chrono::seconds(1);
  std::string path_;
  uint64_t total_;
  uint64_t lastSize_ = 0;
  std::chrono::steady_clock::time_point lastGrowth_ = std::chrono::steady_clock::now();
};

void ByName(Session& session) {
  const auto start = Need(session.api.DownByFile, "SDK_DownByFile");
  const auto stop = Need(session.api.StopDownload, "SDK_StopDownload");
  const std::string deviceName = Utf8ToDeviceText(g_options.name);
  // Leaves room for the closing zero: copy below writes none, and it comes from the entry being
  // zero-initialised.
  if (deviceName.size() >= NVR_RECORD_NAME_LEN) Fail(kExitUsage, "the recording name is too long");
  // The name gives KiB and the growth is measured in bytes, so 2048 becomes 2097152.
  const uint64_t total = SizeInName(g_options.name) * 1024;
  if (total == 0) Fail(kExitUsage, "a recording name as the search lists it ends in _size_<KiB>");
  RecordFileEntry entry{};
  entry.entrySize = sizeof entry;
  deviceName.copy(entry.name, deviceName.size());
  entry.sizeKiB = total / 1024;
  OutputFile output(g_options.out);
  output.CloseStream();  // the device writes the file itself
  // The device gets the .part path, so the final name appears only with Finish.
  const std::string devicePath = Utf8ToDeviceText(output.PartPath());
  const int64_t handle = Check("SDK_DownByFile", start(kDownloadId, session.loginId, &entry, devicePath.c_str(),
                                                       nullptr, nullptr, nullptr, nullptr));
  int64_t stopped = 0;
  {
    Finally stopDownload([&] { stopped = stop(handle, kDownloadId); });
    session.out.Say("download of " + g_options.name + " into " + output.Path(),
                    {{"type", "download"}, {"name", g_options.name}, {"handle", handle}, {"file", output.Path()}});
    FileGrowth growth(output.PartPath(), total);
    FollowToEnd(session.out, "download", [&] { return growth.State(); });
  }
  if (stopped != 0) Refused("SDK_StopDownload", stopped);
  // Measured before Finish, because the file is no longer under its .part name afterwards.
  const uint64_t bytes = FileSize(output.PartPath());
  output.Finish();
  session.out.Say("  done: " + std::to_string(bytes) + " bytes",
                  {{"type", "done"}, {"bytes", bytes}, {"file", output.Path()}});
}

void Run(Session& session) {
  if (g_options.byName->count() > 0) ByName(session);
  else ByTime(session);
}

void AddOptions(CLI::App& app) {
  CLI::Option* channel = app.add_option("--channel", g_options.channel, "Host channel index (from 0)");
  CLI::Option* from =
      app.add_option("--from", g_options.from, "Start time: local YYYY-MM-DD HH:MM[:SS], or ISO 8601 with Z or an offset")->check(&CheckDateTime);
  CLI::Option* to =
      app.add_option("--to", g_options.to, "Stop time, in the same forms as --from")->check(&CheckDateTime);
  g_options.byName = app.add_option("--name", g_options.name, "One recording, named as search lists it")
                         ->excludes(channel)
                         ->excludes(from)
                         ->excludes(to);
  // Together with the next line this makes --from and --to a pair, and --from also asks for
  // --channel.
  from->needs(channel)->needs(to);
  to->needs(from);
  AddOutputOptions(app, &g_options.out, "File to write (as FILE.part until complete)")->required();
  // No option here can simply be required, since --name stands alone; this check covers the
  // remaining case, such as --channel without any times.
  app.callback([channel, from] {
    if (g_options.byName->count() == 0 && (channel->count() == 0 || from->count() == 0))
      throw CLI::ValidationError("give --channel, --from and --to, or --name");
  });
}

const RegisterCommand kDownload{{"download", "Download recordings by time, or one by name, with a progress bar",
                                 "nvr-host download --channel 0 --from \"2024-05-01 08:00\" --to \"2024-05-01 08:10\" "
                                 "--out recording.dat",
                                 &AddOptions, &Run}};

}  // namespace

}  // namespace host
