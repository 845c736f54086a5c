// Demo step: live view of channel 0. The simulator streams its H.264 sample in real time; the host
// callback counts what arrives and writes the stream data to a file, which is then compared with
// what the device sent.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "demo.h"
#include "hcnetsdk_sim_live.h"
#include "host_platform.h"
#include "steps.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kChannelIndex = 0;
constexpr int64_t kStreamTag = 1;
constexpr int32_t kMainStream = 0;
constexpr int32_t kSampleLoops = 1;
// Upper limit for watching. It is tested between waits, so a run can last up to about one
// kRedrawMs longer.
constexpr auto kLongestRun = std::chrono::seconds(8);
constexpr int32_t kRedrawMs = 250;

// Simulator functions looked up by name in the loaded vendor library. Taking the types from the
// header's declarations keeps each pointer in step with its function; a name that is not found
// leaves null.
struct SimLive {
  decltype(&sim_live_stream_sample) streamSample = nullptr;
  decltype(&sim_live_wait_idle) waitIdle = nullptr;
  decltype(&sim_live_stats) stats = nullptr;

  bool Available() const { return streamSample != nullptr && waitIdle != nullptr && stats != nullptr; }
};

SimLive FindSimLive(const Library& vendor) {
  SimLive sim;
  sim.streamSample = SimFunction<decltype(sim.streamSample)>(vendor, "sim_live_stream_sample");
  sim.waitIdle = SimFunction<decltype(sim.waitIdle)>(vendor, "sim_live_wait_idle");
  sim.stats = SimFunction<decltype(sim.stats)>(vendor, "sim_live_stats");
  return sim;
}

// What the host's media callback has seen; it runs on a vendor thread.
class LiveRecorder {
 public:
  // The file is borrowed: the recorder writes to it but never closes it, so it must stay open
  // until the stream has stopped.
  explicit LiveRecorder(std::FILE* file) : file_(file) {}

  // Static so that it can be passed as a plain function pointer; user is the recorder handed to
  // StartRealPlay. Other kinds of record are ignored.
  static int64_t OnMedia(int32_t kind, void* record, void* user) {
    if (kind == NVR_MEDIA_LIVE_DATA && record != nullptr) static_cast<LiveRecorder*>(user)->Add(*static_cast<LiveDataRecord*>(record));
    return 0;
  }

  uint64_t Blocks() const { return blocks_.load(); }
  uint64_t Bytes() const { return bytes_.load(); }
  uint64_t HeaderBlocks() const { return headerBlocks_.load(); }
  // The sum is a plain integer changed under the lock, so it is read under the lock. The counters
  // are atomic and can be read at any time while the stream runs.
  uint64_t Checksum() const {
    std::lock_guard<std::mutex> guard(lock_);
    return checksum_;
  }
  bool WriteFailed() const { return writeFailed_.load(); }

 private:
  void Add(const LiveDataRecord& record) {
    const auto length = static_cast<size_t>(record.length);
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Covers header and data blocks in order of arrival, whereas the file gets the data alone.
      // That is why Compare uses two different checksums from the device.
      checksum_ = sim_fnv1a64(checksum_, record.data, length);
      // The header block is the device's own; the file holds the playable elementary stream.
      if (record.dataType != 1 && std::fwrite(record.data, 1, length, file_) != length) writeFailed_.store(true);
    }
    if (record.dataType == 1) ++headerBlocks_;
    ++blocks_;
    bytes_ += record.length;
  }

  std::FILE* file_;
  // Mutable because Checksum is const and still has to lock.
  mutable std::mutex lock_;
  uint64_t checksum_ = SIM_FNV_OFFSET;
  std::atomic<uint64_t> blocks_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> headerBlocks_{0};
  std::atomic<bool> writeFailed_{false};
};

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// A line redrawn in place is cut one column short of the terminal's width, so that it never wraps.
std::string FitTerminal(std::string line) {
  const size_t columns = TerminalColumns(DemoStream());
  // At 80 columns, a line of 80 or more characters is cut to 79. A width of 0 leaves the line
  // whole.
  if (columns > 0 && line.size() >= columns) line.resize(columns - 1);
  return line;
}

void PrintProgress(const LiveRecorder& recorder, Clock::duration elapsed, bool inPlace) {
  const double seconds = Seconds(elapsed);
  // The average since the start, not the current speed: 512000 bytes after 2 s give 250.0 KiB/s.
  // Zero elapsed time would divide by zero, so it shows 0.
  const double kibibytes = seconds > 0 ? static_cast<double>(recorder.Bytes()) / 1024 / seconds : 0;
  char line[128];
  std::snprintf(line, sizeof line, "  %4.1f s   blocks %5" PRIu64 "   bytes %8" PRIu64 "   %6.1f KiB/s", seconds,
                recorder.Blocks(), recorder.Bytes(), kibibytes);
  // The carriage return goes back to the start of the line without ending it, so the next call
  // writes over this one.
  if (inPlace) DemoPrint("\r%s", FitTerminal(line).c_str());
  else DemoPrint("%s\n", line);
}

// Shows the stream's progress until the device has sent the whole sample.
void Watch(const DemoSession& session, const SimLive& sim, int32_t handle, const LiveRecorder& recorder) {
  // Waiting for the simulator also sets the pace of the display. A terminal gets its line redrawn
  // on every pass; other output gets a new line at most once a second, plus one at the end.
  const auto start = Clock::now();
  auto lastLine = start;
  while (Clock::now() - start < kLongestRun) {
    const bool done = sim.waitIdle(handle, kRedrawMs) == 1;
    const auto now = Clock::now();
    if (session.terminal) {
      PrintProgress(recorder, now - start, true);
    } else if (done || now - lastLine >= std::chrono::seconds(1)) {
      PrintProgress(recorder, now - start, false);
      lastLine = now;
    }
    // Leaves only after printing, so the last line includes the final counts.
    if (done) break;
  }
  if (session.terminal) DemoPrint("\n");
}

// Sums the file in 64 KiB pieces, each continuing from the sum so far. An empty file gives
// SIM_FNV_OFFSET and size 0; if the file cannot be opened, both outputs stay untouched.
bool FileChecksum(const std::string& path, uint64_t* checksum, uint64_t* size) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::vector<unsigned char> buffer(64 * 1024);
  *checksum = SIM_FNV_OFFSET;
  *size = 0;
  for (size_t read; (read = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
    *checksum = sim_fnv1a64(*checksum, buffer.data(), read);
    *size += read;
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and has
  // to be asked before the file is closed.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

const char* Verdict(bool same) { return same ? "match" : "MISMATCH"; }

// What reached the host, kept after the stream has closed.
struct Received {
  uint64_t blocks = 0;
  uint64_t headerBlocks = 0;
  uint64_t checksum = 0;
};

// Makes three separate checks, on block counts, on the received stream and on the file, and prints
// each verdict, so a mismatch in one does not hide the others.
bool Compare(const SimLiveStats& sent, const Received& received, const std::string& path) {
  uint64_t fileChecksum = 0;
  uint64_t fileSize = 0;
  if (!FileChecksum(path, &fileChecksum, &fileSize)) {
    DemoPrint("  %s cannot be read back\n", path.c_str());
    return false;
  }
  // Audio blocks are left out because the host is not expected to receive them: 1 header and 75
  // data blocks make 76, however many audio blocks were sent.
  const uint64_t sentBlocks = sent.headerBlocks + sent.dataBlocks;
  const bool sameBlocks = received.blocks == sentBlocks && received.headerBlocks == sent.headerBlocks;
  const bool sameStream = received.checksum == sent.checksum;
  // Checked against the device's data figures, since the header block is not written to the file.
  const bool sameFile = fileChecksum == sent.dataChecksum && fileSize == sent.dataBytes;
  DemoPrint("  device sent       %" PRIu64 " blocks (%" PRIu64 " header, %" PRIu64 " data) and %" PRIu64
              " audio blocks\n",
              sentBlocks, sent.headerBlocks, sent.dataBlocks, sent.audioBlocks);
  DemoPrint("  host received     %" PRIu64 " blocks (%" PRIu64 " header), no audio: %s\n", received.blocks,
              received.headerBlocks, Verdict(sameBlocks));
  DemoPrint("  stream checksum   %016" PRIx64 " received, %016" PRIx64 " sent: %s\n", received.checksum,
              sent.checksum, Verdict(sameStream));
  DemoPrint("  file              %s\n", path.c_str());
  DemoPrint("  file checksum     %016" PRIx64 " (%" PRIu64 " bytes), device's data %016" PRIx64 " (%" PRIu64
              " bytes): %s\n",
              fileChecksum, fileSize, sent.dataChecksum, sent.dataBytes, Verdict(sameFile));
  DemoPrint("  play it with      ffplay -f h264 \"%s\"\n", path.c_str());
  return sameBlocks && sameStream && sameFile;
}

// In the temporary folder, so that a demo run leaves nothing in the working tree.
bool StreamTo(DemoSession& session, const SimLive& sim, std::FILE* file, SimLiveStats* sent, Received* received) {
  // Lives on this stack frame while the callback holds its address. Once the view is open, every
  // path therefore goes through StopRealPlay before returning.
  LiveRecorder recorder(file);
  const int64_t handle = session.api.StartRealPlay(session.loginId, kStreamTag, kChannelIndex, kMainStream, &recorder,
                                                   nullptr, &LiveRecorder::OnMedia);
  if (handle < 0) {
    DemoPrint("  SDK_StartRealPlay failed: %lld\n", static_cast<long long>(handle));
    return false;
  }
  const auto vendorHandle = static_cast<int32_t>(handle);
  DemoPrint("  channel %lld open, live handle %lld; the device streams H.264 320x180 at 15 frames/s\n",
              static_cast<long long>(kChannelIndex), static_cast<long long>(handle));
  const bool streaming = sim.streamSample(vendorHandle, kSampleLoops, 1) == 0;
  if (streaming) Watch(session, sim, vendorHandle, recorder);
  // Also reached when the sample did not start, so an opened view is closed either way.
  const int64_t stopped = session.api.StopRealPlay(handle);
  DemoPrint("  SDK_StopRealPlay: %lld\n", static_cast<long long>(stopped));
  // The conditions run from left to right, so the device's figures are fetched last, after the
  // stop, and only if everything before went well.
  if (!streaming || stopped != 0 || recorder.WriteFailed() || sim.stats(vendorHandle, sent) != 0) {
    DemoPrint("  the live view did not complete%s\n", recorder.WriteFailed() ? " (file write failed)" : "");
    return false;
  }
  *received = Received{recorder.Blocks(), recorder.HeaderBlocks(), recorder.Checksum()};
  return true;
}

}  // namespace

// Unlike the settings and download steps, this one fails when a function it needs is missing.
bool DemoLiveView(DemoSession& session) {
  PrintHeading("Live view");
  const SimLive sim = FindSimLive(session.vendor);
  if (session.api.StartRealPlay == nullptr || session.api.StopRealPlay == nullptr || !sim.Available()) {
    DemoPrint("  (live view needs SDK_StartRealPlay, SDK_StopRealPlay and the simulator's streams)\n");
    return false;
  }
  const std::string path = demo_files::kLiveView;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    DemoPrint("  cannot write %s\n", path.c_str());
    return false;
  }
  SimLiveStats sent{};
  Received received;
  const bool streamed = StreamTo(session, sim, file, &sent, &received);
  // Closing flushes what is still buffered, so it can be the first call to notice a failed write.
  // It must come before Compare, which opens the file again by its path.
  const bool closed = std::fclose(file) == 0;
  return streamed && closed && Compare(sent, received, path);
}

}  // namespace host
